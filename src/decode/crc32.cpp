// crc32 - the CRC-32: 256 bytes a step with VPCLMULQDQ where the processor has it,
// libdeflate (its own runtime-dispatched carry-less multiply folding) elsewhere
// and for the short ends
#include "decode/crc32.h"

#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vexfold {

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// x^n modulo the CRC polynomial, bit-reflected and moved up one bit, as the
// carry-less multiply of the reflected CRC wants it: a 128-bit lane's low half
// times the constant of distance + 32, added to its high half times that of
// distance - 32, is the lane carried distance bits further along the message.
constexpr std::uint64_t foldConstant(unsigned n) {
    std::uint64_t remainder = 1;
    for (unsigned i = 0; i < n; ++i) {
        remainder <<= 1;
        if ((remainder >> 32 & 1) != 0)
            remainder ^= 0x104C11DB7;
    }
    std::uint64_t reflected = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((remainder >> bit & 1) != 0)
            reflected |= std::uint64_t{1} << (31 - bit);
    }
    return reflected << 1;
}

// The constants for a lane's low and high half.
struct FoldConstants {
    std::uint64_t low;
    std::uint64_t high;
};
constexpr FoldConstants by256Bytes{foldConstant(2048 + 32), foldConstant(2048 - 32)};
constexpr FoldConstants by64Bytes{foldConstant(512 + 32), foldConstant(512 - 32)};

__attribute__((target("avx512f"))) inline __m512i inEveryLane(FoldConstants constants) {
    auto low = static_cast<long long>(constants.low);
    auto high = static_cast<long long>(constants.high);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// The lanes of x carried along by constants, added (xor) to next.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i fold(__m512i x, __m512i constants, __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, constants, 0x00),
                                     _mm512_clmulepi64_epi128(x, constants, 0x11), next, 0x96);
}

// Folds the data (at least 256 bytes) four 64-byte registers at a time into one
// register whose 64 bytes leave the same remainder as everything before them; its
// CRC from a zero state, extended by the last bytes, is the result.
__attribute__((target("avx512f,vpclmulqdq"))) std::uint32_t wideCrc32(std::uint32_t crc, const unsigned char* data,
                                                                      std::size_t length) {
    const __m512i by256 = inEveryLane(by256Bytes);
    const __m512i by64 = inEveryLane(by64Bytes);
    __m512i state = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(~crc));
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(data), state);  // the state enters as the first bytes' xor
    __m512i x1 = _mm512_loadu_si512(data + 64);
    __m512i x2 = _mm512_loadu_si512(data + 128);
    __m512i x3 = _mm512_loadu_si512(data + 192);
    data += 256;
    length -= 256;
    for (; length >= 256; data += 256, length -= 256) {
        x0 = fold(x0, by256, _mm512_loadu_si512(data));
        x1 = fold(x1, by256, _mm512_loadu_si512(data + 64));
        x2 = fold(x2, by256, _mm512_loadu_si512(data + 128));
        x3 = fold(x3, by256, _mm512_loadu_si512(data + 192));
    }
    x0 = fold(fold(fold(x0, by64, x1), by64, x2), by64, x3);
    for (; length >= 64; data += 64, length -= 64)
        x0 = fold(x0, by64, _mm512_loadu_si512(data));
    alignas(64) unsigned char folded[64];
    _mm512_store_si512(folded, x0);
    return libdeflate_crc32(libdeflate_crc32(0xFFFFFFFF, folded, sizeof folded), data, length);
}

const bool wideFolding = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
#endif

}  // namespace

std::uint32_t updateCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (wideFolding && length >= 256)
        return wideCrc32(crc, data, length);
#endif
    return libdeflate_crc32(crc, data, length);
}

}  // namespace vexfold
