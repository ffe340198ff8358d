// yenc - yEnc decoding: the keyword lines, the data, single files and joined pieces
//
// The data loop takes a line's first bytes one at a time where they may be a "=y"
// keyword line, a dot-stuffed ".." or an escape, and everything else in bulk from the
// reader's buffer, across the newlines before lines that begin with plain data: 64
// bytes a step with AVX-512 or 32 with AVX2 where the processor has them, a byte
// loop otherwise (all decode alike). Decoded bytes gather in a stage; each full
// stage is added to the CRC-32 and written, cut at the room left.
#include "plaintext/yenc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/memory.h"
#include "base/provenance.h"
#include "base/report.h"
#include "base/text.h"
#include "decode/crc32.h"
#include "files/outputFile.h"
#include "files/partialStore.h"
#include "files/pendingDescription.h"
#include "files/storeNames.h"
#include "plaintext/scanner.h"
#include "plaintext/splitFiles.h"
#include "plaintext/uuDecode.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

// Four times an output stream's buffer: a full stage then fills the stream's buffer
// with its first quarter, and the stream writes the rest straight from the stage
// instead of copying all of it through its buffer.
constexpr std::size_t stageSize = 256 * 1024;
constexpr std::int64_t numberLimit = std::int64_t{1} << 62;  // larger values saturate here

// Where decoded bytes gather before they reach the CRC and the output.
struct YencStage {
    std::FILE* out;
    std::uint64_t room;  // bytes that may still be written
    std::size_t staged = 0;
    YencData* data;
    std::uint32_t* runningCrc;  // a second CRC over the same bytes, or null
    unsigned char bytes[stageSize];
};

void flushStage(YencStage& stage) {
    if (stage.staged == 0)
        return;
    stage.data->crc = updateCrc32(stage.data->crc, stage.bytes, stage.staged);
    if (stage.runningCrc != nullptr)
        *stage.runningCrc = updateCrc32(*stage.runningCrc, stage.bytes, stage.staged);
    std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(stage.staged, stage.room));
    if (stage.out != nullptr && kept > 0)
        std::fwrite(stage.bytes, 1, kept, stage.out);
    stage.room -= kept;
    stage.data->decoded += stage.staged;
    stage.staged = 0;
}

inline void putByte(YencStage& stage, unsigned char byte) {
    if (stage.staged == stageSize)
        flushStage(stage);
    stage.bytes[stage.staged++] = byte;
}

// One byte that readChar handed out in the middle of a line; escaped carries an '='
// before it. CR is not data.
void decodeByte(YencStage& stage, int c, bool& escaped) {
    if (escaped) {
        putByte(stage, static_cast<unsigned char>(c - 106));
        escaped = false;
    } else if (c == '=') {
        escaped = true;
    } else if (c != '\r') {
        putByte(stage, static_cast<unsigned char>(c - 42));
    }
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

// The vector kernels leave at most their step's bytes less one to the next narrower.
std::size_t decodeSpan(const unsigned char* in, std::size_t length, unsigned char* out, std::size_t room,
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

std::size_t decodeSpan(const unsigned char* in, std::size_t length, unsigned char* out, std::size_t room,
                       std::size_t& produced, bool) {
    return decodeSpanPortable(in, length, out, room, produced);
}
#endif

// The bulk path, inside a line: decodes the bytes in the reader's hand into the
// stage, stepping over each newline that cannot start a delimiter line into the next
// line when that line begins with plain data, and returns how many bytes it took.
// It stops before a newline whose next line begins with '=' or '.' (a keyword line,
// an escape or dot-stuffing: the line-start path takes those) and at the end of the
// bytes in hand, where escaped tells whether an '=' is waiting for its byte.
std::size_t decodeBuffered(YencStage& stage, const BodyReader* reader, bool& escaped) {
    std::span<const unsigned char> buffered = bufferedBytes(reader);
    const unsigned char* bytes = buffered.data();
    const std::size_t length = buffered.size();
    std::size_t i = 0;
    bool partGoesOn = false;  // known once a newline passed plainNewlineAt
    while (i < length) {
        if (stageSize - stage.staged < 64)
            flushStage(stage);
        if (bytes[i] == '\n') {
            escaped = false;
            if (!plainNewlineAt(reader, i) || bytes[i + 1] == '=' || bytes[i + 1] == '.')
                break;
            partGoesOn = true;
            ++i;
            continue;
        }
        if (escaped) {
            stage.bytes[stage.staged++] = static_cast<unsigned char>(bytes[i++] - 106);
            escaped = false;
            continue;
        }
        i += decodeSpan(bytes + i, length - i, stage.bytes, stageSize, stage.staged, partGoesOn);
        if (i + 1 == length && bytes[i] == '=') {
            escaped = true;
            ++i;
        }
    }
    return i;
}

// Reads the rest of a line whose first pieceSize-1 bytes did not hold its newline.
void skipRestOfLine(BodyReader* reader, const char* line) {
    char rest[uuLineSize];
    const char* last = line;
    while (std::strchr(last, '\n') == nullptr && readBodyLine(rest, uuLineSize, reader) != nullptr)
        last = rest;
}

// A decimal or hexadecimal number at p, saturating at numberLimit; -1 without digits.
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
        value = value > (numberLimit - digit) / base ? numberLimit : value * base + digit;
    }
}

