// md5 - the MD5 message digest (RFC 1321) and its base64 form for Content-MD5
//
// The structure is the RFC's reference one (init, update, final, a 64-byte block
// transform), with the 64 steps written out so the compiler keeps A..D in
// registers. MD5Update transforms whole blocks straight from the caller's bytes and
// copies only a partial block into the context. Words are little-endian on every
// host.
#include "decode/md5.h"

#include <bit>
#include <cstring>

#include "base/memory.h"

namespace vexfold {

namespace {

constexpr std::uint8_t padding[64] = {0x80};

// Little-endian 32-bit word at bytes (any alignment).
inline std::uint32_t loadWord(const std::uint8_t* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    } else {
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
}

// Stores word at bytes, least significant byte first.
inline void storeWord(std::uint8_t* bytes, std::uint32_t word) {
    bytes[0] = static_cast<std::uint8_t>(word);
    bytes[1] = static_cast<std::uint8_t>(word >> 8);
    bytes[2] = static_cast<std::uint8_t>(word >> 16);
    bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

// The four auxiliary functions of RFC 1321 section 3.4; F and G in equivalent forms that
// schedule better (the two terms of G never share a bit, so + equals |).
inline std::uint32_t auxF(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t auxG(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) + (y & ~z); }
inline std::uint32_t auxH(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t auxI(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One step of each round: a = b + ((a + aux(b,c,d) + x + t) <<< s); the sum is ordered so
// that a + x + t need not wait for b, c and d.
inline void stepF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t) {
    a = b + std::rotl(a + x + t + auxF(b, c, d), s);
}
inline void stepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t) {
    a = b + std::rotl(a + x + t + auxG(b, c, d), s);
}
inline void stepH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t) {
    a = b + std::rotl(a + x + t + auxH(b, c, d), s);
}
inline void stepI(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                  std::uint32_t t) {
    a = b + std::rotl(a + x + t + auxI(b, c, d), s);
}

// Runs the 64 steps of RFC 1321 section 3.4 over blockCount blocks of 64 bytes.
void transformBlocks(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t blockCount) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blockCount > 0; --blockCount, blocks += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = loadWord(blocks + 4 * i);
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        stepF(a, b, c, d, x[0], 7, 0xd76aa478);
        stepF(d, a, b, c, x[1], 12, 0xe8c7b756);
        stepF(c, d, a, b, x[2], 17, 0x242070db);
        stepF(b, c, d, a, x[3], 22, 0xc1bdceee);
        stepF(a, b, c, d, x[4], 7, 0xf57c0faf);
        stepF(d, a, b, c, x[5], 12, 0x4787c62a);
        stepF(c, d, a, b, x[6], 17, 0xa8304613);
        stepF(b, c, d, a, x[7], 22, 0xfd469501);
        stepF(a, b, c, d, x[8], 7, 0x698098d8);
        stepF(d, a, b, c, x[9], 12, 0x8b44f7af);
        stepF(c, d, a, b, x[10], 17, 0xffff5bb1);
        stepF(b, c, d, a, x[11], 22, 0x895cd7be);
        stepF(a, b, c, d, x[12], 7, 0x6b901122);
        stepF(d, a, b, c, x[13], 12, 0xfd987193);
        stepF(c, d, a, b, x[14], 17, 0xa679438e);
        stepF(b, c, d, a, x[15], 22, 0x49b40821);

        stepG(a, b, c, d, x[1], 5, 0xf61e2562);
        stepG(d, a, b, c, x[6], 9, 0xc040b340);
        stepG(c, d, a, b, x[11], 14, 0x265e5a51);
        stepG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
        stepG(a, b, c, d, x[5], 5, 0xd62f105d);
        stepG(d, a, b, c, x[10], 9, 0x02441453);
        stepG(c, d, a, b, x[15], 14, 0xd8a1e681);
        stepG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
        stepG(a, b, c, d, x[9], 5, 0x21e1cde6);
        stepG(d, a, b, c, x[14], 9, 0xc33707d6);
        stepG(c, d, a, b, x[3], 14, 0xf4d50d87);
        stepG(b, c, d, a, x[8], 20, 0x455a14ed);
        stepG(a, b, c, d, x[13], 5, 0xa9e3e905);
        stepG(d, a, b, c, x[2], 9, 0xfcefa3f8);
        stepG(c, d, a, b, x[7], 14, 0x676f02d9);
        stepG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

