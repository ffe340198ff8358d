// uu - the uuencode and xxencode decoder: data lines in, bytes out
//
// A UuDecoder takes the lines of one file after its "begin" line. The first data
// line sets the length of a full line and the alphabet of the file: xxencode when
// only that alphabet fits it (its count character agreeing with its length),
// uuencode otherwise. A full xx line begins with "h", the zero-length line with "+".
// Full data lines are decoded at once, a short line is held until "end" proves it
// the last, and other text (headers, signatures, cut marks between the pieces of a
// split file) is skipped: the line states are seekData, inData, afterShortLine and
// expectEnd. No data is lost at the seams: a line that ends a held short line's wait
// without being "end" is looked at again for data, and a line after other text that
// may be the file's short last line is held too.
//
// Decoded bytes gather in the decoder's stage; the caller takes them out whenever
// uuStageFull says that another line's bytes might not fit, and at the end.
//
// decodeUuLine never reads past its line: characters missing from a damaged line
// count as 0. QUIRKS: a held line longer than 63 characters keeps its first 63.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexfold {

enum class UuLines : std::uint8_t { seekData, inData, afterShortLine, expectEnd };
// The alphabet of a file's data lines, set by its first data line.
enum class UuAlphabet : std::uint8_t { uu, xx };

inline constexpr std::size_t uuStageSize = 64 * 1024;
// The most bytes one data line carries.
inline constexpr std::size_t maxUuLineBytes = 63;

struct UuDecoder {
    UuLines state = UuLines::inData;
    UuAlphabet alphabet = UuAlphabet::uu;
    std::size_t lineLength = 0;  // a full data line, newline included; 0 until known
    char heldLine[maxUuLineBytes + 1] = {};
    std::size_t staged = 0;
    unsigned char stage[uuStageSize];
};

// True when the stage may not hold another line's bytes: the caller takes
// stage[0..staged) out and sets staged to 0 before feeding more.
bool uuStageFull(const UuDecoder& decoder);
// Feeds one line (NUL-terminated, length characters); true at the "end" line that
// closes the data, the held last line then decoded, and at any other line after a
// short data line and the zero-length line (that line then belongs to the text
// after the file).
bool feedUuLine(UuDecoder& decoder, const char* line, std::size_t length);
// At the end of the text: true when the zero-length line had ended the data, its
// held last line then decoded (the caller makes stage room first).
bool endUuData(UuDecoder& decoder);
// The end of a piece interrupts the data: the next line must prove itself data
// again. A wait for "end" goes on.
void interruptUuData(UuDecoder& decoder);
// The length of the file's full data line (newline included) while the decoder is
// decoding data, 0 otherwise: only then does feedUuFullLines take anything.
std::size_t uuFullLineLength(const UuDecoder& decoder);
// The bulk path: decodes the full data lines at the front of bytes, each taken only
// when a full data line follows it there, until the stage is full, and returns the
// bytes of the lines taken (0 when there is nothing to take). Lines go exactly as
// feedUuLine would take them.
std::size_t feedUuFullLines(UuDecoder& decoder, const char* bytes, std::size_t length);
// Turns the AVX2 path of feedUuFullLines on or off (tests compare both); returns
// whether it is on, which it cannot be without AVX2.
bool useVectorUu(bool enabled);

// Decodes the uuencoded line (NUL-terminated) into bytes (room for maxUuLineBytes)
// and returns how many its count character gives.
std::size_t decodeUuLine(const char* line, unsigned char* bytes);
// True for a full xxencoded data line: "h", 60 characters of "+-0-9A-Za-z" and the newline.
bool isFullXxLine(const char* line);
// The name on a "begin" line: the word after the mode; empty when there is none.
std::string uuBeginName(const char* line);

}  // namespace vexfold