// The text of a line for a name: the newline (and a CR before it) cut off.
std::string lineText(const char* p) {
    std::size_t length = std::strcspn(p, "\n");
    if (length > 0 && p[length - 1] == '\r')
        --length;
    return std::string(p, length);
}

// True when text holds a character other than white space.
bool hasVisibleText(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !isScanSpace(c); });
}

// Reads the "=ypart" line that may follow "=ybegin" into fields and textOut; any
// other line is put back.
void readPartLine(BodyReader* reader, YencFields& fields, std::string& textOut) {
    char line[uuLineSize];
    if (readBodyLine(line, uuLineSize, reader) == nullptr)
        return;
    if (!beginsWith(line, "=ypart ")) {
        unreadText(line, reader);
        return;
    }
    skipRestOfLine(reader, line);
    parseYencLine(line, fields);
    textOut = line;
    if (textOut.back() != '\n')
        textOut += '\n';
}

// Reads data lines into the stage up to "=yend" (its values into trailer), a
// "=ybegin" line (put back) or the end of the part.
YencEnd decodeLines(BodyReader* reader, YencStage& stage, YencFields& trailer) {
    char line[uuLineSize];
    for (;;) {
        // The start of a line: a keyword line, a dot-stuffed "..", or data.
        int c = readChar(reader);
        if (c < 0)
            return YencEnd::bodyEnd;
        bool escaped = false;
        if (c == '=') {
            int next = readChar(reader);
            if (next == 'y') {
                line[0] = '=';
                line[1] = 'y';
                if (readBodyLine(line + 2, uuLineSize - 2, reader) == nullptr)
                    line[2] = '\0';
                skipRestOfLine(reader, line);
                if (beginsWith(line, "=yend")) {
                    parseYencLine(line, trailer);
                    return YencEnd::trailer;
                }
                if (isYencBegin(line)) {
                    unreadText(line, reader);
                    return YencEnd::nextBegin;
                }
                continue;  // another keyword line ("=ypart" out of place) carries no data
            }
            escaped = true;
            c = next;
        } else if (c == '.') {
            int next = readChar(reader);
            if (next != '.')
                decodeByte(stage, c, escaped);
            c = next;
        }
        // The rest of the line: runs from the buffer, single bytes where a run ends.
        while (c >= 0 && c != '\n') {
            decodeByte(stage, c, escaped);
            takePlainRun(reader, decodeBuffered(stage, reader, escaped));
            c = readChar(reader);
        }
        if (c < 0)
            return YencEnd::bodyEnd;
    }
}

// Decodes one file's or piece's data; see decodeYencData. runningCrc, when given,
// is extended by the same bytes.
YencData decodeInto(BodyReader* reader, std::FILE* out, std::uint64_t room, std::uint32_t* runningCrc) {
    YencData data;
    // One stage serves every file, since decoding never nests: it is too large for the
    // stack of a deep nesting, and a stage of its own for each file or piece would
    // cost a memory mapping each time in allocators that map large blocks apart.
    static YencStage stage;
    stage.out = out;
    stage.room = room;
    stage.staged = 0;
    stage.data = &data;
    stage.runningCrc = runningCrc;
    data.end = decodeLines(reader, stage, data.trailer);
    flushStage(stage);
    return data;
}