        stepH(a, b, c, d, x[5], 4, 0xfffa3942);
        stepH(d, a, b, c, x[8], 11, 0x8771f681);
        stepH(c, d, a, b, x[11], 16, 0x6d9d6122);
        stepH(b, c, d, a, x[14], 23, 0xfde5380c);
        stepH(a, b, c, d, x[1], 4, 0xa4beea44);
        stepH(d, a, b, c, x[4], 11, 0x4bdecfa9);
        stepH(c, d, a, b, x[7], 16, 0xf6bb4b60);
        stepH(b, c, d, a, x[10], 23, 0xbebfbc70);
        stepH(a, b, c, d, x[13], 4, 0x289b7ec6);
        stepH(d, a, b, c, x[0], 11, 0xeaa127fa);
        stepH(c, d, a, b, x[3], 16, 0xd4ef3085);
        stepH(b, c, d, a, x[6], 23, 0x04881d05);
        stepH(a, b, c, d, x[9], 4, 0xd9d4d039);
        stepH(d, a, b, c, x[12], 11, 0xe6db99e5);
        stepH(c, d, a, b, x[15], 16, 0x1fa27cf8);
        stepH(b, c, d, a, x[2], 23, 0xc4ac5665);

        stepI(a, b, c, d, x[0], 6, 0xf4292244);
        stepI(d, a, b, c, x[7], 10, 0x432aff97);
        stepI(c, d, a, b, x[14], 15, 0xab9423a7);
        stepI(b, c, d, a, x[5], 21, 0xfc93a039);
        stepI(a, b, c, d, x[12], 6, 0x655b59c3);
        stepI(d, a, b, c, x[3], 10, 0x8f0ccc92);
        stepI(c, d, a, b, x[10], 15, 0xffeff47d);
        stepI(b, c, d, a, x[1], 21, 0x85845dd1);
        stepI(a, b, c, d, x[8], 6, 0x6fa87e4f);
        stepI(d, a, b, c, x[15], 10, 0xfe2ce6e0);
        stepI(c, d, a, b, x[6], 15, 0xa3014314);
        stepI(b, c, d, a, x[13], 21, 0x4e0811a1);
        stepI(a, b, c, d, x[4], 6, 0xf7537e82);
        stepI(d, a, b, c, x[11], 10, 0xbd3af235);
        stepI(c, d, a, b, x[2], 15, 0x2ad7d2bb);
        stepI(b, c, d, a, x[9], 21, 0xeb86d391);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

}  // namespace

void MD5Init(Md5Context* context) {
    context->count[0] = 0;
    context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(Md5Context* context, const void* bytes, std::size_t length) {
    if (length == 0)
        return;
    const auto* input = static_cast<const std::uint8_t*>(bytes);
    std::size_t used = (context->count[0] >> 3) & 63;
    // The bit count is kept modulo 2^64 in two words, low word first.
    std::uint64_t bits = (static_cast<std::uint64_t>(context->count[1]) << 32 | context->count[0]) +
                         (static_cast<std::uint64_t>(length) << 3);
    context->count[0] = static_cast<std::uint32_t>(bits);
    context->count[1] = static_cast<std::uint32_t>(bits >> 32);

    if (used > 0) {
        std::size_t room = 64 - used;
        if (length < room) {
            std::memcpy(context->buffer + used, input, length);
            return;
        }
        std::memcpy(context->buffer + used, input, room);
        transformBlocks(context->state, context->buffer, 1);
        input += room;
        length -= room;
    }
    transformBlocks(context->state, input, length / 64);
    input += length & ~static_cast<std::size_t>(63);
    std::memcpy(context->buffer, input, length & 63);
}

void MD5Final(std::uint8_t digest[16], Md5Context* context) {
    // Pad to 56 bytes modulo 64, then append the bit count taken before padding.
    std::uint8_t bitCount[8];
    storeWord(bitCount, context->count[0]);
    storeWord(bitCount + 4, context->count[1]);
    std::size_t used = (context->count[0] >> 3) & 63;
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, bitCount, 8);
    for (int i = 0; i < 4; ++i)
        storeWord(digest + 4 * i, context->state[i]);
    std::memset(context, 0, sizeof *context);
}

char* digestToBase64(Md5Context* context) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint8_t bytes[18] = {};
    MD5Final(bytes, context);
    char text[25];
    for (int group = 0; group < 6; ++group) {
        const std::uint8_t* in = bytes + 3 * group;
        char* out = text + 4 * group;
        out[0] = alphabet[in[0] >> 2];
        out[1] = alphabet[(in[0] & 0x03) << 4 | in[1] >> 4];
        out[2] = alphabet[(in[1] & 0x0f) << 2 | in[2] >> 6];
        out[3] = alphabet[in[2] & 0x3f];
    }
    // 16 bytes need 22 characters; the two zero bytes of padding become "==".
    text[22] = '=';
    text[23] = '=';
    text[24] = '\0';
    return copyString(text);
}

}  // namespace vexfold
