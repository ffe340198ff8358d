// yencFile - yEnc data from a body into a file: single files, and the pieces of
// multi-part ones joined from the store
//
// decodeYencData decodes one file's or piece's data lines; writeYencFile writes a
// single file whose "=ybegin" line was read; joinYencPiece places each stored piece
// of a multi-part file at its "=ypart begin" offset. No write ever goes past the
// size that "=ybegin" declares. A size or CRC-32 that differs from the declared one
// is a warning naming the file and piece; the bytes are kept. The CRC-32 is computed
// on the decoded bytes as they are staged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "decode/yenc.h"

namespace vexfold {

struct BodyReader;

// How the data of one piece ended.
enum class YencEnd { trailer, nextBegin, bodyEnd };

// One piece's data decoded: its bytes (also those not written), their CRC-32, and
// the trailer's values when it ended at "=yend".
struct YencData {
    std::uint64_t decoded = 0;
    std::uint32_t crc = 0;
    YencEnd end = YencEnd::bodyEnd;
    YencFields trailer;
};

// Decodes data lines from reader up to "=yend" (consumed), a "=ybegin" line (put
// back) or the end of the part; writes at most room bytes to out (null: none).
YencData decodeYencData(BodyReader* reader, std::FILE* out, std::uint64_t room);
// Reads the rest of the line last read from reader, unless lineEnded says that the
// read took its newline; NUL bytes in it count for nothing.
void skipRestOfLine(BodyReader* reader, bool lineEnded);
// Reads the "=ypart" line that may follow "=ybegin" into fields and textOut; any
// other line is put back.
void readYencPartLine(BodyReader* reader, YencFields& fields, std::string& textOut);
// Skips a file's data after reporting why it is not decoded; returns 1.
int skipYencFile(BodyReader* reader, const char* name, int part, const char* problem);
// Writes the single file that head (its "=ybegin" and "=ypart" lines) begins to
// its output file; description, when it holds visible text, becomes the file's
// description. Returns 0, or 1 when the output could not be created.
int writeYencFile(BodyReader* reader, const YencFields& head, const std::string& description);

// A multi-part file being joined from its stored pieces, in the order of their numbers.
struct YencJoin {
    std::FILE* output = nullptr;
    std::string name;             // the output's name, for warnings
    std::int64_t size = 0;        // declared by the first piece
    std::int64_t nextOffset = 0;  // where the next piece should begin
    std::uint32_t crc = 0;        // of the bytes so far, while the pieces follow each other
    bool continuous = true;
    std::int64_t fileCrc = -1;  // the "crc32" of the last trailer that gave one
};
// Decodes the stored piece number part from its "=ybegin" line (beginLine, read
// already) and reader; the first piece creates the output. False when the output
// cannot be created, or cannot reach the piece's range (the file is then dropped);
// both are reported.
bool joinYencPiece(BodyReader* reader, const char* beginLine, int part, YencJoin& join);
// Checks the whole file's size and CRC-32 and closes the output.
void finishYencJoin(YencJoin& join);

}  // namespace vexfold