// Skips a file's data after reporting why it is not decoded.
int skipYencFile(BodyReader* reader, const char* name, int part, const char* problem) {
    reportYencProblem(name, part, problem);
    decodeYencData(reader, nullptr, 0);
    return 1;
}

// The size and CRC checks of a file or piece whose data has been decoded.
void checkYencData(const char* name, int part, const YencData& data, std::int64_t expectedSize) {
    if (data.end != YencEnd::trailer) {
        reportYencProblem(name, part, "no =yend line: the data may be cut short");
    } else {
        // A piece answers for its own bytes, a single file for the whole.
        std::int64_t crc = data.trailer.pcrc32;
        if (part == 0 && data.trailer.crc32 >= 0)
            crc = data.trailer.crc32;
        if (crc >= 0 && static_cast<std::uint32_t>(crc) != data.crc)
            reportYencCrcMismatch(name, part, data.crc, static_cast<unsigned long>(crc & 0xFFFFFFFF));
    }
    if (expectedSize >= 0 && data.decoded != static_cast<std::uint64_t>(expectedSize))
        reportYencSizeMismatch(name, part, data.decoded, static_cast<unsigned long long>(expectedSize));
}

// Writes a single file to its output file.
int writeSingleFile(BodyReader* reader, const YencFields& head, const std::string& description) {
    if (hasVisibleText(description)) {
        if (std::FILE* pending = startDescription(); pending != nullptr) {
            std::fputs(description.c_str(), pending);
            endDescription(pending);
        }
    }
    char* name = copyString(head.name.c_str());
    if (provenanceWanted)
        currentPart.encoding = "yenc";
    std::FILE* out = createOutputFile(name, contentTypeFor(name), binaryOutputFlag);
    std::free(name);
    if (out == nullptr) {
        decodeYencData(reader, nullptr, 0);
        return 1;
    }
    std::string shown = lastOutputName;
    YencData data = decodeYencData(reader, out, static_cast<std::uint64_t>(head.size));
    std::int64_t expectedCrc = data.trailer.crc32 >= 0 ? data.trailer.crc32 : data.trailer.pcrc32;
    if (data.end == YencEnd::trailer && expectedCrc >= 0)
        reportFileCheck(FileCheck::crc32, static_cast<std::uint32_t>(expectedCrc) == data.crc);
    closeOutputFile(out);
    checkYencData(shown.c_str(), 0, data, head.size);
    return 0;
}

// Stores a piece of a multi-part file; total 0 when not known.
int storeYencPiece(BodyReader* reader, const YencFields& head, int part, int total, const std::string& text,
                   const std::string& description) {
    if (part == 1 && hasVisibleText(description)) {
        StoreHold hold;
        StoreFile piece;
        if (openUuDescription(head.name.c_str(), hold, piece)) {
            std::fputs(description.c_str(), piece.file);
            if (!commitStoreFile(piece))
                reportFileError(piece.path.c_str());
        }
    }
    if (total == 0 && head.end >= head.size) {
        // The piece that reaches the end of the file is the last: its number is the total.
        StoreHold hold;
        if (!holdStoreDirectory(head.name.c_str(), hold)) {
            decodeYencData(reader, nullptr, 0);
            return 1;
        }
        if (!writeCountFile(hold.directory, part))
            reportFileError((hold.directory + countFileName).c_str());
        return storeUuPart(reader, head.name.c_str(), part, 0, text.c_str(), PieceEnd::yencTrailer);
    }
    return storeUuPart(reader, head.name.c_str(), part, total, text.c_str(), PieceEnd::yencTrailer);
}

}  // namespace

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

YencData decodeYencData(BodyReader* reader, std::FILE* out, std::uint64_t room) {
    return decodeInto(reader, out, room, nullptr);
}

