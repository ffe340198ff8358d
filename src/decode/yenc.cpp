// yenc - the yEnc decoder: keyword lines and data spans
//
// The span kernels decode alike: a byte loop, 32 bytes a step with AVX2, and 64 bytes
// a step with AVX-512 and its byte compress; the widest the processor has is in use.
#include "decode/yenc.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/text.h"

namespace vexfold {

namespace {

// A decimal or hexadecimal number at p, saturating at yencNumberLimit; -1 without digits.
std::int64_t numberAt(const char* p, int base) {
    std::int64_t value = -1;
    for (;; ++p) {
        int digit;
        if (isScanDigit(*p))
            digit = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f')
            digit = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            return value;
        if (value < 0)
            value = 0;
        value = value > (yencNumberLimit - digit) / base ? yencNumberLimit : value * base + digit;
    }
}

// The text of a line for a name: the newline (and a CR before it) cut off.
std::string lineText(const char* p) {
    std::size_t length = std::strcspn(p, "\n");
    if (length > 0 && p[length - 1] == '\r')
        --length;
    return std::string(p, length);
}

// The span kernels decode in[0..length) into out (room bytes free) and return how
// many input bytes they took, adding the bytes written to produced. They stop at a
// newline, at an '=' that is the last byte in hand (its escape is the caller's), when
// out is full or at the end. An '=' escapes the byte after it, except a newline,
// which it leaves for the line's end; CR is not data. The vector kernels also step
// over newlines into lines that begin with plain data when partGoesOn says that
// the part has not ended.
std::size_t decodeSpanPortable(const unsigned char* in, std::size_t length, unsigned char* out, std::size_t room,
                               std::size_t& produced) {
    std::size_t i = 0;
    std::size_t o = produced;
    while (i < length && o < room) {
        unsigned char c = in[i];
        if (c == '\n')
            break;
        if (c == '=') {
            if (i + 1 == length)
                break;
            ++i;
            if (in[i] != '\n')
                out[o++] = static_cast<unsigned char>(in[i++] - 106);
        } else {
            ++i;
            if (c != '\r')
                out[o++] = static_cast<unsigned char>(c - 42);
        }
    }
    produced = o;
    return i;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// For each 8-bit mask, the positions of its set bits in order: the byte shuffle that
// packs the kept bytes of eight to the front.
constexpr std::array<std::uint64_t, 256> packShuffles = [] {
    std::array<std::uint64_t, 256> shuffles{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t shuffle = 0;
        unsigned kept = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit & 1) != 0)
                shuffle |= std::uint64_t{bit} << (8 * kept++);
        }
        shuffles[mask] = shuffle;
    }
    return shuffles;
}();

// Stores the bytes of eight (the low or high half of lane) that keep marks, packed;
// returns how many.
__attribute__((target("avx2"))) inline unsigned packEight(__m128i lane, unsigned half, unsigned keep,
                                                          unsigned char* out) {
    __m128i shuffle = _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(packShuffles[keep])),
                                   _mm_set1_epi8(static_cast<char>(8 * half)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lane, shuffle));
    return static_cast<unsigned>(std::popcount(keep));
}

