// uu - the uuencode and xxencode decoder
#include "decode/uu.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/processors.h"
#include "base/report.h"
#include "base/text.h"

namespace vexfold {

namespace {

constexpr std::size_t maxGroups = 21;  // a count of at most 63 bytes
static_assert(maxGroups * 3 == maxUuLineBytes);

// The 6-bit value of each xxencode character; 64 for a character outside "+-0-9A-Za-z".
constexpr std::array<std::uint8_t, 256> xxValues = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(64);
    constexpr char alphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}();
static_assert(xxValues['+'] == 0 && xxValues['0'] == 2 && xxValues['h'] == 45 && xxValues['z'] == 63);

// The 6-bit value of a uuencoded character, (code - 32) mod 64: ' ' and '`' are 0.
constexpr unsigned sixBits(char c) { return (static_cast<unsigned char>(c) - 32u) & 63u; }
// The 6-bit value of an xxencoded character; one outside the alphabet counts as 0.
constexpr unsigned xxBits(char c) { return xxValues[static_cast<unsigned char>(c)] & 63u; }

// True when c belongs to the alphabet.
constexpr bool inAlphabet(char c, UuAlphabet alphabet) {
    return alphabet == UuAlphabet::xx ? xxValues[static_cast<unsigned char>(c)] < 64 : c >= ' ' && c <= '`';
}

// The count character of a full data line (45 bytes) and of the zero-length line.
constexpr char fullLineStart(UuAlphabet alphabet) { return alphabet == UuAlphabet::xx ? 'h' : 'M'; }
constexpr bool startsZeroLength(char c, UuAlphabet alphabet) {
    return alphabet == UuAlphabet::xx ? c == '+' : c == ' ' || c == '`';
}

// Decodes line into bytes (room for 63) and returns the byte count its first
// character gives; length is strlen(line), value reads one character, zero is a
// character worth 0.
template <unsigned value(char)>
std::size_t decodeGroupsWith(const char* line, std::size_t length, unsigned char* bytes, char zero) {
    if (length == 0)
        return 0;
    unsigned count = value(line[0]);
    std::size_t groups = (count + 2) / 3;
    // Whole groups are decoded; characters past the end of a damaged line count as 0.
    const char* text = line + 1;
    char padded[maxGroups * 4];
    if (std::size_t present = length - 1; present < groups * 4) {
        std::memcpy(padded, text, present);
        std::memset(padded + present, zero, groups * 4 - present);
        text = padded;
    }
    for (std::size_t g = 0; g < groups; ++g) {
        unsigned p = value(text[4 * g]), q = value(text[4 * g + 1]);
        unsigned r = value(text[4 * g + 2]), s = value(text[4 * g + 3]);
        bytes[3 * g] = static_cast<unsigned char>(p << 2 | q >> 4);
        bytes[3 * g + 1] = static_cast<unsigned char>(q << 4 | r >> 2);
        bytes[3 * g + 2] = static_cast<unsigned char>(r << 6 | s);
    }
    return count;
}

std::size_t decodeGroups(const char* line, std::size_t length, unsigned char* bytes, UuAlphabet alphabet) {
    if (alphabet == UuAlphabet::xx)
        return decodeGroupsWith<xxBits>(line, length, bytes, '+');
    return decodeGroupsWith<sixBits>(line, length, bytes, '`');
}

// True when none of the count bytes at p is a newline or a NUL (which would end a
// line read as text); eight bytes at a time.
bool plainLineBytes(const char* p, std::size_t count) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto zeroByte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t found = 0;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, 8);
        found |= zeroByte(v) | zeroByte(v ^ ones * '\n');
    }
    for (; i < count; ++i)
        found |= static_cast<std::uint64_t>(p[i] == '\n' || p[i] == '\0');
    return found == 0;
}

// Decodes a data line (length is strlen(line)) into the stage.
void emitLine(UuDecoder& decoder, const char* line, std::size_t length) {
    decoder.staged += decodeGroups(line, length, decoder.stage + decoder.staged, decoder.alphabet);
}

// The vector kernel when the processor has AVX2 and nobody has turned it off.
bool vectorUu = processorHasAvx2();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The common uuencoded line: "M", 60 characters for 45 bytes, the newline.
constexpr std::size_t commonLineLength = 62;

