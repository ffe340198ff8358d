// md5 - the MD5 message digest (RFC 1321) and its base64 form for Content-MD5
//
// MD5Update takes any number of pieces of any length; the result is that of one
// call over their concatenation. MD5Final pads, writes the 16-byte digest and clears
// the context, which must be initialised again before reuse. digestToBase64
// finishes the context and returns the 24-character RFC 2045 form ("...=="), newly
// allocated; the caller releases it with std::free.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexfold {

struct Md5Context {
    std::uint32_t state[4];   // chaining values A, B, C, D
    std::uint32_t count[2];   // bits so far modulo 2^64, low word first
    std::uint8_t buffer[64];  // input not yet transformed
};

void MD5Init(Md5Context* context);
void MD5Update(Md5Context* context, const void* bytes, std::size_t length);
void MD5Final(std::uint8_t digest[16], Md5Context* context);
// Finishes context and returns its digest as 24 base64 characters (allocated).
char* digestToBase64(Md5Context* context);

}  // namespace vexfold