// 32 bytes a step with AVX2, each block stored minus 42. A block with escapes, CRs
// and newlines into plain lines, but no "==" and no '=' in its last byte, is done
// whole: escaped bytes lose 64 more, and the '=', the newlines and the CRs that are
// not escaped are packed out.
// Any other block is kept up to its first '=', CR or newline; an escape or a CR
// there is done here and the blocks go on from the byte after it. The rest (a
// newline, an '=' before a newline or at the end of the bytes, the last 31 bytes)
// is left to the portable kernel.
__attribute__((target("avx2"))) std::size_t decodeSpanAvx2(const unsigned char* in, std::size_t length,
                                                           unsigned char* out, std::size_t room, std::size_t& produced,
                                                           bool partGoesOn) {
    const __m256i offset = _mm256_set1_epi8(42);
    const __m256i escapeOffset = _mm256_set1_epi8(64);
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i carriageReturn = _mm256_set1_epi8('\r');
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i dot = _mm256_set1_epi8('.');
    const __m256i hyphen = _mm256_set1_epi8('-');
    std::size_t i = 0;
    std::size_t o = produced;
    while (i + 32 <= length && o + 32 <= room) {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i isEquals = _mm256_cmpeq_epi8(chars, equals);
        auto equalsMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(isEquals));
        auto carriageMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chars, carriageReturn)));
        auto newlineMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chars, newline)));
        __m256i decoded = _mm256_sub_epi8(chars, offset);
        std::uint32_t special = equalsMask | carriageMask | newlineMask;
        if (special == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), decoded);
            i += 32;
            o += 32;
            continue;
        }
        // A newline goes too when the next line begins with plain data: not '=' or
        // '.' (the line-start path's) and not '-' (a delimiter line may follow), with
        // two bytes after it in hand. An '=' before it escapes nothing: both go.
        std::uint32_t lineStarts = 0;
        if (newlineMask != 0 && partGoesOn && i + 34 <= length) {
            __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 1));
            __m256i special =
                _mm256_or_si256(_mm256_cmpeq_epi8(next, equals),
                                _mm256_or_si256(_mm256_cmpeq_epi8(next, dot), _mm256_cmpeq_epi8(next, hyphen)));
            lineStarts = static_cast<std::uint32_t>(_mm256_movemask_epi8(special));
        } else {
            lineStarts = newlineMask;
        }
        if ((newlineMask & lineStarts) == 0 && (equalsMask & (equalsMask << 1 | 0x80000000u)) == 0) {
            // Each byte after an '=' (the '=' mask moved up one byte, across the lanes).
            __m256i escaped = _mm256_alignr_epi8(isEquals, _mm256_permute2x128_si256(isEquals, isEquals, 0x08), 15);
            decoded = _mm256_sub_epi8(decoded, _mm256_and_si256(escaped, escapeOffset));
            std::uint32_t keep = ~(equalsMask | newlineMask | (carriageMask & ~(equalsMask << 1)));
            __m128i low = _mm256_castsi256_si128(decoded);
            __m128i high = _mm256_extracti128_si256(decoded, 1);
            o += packEight(low, 0, keep & 0xFF, out + o);
            o += packEight(low, 1, keep >> 8 & 0xFF, out + o);
            o += packEight(high, 0, keep >> 16 & 0xFF, out + o);
            o += packEight(high, 1, keep >> 24, out + o);
            i += 32;
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), decoded);
        auto plain = static_cast<std::size_t>(std::countr_zero(special));
        i += plain;
        o += plain;
        if (in[i] == '\r') {
            ++i;
        } else if (in[i] == '=' && i + 1 < length && in[i + 1] != '\n') {
            out[o++] = static_cast<unsigned char>(in[i + 1] - 106);
            i += 2;
        } else {
            break;
        }
    }
    produced = o;
    return i;
}

// 64 bytes a step with AVX-512. A step takes every byte up to the first it cannot
// (all 64 when there is none): a newline that does not go into a line of plain data
// (as in the AVX2 kernel), the first '=' of "==", and an '=' in the last byte, which
// begins the next step. Escaped bytes lose 64 more; the '=', the newlines and the
// CRs that are not escaped are packed out by the register form of the byte compress
// (the memory form is slow on some processors) and a plain store. A "==" at the
// start of a step is decoded here; a newline there is the caller's.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi"))) std::size_t decodeSpanAvx512(
    const unsigned char* in, std::size_t length, unsigned char* out, std::size_t room, std::size_t& produced,
    bool partGoesOn) {
    const __m512i offset = _mm512_set1_epi8(42);
    const __m512i escapeOffset = _mm512_set1_epi8(64);
    const __m512i equals = _mm512_set1_epi8('=');
    const __m512i carriageReturn = _mm512_set1_epi8('\r');
    const __m512i newline = _mm512_set1_epi8('\n');
    const __m512i dot = _mm512_set1_epi8('.');
    const __m512i hyphen = _mm512_set1_epi8('-');
    constexpr std::uint64_t lastByte = std::uint64_t{1} << 63;
    std::size_t i = 0;
    std::size_t o = produced;
    while (i + 64 <= length && o + 64 <= room) {
        __m512i chars = _mm512_loadu_si512(in + i);
        std::uint64_t equalsMask = _mm512_cmpeq_epi8_mask(chars, equals);
        std::uint64_t carriageMask = _mm512_cmpeq_epi8_mask(chars, carriageReturn);
        std::uint64_t newlineMask = _mm512_cmpeq_epi8_mask(chars, newline);
        __m512i decoded = _mm512_sub_epi8(chars, offset);
        if ((equalsMask | carriageMask | newlineMask) == 0) {
            _mm512_storeu_si512(out + o, decoded);
            i += 64;
            o += 64;
            continue;
        }
        std::uint64_t stops = equalsMask & (equalsMask >> 1 | lastByte);
        if (newlineMask != 0) {
            // The newlines before lines that begin with '=', '.' or '-', or all of
            // them when the part is not known to go on or fewer than two bytes
            // after one are in hand.
            std::uint64_t stayingNewlines = newlineMask;
            if (partGoesOn && i + 66 <= length) {
                __m512i next = _mm512_loadu_si512(in + i + 1);
                stayingNewlines &= _mm512_cmpeq_epi8_mask(next, equals) | _mm512_cmpeq_epi8_mask(next, dot) |
                                   _mm512_cmpeq_epi8_mask(next, hyphen);
            }
            stops |= stayingNewlines;
        }
        std::uint64_t escaped = equalsMask << 1;
        std::uint64_t keep = ~(equalsMask | newlineMask | (carriageMask & ~escaped));
        decoded = _mm512_mask_sub_epi8(decoded, escaped, decoded, escapeOffset);
        if (stops == 0) {
            // The usual case, kept apart so that the next load need not wait for the masks.
            _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(keep, decoded));
            o += static_cast<std::size_t>(std::popcount(keep));
            i += 64;
            continue;
        }
        std::uint64_t taken = (stops & (0 - stops)) - 1;  // the bytes before the first stop
        keep &= taken;
        _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(keep, decoded));
        o += static_cast<std::size_t>(std::popcount(keep));
        i += static_cast<std::size_t>(std::popcount(taken));
        if (in[i] == '\n')
            break;
        if (taken == 0) {
            out[o++] = static_cast<unsigned char>(in[i + 1] - 106);
            i += 2;
        }
    }
    produced = o;
    return i;
}

