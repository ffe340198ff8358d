// uuDecode - decoding the stored pieces of a uuencoded file, and the BinHex hook
//
// decodeUuParts reads pieces 1..total of a store directory through a line-driven
// state machine (seekBegin, seekData, inData, afterShortLine, expectEnd, binHex),
// creates the output at the "begin" line with a content type guessed from the name,
// copies the description piece "0" to "tempdesc.txt" first, and clears the store
// only once the output is complete: it marks the directory with decodedMarkName,
// removes the pieces, the description and the count file, then the mark.
// Returns 0 when it went through the pieces, 1 when it stopped early (a piece that
// cannot be opened, a "begin" line without a name, an output that cannot be created).
//
// decodeUuLine never reads past its line: characters missing from a damaged line
// count as 0. binHexHook recognises BinHex text and decodes nothing: it returns 1.
#pragma once

#include <cstdio>

namespace vexfold {

struct BodyReader;

// Present while a decoded file's pieces are being removed.
inline constexpr char decodedMarkName[] = "DONE";

enum class UuDecodeState { seekBegin, seekData, inData, afterShortLine, expectEnd, binHex };

// directory ends in '/', as partialDirectoryFor returns it; total is at least 1.
int decodeUuParts(const char* directory, int total);
// Writes the bytes that the uuencoded line (NUL-terminated) carries to out.
void decodeUuLine(const char* line, std::FILE* out);
// Where BinHex 4.0 text is handed; reader may be null. Reads nothing; returns 1.
int binHexHook(BodyReader* reader, int part, int total);

}  // namespace vexfold