// True when none of the 60 characters of a common line is a newline or a NUL.
__attribute__((target("avx2"))) bool plainCommonLineAvx2(const char* line) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 1));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 29));
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    __m256i stops = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(head, newline), _mm256_cmpeq_epi8(head, zero)),
                                    _mm256_or_si256(_mm256_cmpeq_epi8(tail, newline), _mm256_cmpeq_epi8(tail, zero)));
    return _mm256_testz_si256(stops, stops) != 0;
}

// The 24 bytes of 32 uuencoded characters, in the low 24 bytes of the result.
__attribute__((target("avx2"))) __m256i packCharacters(__m256i characters) {
    __m256i values = _mm256_and_si256(_mm256_sub_epi8(characters, _mm256_set1_epi8(32)), _mm256_set1_epi8(63));
    // a, b, c, d into a<<6|b and c<<6|d, then into a<<18|b<<12|c<<6|d per 32 bits.
    __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                           9, 8, 14, 13, 12, -1, -1, -1, -1);
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
}

// Decodes a common line's 45 bytes to out, storing up to out + 53.
__attribute__((target("avx2"))) void decodeCommonLineAvx2(const char* line, unsigned char* out) {
    __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 1));
    __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 29));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packCharacters(head));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 21), packCharacters(tail));
}

// Decodes common uuencoded lines while each is followed by another and the stage has
// room; the first is known full. Returns the bytes taken.
std::size_t decodeCommonLines(UuDecoder& decoder, const char* bytes, std::size_t length) {
    std::size_t taken = 0;
    while (length - taken >= 2 * commonLineLength && !uuStageFull(decoder)) {
        const char* next = bytes + taken + commonLineLength;
        if (next[0] != 'M' || next[commonLineLength - 1] != '\n' || !plainCommonLineAvx2(next))
            break;
        decodeCommonLineAvx2(bytes + taken, decoder.stage + decoder.staged);
        decoder.staged += 45;
        taken += commonLineLength;
    }
    return taken;
}
#endif

// Keeps a short data line until "end" shows whether it was the last one.
void holdLine(UuDecoder& decoder, const char* line, std::size_t length) {
    std::size_t kept = length < maxUuLineBytes ? length : maxUuLineBytes;
    std::memcpy(decoder.heldLine, line, kept);
    decoder.heldLine[kept] = '\0';
}

// The byte count that a data line's count character promises, in alphabet.
unsigned lineCount(const char* line, UuAlphabet alphabet) {
    return alphabet == UuAlphabet::xx ? xxBits(line[0]) : sixBits(line[0]);
}

// True for a well-formed data line in alphabet (length characters, line breaks
// included): its characters are the alphabet's, and exactly the groups its count
// character promises follow, with at most one check character after them.
bool fitsAlphabet(const char* line, std::size_t length, UuAlphabet alphabet) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    if (length == 0)
        return false;
    std::size_t characters = (lineCount(line, alphabet) + 2) / 3 * 4;
    if (length - 1 != characters && length - 1 != characters + 1)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (!inAlphabet(line[i], alphabet))
            return false;
    }
    return true;
}

// True for a well-formed data line shorter than a full one (1 to 44 bytes).
bool isShortDataLine(const char* line, std::size_t length, UuAlphabet alphabet) {
    unsigned count = lineCount(line, alphabet);
    return count > 0 && count < 45 && fitsAlphabet(line, length, alphabet);
}

// True when the held line is a short data line (not the zero-length line itself).
bool heldDataLine(const UuDecoder& decoder) {
    return isShortDataLine(decoder.heldLine, std::strlen(decoder.heldLine), decoder.alphabet);
}

}  // namespace

bool uuStageFull(const UuDecoder& decoder) {
    // A vector store spills past its line's bytes, but by fewer than a full line holds.
    return decoder.staged > uuStageSize - maxUuLineBytes;
}

