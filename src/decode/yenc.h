// yenc - the yEnc decoder: the "=y" keyword lines, and data spans
//
// A file begins with "=ybegin [part=N] [total=M] line=L size=S name=NAME" (the name
// is the rest of the line), a piece of a multi-part file goes on with "=ypart
// begin=B end=E", and the data ends with "=yend size=S [part=N] [pcrc32=X]
// [crc32=X]". Every data byte is the encoded byte minus 42; '=' escapes the next
// one (minus 64 more); CR and LF are not data; a line's leading ".." stands for ".".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexfold {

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

// Numbers on keyword lines saturate here.
inline constexpr std::int64_t yencNumberLimit = std::int64_t{1} << 62;

// True when line (NUL-terminated) begins with "=ybegin ".
bool isYencBegin(const char* line);
// Reads the "key=value" words after the keyword of a "=y..." line into fields.
void parseYencLine(const char* line, YencFields& fields);

// Decodes the data in in[0..length) into out[produced..room) and returns how many
// input bytes it took, adding the bytes written to produced. It stops at a newline,
// at an '=' that is the last byte in hand (its escape is the caller's), when out is
// full or at the end. An '=' escapes the byte after it, except a newline, which it
// leaves for the line's end; CR is not data. The vector kernels also step over
// newlines into lines that begin with plain data (not '=', '.' or '-') when
// partGoesOn says that the text goes on after them, and may leave up to 63 bytes
// to the byte loop.
std::size_t decodeYencSpan(const unsigned char* in, std::size_t length, unsigned char* out, std::size_t room,
                           std::size_t& produced, bool partGoesOn);

// The span kernels, which decode alike: a byte loop, 32 bytes a step with AVX2, 64
// bytes a step with AVX-512 (its byte compress, VBMI2).
enum class YencKernel { portable, avx2, avx512 };
// Lets decodeYencSpan use kernel (the default is the widest the processor has).
// Returns whether kernel is in use now: false when the processor lacks it, and the
// kernel in use is then left as it was.
bool useYencKernel(YencKernel kernel);

}  // namespace vexfold
