// yenc - yEnc files in plain text: single files, and the pieces of multi-part ones
//
// A file begins with "=ybegin [part=N] [total=M] line=L size=S name=NAME" (the name
// is the rest of the line), a piece of a multi-part file goes on with "=ypart
// begin=B end=E", and the data ends with "=yend size=S [part=N] [pcrc32=X]
// [crc32=X]". Every data byte is the encoded byte minus 42; '=' escapes the next
// one (minus 64 more); CR and LF are not data; a line's leading ".." stands for ".".
//
// decodeYencText takes over at a "=ybegin" line of a body: a single file is decoded
// into its output file at once, a piece of a multi-part file goes to the store with
// storeUuPart (stored as text up to its "=yend" line), and decodeUuParts later hands
// each stored piece to joinYencPiece, which places it at its "=ypart begin" offset.
// No write ever goes past the size that "=ybegin" declares. A size or CRC-32 that
// differs from the declared one is a warning naming the file and piece; the bytes
// are kept. The CRC-32 is computed on the decoded bytes as they are staged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vexfold {

struct BodyReader;

// The values of one "=ybegin", "=ypart" or "=yend" line; absent numbers are -1.
struct YencFields {
    std::int64_t part = -1;
    std::int64_t total = -1;
    std::int64_t size = -1;
    std::int64_t begin = -1;
    std::int64_t end = -1;
    std::int64_t pcrc32 = -1;
    std::int64_t crc32 = -1;
    bool hasName = false;
    std::string name;  // "=ybegin" only: the rest of the line after "name="
};

// True when line (NUL-terminated) begins with "=ybegin ".
bool isYencBegin(const char* line);
// Reads the "key=value" words after the keyword of a "=y..." line into fields.
void parseYencLine(const char* line, YencFields& fields);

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

// The data decoder's kernels, which decode alike: a byte loop, 32 bytes a step with
// AVX2, 64 bytes a step with AVX-512 (its byte compress, VBMI2).
enum class YencKernel { portable, avx2, avx512 };
// Lets the data decoder use kernel (the default is the widest the processor has).
// Returns whether kernel is in use now: false when the processor lacks it, and the
// kernel in use is then left as it was.
bool useYencKernel(YencKernel kernel);

// At a "=ybegin" line just read from reader: decodes a single file, or stores a
// piece of a multi-part one. subjectPart/subjectTotal are the Subject's numbering
// (-1 and 0 when none). description, when not empty, is the text before the file.
// Returns 0 when the file or piece was handled, 1 when it was not.
int decodeYencText(BodyReader* reader, const char* beginLine, int subjectPart, int subjectTotal,
                   const std::string& description);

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
// cannot be created (reported).
bool joinYencPiece(BodyReader* reader, const char* beginLine, int part, YencJoin& join);
// Checks the whole file's size and CRC-32 and closes the output.
void finishYencJoin(YencJoin& join);

}  // namespace vexfold