bool kernelSupported(YencKernel kernel) {
    switch (kernel) {
    case YencKernel::avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
    case YencKernel::avx2:
        return __builtin_cpu_supports("avx2");
    case YencKernel::portable:
        break;
    }
    return true;
}

// The kernel in use: the widest the processor has, unless a test chose another.
YencKernel kernelInUse = kernelSupported(YencKernel::avx512) ? YencKernel::avx512
                         : kernelSupported(YencKernel::avx2) ? YencKernel::avx2
                                                             : YencKernel::portable;

}  // namespace

// The vector kernels leave at most their step's bytes less one to the next narrower.
std::size_t decodeYencSpan(const unsigned char* in, std::size_t length, unsigned char* out, std::size_t room,
                           std::size_t& produced, bool partGoesOn) {
    std::size_t taken = 0;
    if (kernelInUse == YencKernel::avx512)
        taken = decodeSpanAvx512(in, length, out, room, produced, partGoesOn);
    if (kernelInUse != YencKernel::portable)
        taken += decodeSpanAvx2(in + taken, length - taken, out, room, produced, partGoesOn);
    return taken + decodeSpanPortable(in + taken, length - taken, out, room, produced);
}
#else
YencKernel kernelInUse = YencKernel::portable;

bool kernelSupported(YencKernel kernel) { return kernel == YencKernel::portable; }

}  // namespace

std::size_t decodeYencSpan(const unsigned char* in, std::size_t length, unsigned char* out, std::size_t room,
                           std::size_t& produced, bool) {
    return decodeSpanPortable(in, length, out, room, produced);
}
#endif

bool isYencBegin(const char* line) { return beginsWith(line, "=ybegin "); }

void parseYencLine(const char* line, YencFields& fields) {
    const char* p = std::strchr(line, ' ');
    while (p != nullptr) {
        while (*p == ' ')
            ++p;
        if (beginsWith(p, "name=")) {
            fields.hasName = true;
            fields.name = lineText(p + 5);
            return;
        }
        const char* equals = p;
        while (*equals != '\0' && *equals != '=' && *equals != ' ' && *equals != '\n')
            ++equals;
        if (*equals == '=') {
            std::string_view key(p, static_cast<std::size_t>(equals - p));
            const char* value = equals + 1;
            if (key == "part")
                fields.part = numberAt(value, 10);
            else if (key == "total")
                fields.total = numberAt(value, 10);
            else if (key == "size")
                fields.size = numberAt(value, 10);
            else if (key == "begin")
                fields.begin = numberAt(value, 10);
            else if (key == "end")
                fields.end = numberAt(value, 10);
            else if (key == "pcrc32")
                fields.pcrc32 = numberAt(value, 16);
            else if (key == "crc32")
                fields.crc32 = numberAt(value, 16);
        }
        p = std::strchr(p, ' ');
    }
}

bool useYencKernel(YencKernel kernel) {
    if (!kernelSupported(kernel))
        return false;
    kernelInUse = kernel;
    return true;
}

}  // namespace vexfold
