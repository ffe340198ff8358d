// uuDecode - decoding the stored pieces of a uuencoded or xxencoded file, and type guessing
//
// decodeUuParts reads pieces 1..total of a store directory through a line-driven
// state machine (seekBegin, seekData, inData, afterShortLine, expectEnd, binHex),
// creates the output at the "begin" line with a content type guessed from the name,
// makes the description piece "0" the pending description first, and clears the store
// only once the output is complete. The directory carries the decoding mark from
// the start of the decode until the pieces and the count file are removed.
// Returns 0 when it went through the pieces, 1 when it stopped early (a piece that
// cannot be opened, a "begin" line without a name, an output that cannot be created).
//
// Pieces of a yEnc file (piece 1 begins with "=ybegin") go from each "=ybegin" line
// to joinYencPiece, in the state yenc.
//
// A piece whose first text is the BinHex marker line turns the file into BinHex:
// the rest of that piece and every later piece go whole to one BinHexFile.
//
// decodeUuLine never reads past its line: characters missing from a damaged line
// count as 0.
//
// A UuStream runs the same state machine over a file whose lines arrive one at a
// time, into an output the caller opened at the "begin" line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vexfold {

struct BodyReader;

enum class UuDecodeState { seekBegin, seekData, inData, afterShortLine, expectEnd, binHex, yenc };

// directory ends in '/', as partialDirectoryFor returns it; total is at least 1.
int decodeUuParts(const char* directory, int total);
// Writes the bytes that the uuencoded line (NUL-terminated) carries to out.
void decodeUuLine(const char* line, std::FILE* out);
// True for a full xxencoded data line: "h", 60 characters of "+-0-9A-Za-z" and the newline.
bool isFullXxLine(const char* line);
// The content type guessed from the extension after the last '.' of name:
// image/gif, image/jpeg, video/mpeg or application/octet-stream.
const char* contentTypeFor(const char* name);

// The name on a "begin" line: the word after the mode; empty when there is none.
std::string uuBeginName(const char* line);

// The decoding of one file whose data lines arrive one at a time.
struct UuStream;
// A stream decoding into output (open, the "begin" line already read).
UuStream* startUuStream(std::FILE* output);
// Feeds one line (NUL-terminated, length characters); true once the data has ended
// at its "end" line (later lines are ignored).
bool feedUuStream(UuStream* stream, const char* line, std::size_t length);
// The length of the stream's full data line (newline included) while it is decoding
// data, 0 otherwise: only then does feedUuFullLines take anything.
std::size_t uuFullLineLength(const UuStream* stream);
// The bulk path: decodes the full data lines at the front of bytes, each taken only
// when a full data line follows it there, and returns the bytes of the lines taken
// (0 when there is nothing to take). Lines go exactly as feedUuStream would take them.
std::size_t feedUuFullLines(UuStream* stream, const char* bytes, std::size_t length);
// Turns the AVX2 path of feedUuFullLines on or off (tests compare both); returns
// whether it is on, which it cannot be without AVX2.
bool useVectorUu(bool enabled);
// Writes out what was decoded and releases the stream; the output stays open.
void endUuStream(UuStream* stream);

}  // namespace vexfold