int decodeYencText(BodyReader* reader, const char* beginLine, int subjectPart, int subjectTotal,
                   const std::string& description) {
    YencFields head;
    parseYencLine(beginLine, head);
    std::string text = beginLine;
    skipRestOfLine(reader, beginLine);
    if (text.back() != '\n')
        text += '\n';
    if (!head.hasName || head.size < 0)
        return skipYencFile(reader, head.hasName ? head.name.c_str() : "=ybegin", 0,
                            "no size= or name= on the =ybegin line: not decoded");
    std::string partText;
    readPartLine(reader, head, partText);

    // The numbering: part= and total=, or the Subject's total where total= is missing.
    std::int64_t part = head.part;
    std::int64_t total = head.total;
    if (part >= 0 && total < 0 && subjectTotal > 0 && subjectPart == part)
        total = subjectTotal;
    bool wholeFile = (head.begin < 0 || head.begin == 1) && (head.end < 0 || head.end >= head.size);
    if (part < 0 || (part == 1 && (total == 1 || (total < 0 && wholeFile))))
        return writeSingleFile(reader, head, description);
    if (part < 1 || part > INT_MAX || total == 0 || total > INT_MAX || (total > 0 && part > total))
        return skipYencFile(reader, head.name.c_str(), 0, "unusable part= or total= on the =ybegin line: not decoded");
    if (head.begin < 1 || head.end < head.begin || head.end > head.size)
        return skipYencFile(reader, head.name.c_str(), static_cast<int>(part),
                            "=ypart range outside the file's size: not decoded");
    return storeYencPiece(reader, head, static_cast<int>(part), total < 0 ? 0 : static_cast<int>(total),
                          text + partText, description);
}

bool joinYencPiece(BodyReader* reader, const char* beginLine, int part, YencJoin& join) {
    YencFields head;
    parseYencLine(beginLine, head);
    skipRestOfLine(reader, beginLine);
    std::string partText;
    readPartLine(reader, head, partText);
    if (join.output == nullptr) {
        if (!head.hasName || head.size < 0) {
            skipYencFile(reader, "=ybegin", part, "no size= or name= on the =ybegin line: not decoded");
            return false;
        }
        char* name = copyString(head.name.c_str());
        if (provenanceWanted)
            currentPart.encoding = "yenc";
        join.output = createOutputFile(name, contentTypeFor(name), binaryOutputFlag);
        std::free(name);
        if (join.output == nullptr)
            return false;
        join.name = lastOutputName;
        join.size = head.size;
    }
    // Each piece goes to its own range, cut at the declared size.
    std::int64_t offset = head.begin >= 1 ? head.begin - 1 : join.nextOffset;
    std::int64_t end = head.end >= 0 ? std::min(head.end, join.size) : join.size;
    if (offset != join.nextOffset) {
        reportYencProblem(join.name.c_str(), part, "its =ypart range does not follow the piece before it");
        join.continuous = false;
    }
    std::FILE* out = join.output;
    if (offset >= join.size || end <= offset || std::fseek(join.output, offset, SEEK_SET) != 0)
        out = nullptr;  // nothing of it lies within the file
    std::uint64_t room = out != nullptr ? static_cast<std::uint64_t>(end - offset) : 0;
    YencData data = decodeInto(reader, out, room, join.continuous ? &join.crc : nullptr);
    std::int64_t expected = head.begin >= 1 && head.end >= head.begin ? head.end - head.begin + 1 : -1;
    checkYencData(join.name.c_str(), part, data, expected);
    if (data.trailer.crc32 >= 0)
        join.fileCrc = data.trailer.crc32;
    join.nextOffset = std::min(numberLimit, offset + static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                         data.decoded, static_cast<std::uint64_t>(numberLimit))));
    return true;
}

void finishYencJoin(YencJoin& join) {
    if (join.output == nullptr)
        return;
    if (join.continuous && join.fileCrc >= 0)
        reportFileCheck(FileCheck::crc32, static_cast<std::uint32_t>(join.fileCrc) == join.crc);
    closeOutputFile(join.output);
    join.output = nullptr;
    if (!join.continuous)
        return;
    if (join.nextOffset != join.size)
        reportYencSizeMismatch(join.name.c_str(), 0, static_cast<unsigned long long>(join.nextOffset),
                               static_cast<unsigned long long>(join.size));
    else if (join.fileCrc >= 0 && static_cast<std::uint32_t>(join.fileCrc) != join.crc)
        reportYencCrcMismatch(join.name.c_str(), 0, join.crc, static_cast<unsigned long>(join.fileCrc));
}

}  // namespace vexfold