bool feedUuLine(UuDecoder& decoder, const char* line, std::size_t length) {
    switch (decoder.state) {
    case UuLines::seekData:
        if (beginsWith(line, "BEGIN")) {
            decoder.state = UuLines::inData;  // a cut mark; the data follows it
            return false;
        }
        if (line[0] != fullLineStart(decoder.alphabet) || length != decoder.lineLength ||
            (decoder.alphabet == UuAlphabet::xx && !fitsAlphabet(line, length, UuAlphabet::xx))) {
            // A piece may open with the file's short last line: hold it in case "end" follows.
            if (decoder.lineLength != 0 && length <= decoder.lineLength &&
                isShortDataLine(line, length, decoder.alphabet)) {
                holdLine(decoder, line, length);
                decoder.state = UuLines::afterShortLine;
            }
            return false;
        }
        decoder.state = UuLines::inData;
        [[fallthrough]];  // a full data line resumes the data and is decoded
    case UuLines::inData:
        if (decoder.lineLength == 0) {
            decoder.lineLength = length;
            bool xx = fitsAlphabet(line, length, UuAlphabet::xx) && !fitsAlphabet(line, length, UuAlphabet::uu);
            decoder.alphabet = xx ? UuAlphabet::xx : UuAlphabet::uu;
        }
        if (line[0] == fullLineStart(decoder.alphabet) && length == decoder.lineLength) {
            emitLine(decoder, line, length);
        } else if (length > decoder.lineLength) {
            decoder.state = UuLines::seekData;
        } else {
            holdLine(decoder, line, length);
            decoder.state = startsZeroLength(line[0], decoder.alphabet) ? UuLines::expectEnd : UuLines::afterShortLine;
        }
        return false;
    case UuLines::afterShortLine:
        if (startsZeroLength(line[0], decoder.alphabet)) {
            decoder.state = UuLines::expectEnd;
            return false;
        }
        // Not the end after all: the line may be data again (seekData never comes back here).
        decoder.state = UuLines::seekData;
        return feedUuLine(decoder, line, length);
    case UuLines::expectEnd:
        // A short data line and the zero-length line end the data, "end" or not.
        if ((beginsWith(line, "end") && isScanSpace(line[3])) || heldDataLine(decoder)) {
            emitLine(decoder, decoder.heldLine, std::strlen(decoder.heldLine));
            return true;
        }
        decoder.state = UuLines::seekData;
        return feedUuLine(decoder, line, length);
    }
    panic("unknown uudecode state");
}

bool endUuData(UuDecoder& decoder) {
    if (decoder.state != UuLines::expectEnd)
        return false;
    emitLine(decoder, decoder.heldLine, std::strlen(decoder.heldLine));
    decoder.state = UuLines::seekData;
    return true;
}

void interruptUuData(UuDecoder& decoder) {
    if (decoder.state == UuLines::inData)
        decoder.state = UuLines::seekData;
}

std::size_t uuFullLineLength(const UuDecoder& decoder) {
    return decoder.state != UuLines::inData ? 0 : decoder.lineLength;
}

std::size_t feedUuFullLines(UuDecoder& decoder, const char* bytes, std::size_t length) {
    const std::size_t lineLength = uuFullLineLength(decoder);
    if (lineLength == 0)
        return 0;
    const char start = fullLineStart(decoder.alphabet);
    auto isFull = [&](const char* line) {
        return line[0] == start && line[lineLength - 1] == '\n' && plainLineBytes(line + 1, lineLength - 2);
    };
    if (length < 2 * lineLength || !isFull(bytes))
        return 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (vectorUu && lineLength == commonLineLength && decoder.alphabet == UuAlphabet::uu)
        return decodeCommonLines(decoder, bytes, length);
#endif
    std::size_t taken = 0;
    // The line after each one taken is known to be full: its first byte proves that
    // no delimiter line follows the newline, and it is the next to be taken.
    while (length - taken >= 2 * lineLength && !uuStageFull(decoder) && isFull(bytes + taken + lineLength)) {
        emitLine(decoder, bytes + taken, lineLength);
        taken += lineLength;
    }
    return taken;
}

bool useVectorUu(bool enabled) {
    vectorUu = enabled && processorHasAvx2();
    return vectorUu;
}

std::size_t decodeUuLine(const char* line, unsigned char* bytes) {
    return decodeGroups(line, std::strlen(line), bytes, UuAlphabet::uu);
}

bool isFullXxLine(const char* line) {
    return line[0] == 'h' && std::strlen(line) == 62 && fitsAlphabet(line, 62, UuAlphabet::xx);
}

std::string uuBeginName(const char* line) {
    const char* p = line + 6;  // the mode starts at the 7th character
    while (*p != '\0' && !isScanSpace(*p))
        ++p;
    while (isScanSpace(*p))
        ++p;
    const char* nameEnd = p;
    while (*nameEnd != '\0' && !isScanSpace(*nameEnd))
        ++nameEnd;
    return std::string(p, nameEnd);
}

}  // namespace vexfold
