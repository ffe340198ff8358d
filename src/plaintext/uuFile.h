// uuFile - a uuencoded or xxencoded file decoded into its output as its lines arrive
//
// A UuStream runs one UuDecoder into an output the caller opened at the "begin"
// line, writing the decoded bytes out a stage at a time (and into an MD5 digest
// when one is given).
#pragma once

#include <cstddef>
#include <cstdio>

namespace vexfold {

struct Md5Context;
struct UuStream;
// A stream decoding into output (open, the "begin" line already read); digest, when
// not null, takes the decoded bytes too.
UuStream* startUuStream(std::FILE* output, Md5Context* digest = nullptr);
// Feeds one line (NUL-terminated, length characters); true once the data has ended
// at its "end" line, or at the line after a short data line and the zero-length
// line (that line is no part of the file; later lines are ignored).
bool feedUuStream(UuStream* stream, const char* line, std::size_t length);
// At the end of the text: true once the data has ended, also when the zero-length
// line was its last line.
bool finishUuStream(UuStream* stream);
// The end of a stored piece interrupts the data (see interruptUuData).
void interruptUuStream(UuStream* stream);
// The length of the stream's full data line (newline included) while it is decoding
// data, 0 otherwise: only then does feedUuFullLines take anything.
std::size_t uuFullLineLength(const UuStream* stream);
// The bulk path: decodes the full data lines at the front of bytes, each taken only
// when a full data line follows it there, and returns the bytes of the lines taken
// (0 when there is nothing to take). Lines go exactly as feedUuStream would take them.
std::size_t feedUuFullLines(UuStream* stream, const char* bytes, std::size_t length);
// Writes out what was decoded and releases the stream; the output stays open.
void endUuStream(UuStream* stream);

}  // namespace vexfold
