// binHexFile - BinHex 4.0 text in message bodies, decoded into one output file
//
// A BinHexFile follows one file whose text comes in one body or in the stored
// pieces of several postings. binHexHook feeds it the rest of one body: the first
// body from its line that begins with ':', each later one from its first full data
// line. The header opens the output: the data fork under the header's name (content
// type from the name), or, when only the resource fork holds bytes, that fork under
// the name followed by ".rsrc"; the other fork is dropped. A CRC that does not match
// (header, or the fork written) is a warning and the bytes are kept. The output is
// closed as soon as its fork is complete; later bodies are then not read.
// finishBinHexFile ends the file: it warns when the text ended before the header or
// before the fork written was complete (keeping what was decoded).
//
// Data lines hold only alphabet characters (trailing blanks aside) and are as long
// as the longest line so far, or end with the closing ':'. A shorter line is held
// until another data line follows, so a signature ("-- ") after the data of a piece
// is never decoded; any other line ends the data of its body; blank lines are skipped.
// A later piece without a data line ends the file: the text after a gap cannot be
// placed, so it is not decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "decode/binHex.h"

namespace vexfold {

struct BodyReader;

enum class BinHexLines : std::uint8_t { seekStart, seekData, inData, ended };

struct BinHexFile {
    std::unique_ptr<BinHexDecoder> decoder;  // made by the first binHexHook
    BinHexLines state = BinHexLines::seekStart;
    std::size_t lineLength = 0;  // the longest data line so far, trailing blanks left out
    std::string heldLine;
    bool headerSeen = false;
    std::FILE* output = nullptr;
    BinHexFork written = BinHexFork::data;  // the fork that goes to the output
    std::uint64_t forkLength = 0;
    std::uint64_t forkWritten = 0;
    bool forkComplete = false;
    std::string outputName;
};

// Feeds the BinHex text in the rest of reader's part to file; reads nothing once the
// file is complete. True when the file is complete (its output closed) or failed.
bool binHexHook(BinHexFile& file, BodyReader* reader);
// Decodes the BinHex text in the rest of reader's part as one whole file; the
// result of finishBinHexFile.
int decodeBinHexBody(BodyReader* reader);
// True for a full line of BinHex text: 64 alphabet characters and the newline.
bool isFullBinHexLine(const char* line);
// Closes the output, warning about a file left incomplete (once: a second call
// does nothing). 0 when the fork written is complete, 1 otherwise.
int finishBinHexFile(BinHexFile& file);

}  // namespace vexfold
