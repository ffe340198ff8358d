// bodyDecoders - base64, quoted-printable and unencoded bodies into an output stream
//
// Each decoder has a careful byte path that decodes one character at a time (a
// small state machine fed from readChar) and a bulk path over the unread bytes of
// the reader's buffer: whole groups of four base64 alphabet characters;
// quoted-printable text eight bytes at a time and escapes of two hex digits; whole
// plain runs of an unencoded body. A bulk path stops at the first unusual byte and
// never takes a newline, which always goes through readChar, where delimiter lines
// are recognised; so output and digest equal the byte-at-a-time result.
//
// Decoded bytes and canonical bytes gather in stages of 32 KiB that are written
// with one fwrite and fed to MD5 in one update each; once a digested body has
// filled one stage, the run's worker (base/worker) hashes the following ones beside
// the decoding.
//
// QUIRKS: base64 "=" alone before the end of the part still warns "Premature EOF"
// (the pad character starts a group that never completes).
#include "decode/bodyDecoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/processors.h"
#include "base/report.h"
#include "base/worker.h"
#include "decode/md5.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

constexpr std::uint8_t invalidValue = 127;
// Stands for '=' among the values of a base64 group.
constexpr std::uint8_t padMark = 64;
constexpr std::size_t stageSize = 32 * 1024;
// A bulk path flushes its stage first when less room than this is left.
constexpr std::size_t minimumBulkRoom = 256;
// Groups in one block of the vector base64 path.
constexpr std::size_t vectorGroups = 8;

// RFC 2045 base64 alphabet values; every other byte, '=' and line feed included, is invalid.
constexpr std::array<std::uint8_t, 256> base64Values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalidValue);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}();
static_assert(base64Values['A'] == 0 && base64Values['a'] == 26 && base64Values['0'] == 52);
static_assert(base64Values['+'] == 62 && base64Values['/'] == 63);
static_assert(base64Values['='] == invalidValue && base64Values['\n'] == invalidValue);
static_assert(base64Values[0x80 + 'A'] == invalidValue);

// Set in a decoded group's word by an invalid byte.
constexpr std::uint32_t invalidGroupBit = 1u << 24;
// Table for place 0..3 of a group: each character's bits where they go in a little-endian
// word holding the group's three bytes in order, so ORing four entries decodes the group.
constexpr std::array<std::uint32_t, 256> groupBits(int place) {
    std::array<std::uint32_t, 256> table{};
    for (int ch = 0; ch < 256; ++ch) {
        std::uint32_t v = base64Values[ch];
        if (v == invalidValue)
            table[ch] = invalidGroupBit;
        else if (place == 0)
            table[ch] = v << 2;
        else if (place == 1)
            table[ch] = v >> 4 | (v & 0x0f) << 12;
        else if (place == 2)
            table[ch] = (v >> 2) << 8 | (v & 0x03) << 22;
        else
            table[ch] = v << 16;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> groupBits0 = groupBits(0);
constexpr std::array<std::uint32_t, 256> groupBits1 = groupBits(1);
constexpr std::array<std::uint32_t, 256> groupBits2 = groupBits(2);
constexpr std::array<std::uint32_t, 256> groupBits3 = groupBits(3);
// "QUJD" is "ABC"; "/+//" is FF EF FF.
static_assert((groupBits0['Q'] | groupBits1['U'] | groupBits2['J'] | groupBits3['D']) == 0x434241);
static_assert((groupBits0['/'] | groupBits1['+'] | groupBits2['/'] | groupBits3['/']) == 0xffefff);
static_assert((groupBits0['Q'] | groupBits1['='] | groupBits2['J'] | groupBits3['D']) >= invalidGroupBit);

// Hex digit values in either case; every other byte gives 127.
constexpr std::array<std::uint8_t, 256> hexValues = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalidValue);
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<std::uint8_t>(10 + i);
        table['a' + i] = static_cast<std::uint8_t>(10 + i);
    }
    return table;
}();
static_assert(hexValues['9'] == 9 && hexValues['f'] == 15 && hexValues['F'] == 15 && hexValues['g'] == invalidValue);

// Bytes gathered for one destination: written to file (carriage returns left out
// when dropCarriageReturns) and/or fed to digest; either may be null. From the
// second full stage on, a digest is computed by the run's worker (handedOff).
struct Stage {
    std::FILE* file;
    Md5Context* digest;
    bool handedOff;
    bool dropCarriageReturns;
    std::size_t used;
    unsigned char bytes[stageSize + 1];  // one spare byte for the 4-byte store of a group
};

// Prepares an empty stage for its destinations.
void openStage(Stage& stage, std::FILE* file, Md5Context* digest, bool dropCarriageReturns) {
    stage.file = file;
    stage.digest = digest;
    stage.handedOff = false;
    stage.dropCarriageReturns = dropCarriageReturns;
    stage.used = 0;
}

// The worker's part of a digest handed over: the next bytes of the body.
void updateDigest(void* digest, const char* bytes, std::size_t length) {
    MD5Update(static_cast<Md5Context*>(digest), reinterpret_cast<const unsigned char*>(bytes), length);
}

// Hands the gathered bytes to the digest (on the worker once handed over) and the
// file, and empties the stage.
void writeStage(Stage& stage) {
    if (stage.handedOff)
        handToWorker(updateDigest, stage.digest, stage.bytes, stage.used);
    else if (stage.digest != nullptr)
        MD5Update(stage.digest, stage.bytes, stage.used);
    if (stage.file != nullptr) {
        std::size_t kept = stage.used;
        if (stage.dropCarriageReturns) {
            // Squeeze out the carriage returns in place, span by span.
            auto* end = stage.bytes + stage.used;
            auto* write = static_cast<unsigned char*>(std::memchr(stage.bytes, '\r', stage.used));
            auto* read = write;
            while (read != nullptr) {
                ++read;
                auto* next = static_cast<unsigned char*>(std::memchr(read, '\r', static_cast<std::size_t>(end - read)));
                auto* spanEnd = next != nullptr ? next : end;
                std::memmove(write, read, static_cast<std::size_t>(spanEnd - read));
                write += spanEnd - read;
                read = next;
            }
            if (write != nullptr)
                kept = static_cast<std::size_t>(write - stage.bytes);
        }
        std::fwrite(stage.bytes, 1, kept, stage.file);
    }
    stage.used = 0;
}

// Empties a full stage. A body that fills one is long enough to be hashed beside the
// decoding from then on.
void flushStage(Stage& stage) {
    writeStage(stage);
    if (stage.digest != nullptr && !stage.handedOff)
        stage.handedOff = workerAvailable();
}

// Writes the last bytes and, when the worker has the digest, waits until it is complete.
void finishStage(Stage& stage) {
    writeStage(stage);
    if (stage.handedOff)
        waitForWorker();
    stage.handedOff = false;
}

// Makes room for count more bytes (count <= stageSize).
inline void reserveStage(Stage& stage, std::size_t count) {
    if (stageSize - stage.used < count)
        flushStage(stage);
}

// Adds one byte to the stage.
inline void putByte(Stage& stage, unsigned char byte) {
    reserveStage(stage, 1);
    stage.bytes[stage.used++] = byte;
}

// Adds count bytes to the stage, flushing as often as it fills.
void putBytes(Stage& stage, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        reserveStage(stage, 1);
        std::size_t part = std::min(count, stageSize - stage.used);
        std::memcpy(stage.bytes + stage.used, bytes, part);
        stage.used += part;
        bytes += part;
        count -= part;
    }
}

// Stores the three bytes of a decoded group at out; the byte after them may be overwritten.
inline void storeGroup(unsigned char* out, std::uint32_t bits) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &bits, 4);
    } else {
        out[0] = static_cast<unsigned char>(bits);
        out[1] = static_cast<unsigned char>(bits >> 8);
        out[2] = static_cast<unsigned char>(bits >> 16);
    }
}

// Stores the finished digest text when one was asked for.
void finishDigest(Md5Context& context, char** optionalDigestOut) {
    if (optionalDigestOut != nullptr)
        *optionalDigestOut = digestToBase64(&context);
}

// State of a base64 body: the group being collected and whether a pad ended the data.
struct Base64Decoder {
    Stage decoded;  // every decoded byte: the digest's input; the file's without dropped CRs
    bool stopped;
    int filled;
    std::uint8_t group[4];  // values of the characters so far, padMark for '='
};

// Writes the bytes of a complete group; a pad in place 1 or 2 gives none, in place 3 or 4 ends the data.
void finishBase64Group(Base64Decoder& decoder) {
    const std::uint8_t* g = decoder.group;
    if (g[0] == padMark || g[1] == padMark) {
        decoder.stopped = true;
        return;
    }
    Stage& stage = decoder.decoded;
    reserveStage(stage, 3);
    stage.bytes[stage.used++] = static_cast<unsigned char>(g[0] << 2 | g[1] >> 4);
    if (g[2] == padMark) {
        decoder.stopped = true;
        return;
    }
    stage.bytes[stage.used++] = static_cast<unsigned char>((g[1] & 0x0f) << 4 | g[2] >> 2);
    if (g[3] == padMark) {
        decoder.stopped = true;
        return;
    }
    stage.bytes[stage.used++] = static_cast<unsigned char>((g[2] & 0x03) << 6 | g[3]);
}

// The byte path: takes one character; invalid ones are skipped, and everything after a pad.
inline void base64Step(Base64Decoder& decoder, unsigned char ch) {
    if (decoder.stopped)
        return;
    std::uint8_t value = base64Values[ch];
    if (value == invalidValue) {
        if (ch != '=')
            return;
        value = padMark;
    }
    decoder.group[decoder.filled++] = value;
    if (decoder.filled == 4) {
        decoder.filled = 0;
        finishBase64Group(decoder);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight groups at a time with AVX2: 32 characters are checked against the alphabet
// and turned into their values by table lookups on each byte's two halves, then
// packed into 24 bytes. Decodes at most blocks blocks of 32 characters from in to
// out, writing 32 bytes for each 24 it keeps, and returns how many it decoded: it
// stops before the first block holding a byte outside the alphabet.
__attribute__((target("avx2"))) std::size_t decodeBase64BlocksAvx2(const unsigned char* in, unsigned char* out,
                                                                   std::size_t blocks) {
    // A set bit shared by the entries of a byte's low and high half marks it invalid.
    const __m256i lowHalfFlags = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                                  0x1a, 0x1b, 0x1b, 0x1b, 0x1a, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                                  0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m256i highHalfFlags = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                                   0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                                   0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What to add to a character to get its value, by its high half ('/' one row lower).
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i halfMask = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i pairWeights = _mm256_set1_epi32(0x01400140);
    const __m256i groupWeights = _mm256_set1_epi32(0x00011000);
    const __m256i byteOrder = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                               10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i laneOrder = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t done = 0;
    for (; done < blocks; ++done, in += 32, out += 24) {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), halfMask);
        __m256i low = _mm256_and_si256(chars, halfMask);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowHalfFlags, low), _mm256_shuffle_epi8(highHalfFlags, high)))
            break;
        __m256i row = _mm256_add_epi8(_mm256_cmpeq_epi8(chars, slash), high);
        __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, row));
        // Two values to 12 bits, two of those to 24, then the three bytes of each group in order.
        __m256i pairs = _mm256_maddubs_epi16(values, pairWeights);
        __m256i groupsBits = _mm256_madd_epi16(pairs, groupWeights);
        __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groupsBits, byteOrder), laneOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
    }
    return done;
}

std::size_t decodeBase64Blocks(const unsigned char* in, unsigned char* out, std::size_t blocks) {
    return decodeBase64BlocksAvx2(in, out, blocks);
}
#else
std::size_t decodeBase64Blocks(const unsigned char*, unsigned char*, std::size_t) { return 0; }
#endif

// The vector path when the processor has AVX2 and nobody has turned it off.
bool vectorBase64 = processorHasAvx2();

// The bulk path, between groups: decodes whole groups of four alphabet characters
// from the reader's unread bytes, stepping over newlines between groups that cannot
// start a delimiter line, and returns how many bytes it took. It stops before fewer
// than four are left or a group holding another byte.
std::size_t decodeBase64Groups(Base64Decoder& decoder, const BodyReader* reader) {
    std::span<const unsigned char> buffered = bufferedBytes(reader);
    const unsigned char* bytes = buffered.data();
    const std::size_t length = buffered.size();
    Stage& stage = decoder.decoded;
    const unsigned char* in = bytes;
    for (;;) {
        std::size_t groups = (length - static_cast<std::size_t>(in - bytes)) / 4;
        if (groups == 0)
            break;
        reserveStage(stage, minimumBulkRoom);
        groups = std::min(groups, (stageSize - stage.used) / 3);
        unsigned char* out = stage.bytes + stage.used;
        const unsigned char* last = in + 4 * groups;
        if (vectorBase64 && groups >= vectorGroups + 3) {
            // The vector path stops before the first block holding another byte,
            // which the loop below then meets group by group. Each block stores 32
            // bytes for its 24: three groups are kept back so the stage has room.
            std::size_t blocks = decodeBase64Blocks(in, out, (groups - 3) / vectorGroups);
            in += blocks * 4 * vectorGroups;
            out += blocks * 3 * vectorGroups;
        }
        for (; in < last; in += 4, out += 3) {
            std::uint32_t bits = groupBits0[in[0]] | groupBits1[in[1]] | groupBits2[in[2]] | groupBits3[in[3]];
            if (bits >= invalidGroupBit)
                break;
            storeGroup(out, bits);
        }
        stage.used = static_cast<std::size_t>(out - stage.bytes);
        if (in < last) {
            // A line end between groups, as in most bodies, is skipped like any
            // byte outside the alphabet.
            if (*in == '\n' && plainNewlineAt(reader, static_cast<std::size_t>(in - bytes))) {
                ++in;
                continue;
            }
            break;
        }
    }
    return static_cast<std::size_t>(in - bytes);
}

enum class QuotedState { text, afterEquals, afterFirstDigit };

// State of a quoted-printable body: where in an escape it stands, and the two stages.
struct QuotedDecoder {
    Stage output;
    Stage canonical;  // used only when a digest is asked for
    QuotedState state;
    unsigned char firstDigit;
};

// The byte path: takes one character of a quoted-printable body.
void quotedStep(QuotedDecoder& decoder, unsigned char ch) {
    bool digesting = decoder.canonical.digest != nullptr;
    switch (decoder.state) {
    case QuotedState::text:
        if (ch == '=') {
            decoder.state = QuotedState::afterEquals;
            return;
        }
        putByte(decoder.output, ch);
        if (digesting) {
            if (ch == '\n')
                putByte(decoder.canonical, '\r');
            putByte(decoder.canonical, ch);
        }
        return;
    case QuotedState::afterEquals:
        // "=" at the end of a line is a soft line break (RFC 2045 6.7 rule 5).
        decoder.state = ch == '\n' ? QuotedState::text : QuotedState::afterFirstDigit;
        decoder.firstDigit = ch;
        return;
    case QuotedState::afterFirstDigit: {
        // Any two characters are taken; a non-digit enters with its table value 127.
        auto byte = static_cast<unsigned char>((16 * hexValues[decoder.firstDigit]) % 256 | hexValues[ch]);
        if (byte != '\r')
            putByte(decoder.output, byte);
        if (digesting)
            putByte(decoder.canonical, byte);
        decoder.state = QuotedState::text;
        return;
    }
    default:
        panic("unknown quoted-printable state");
    }
}

// How many of the eight bytes at bytes come before the first '=' or newline (8 when
// neither occurs). The zero-byte test of each XOR may also flag bytes after a true
// match, never before it, so the lowest flag is exact.
inline std::size_t ordinaryPrefix(const unsigned char* bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, 8);
    } else {
        for (int i = 7; i >= 0; --i)
            word = word << 8 | bytes[i];
    }
    std::uint64_t equals = word ^ ones * '=', newline = word ^ ones * '\n';
    std::uint64_t flags = (((equals - ones) & ~equals) | ((newline - ones) & ~newline)) & highs;
    return flags == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// The bulk path in text: copies ordinary bytes and decodes escapes of two hex digits
// from the start of bytes; returns how many it took. It stops before a newline, an
// '=' that starts anything else (a soft line break, an invalid or cut escape) and an
// escape giving CR, which the byte path handles.
std::size_t decodeQuotedText(QuotedDecoder& decoder, const unsigned char* bytes, std::size_t length) {
    Stage& stage = decoder.output;
    const unsigned char* in = bytes;
    const unsigned char* end = bytes + length;
    for (;;) {
        // Room first: every byte taken writes at most one.
        reserveStage(stage, minimumBulkRoom);
        const unsigned char* stop = in + std::min(static_cast<std::size_t>(end - in), stageSize - stage.used);
        unsigned char* first = stage.bytes + stage.used;
        unsigned char* out = first;
        while (in < stop) {
            unsigned char ch = *in;
            if (ch == '=') {
                if (stop - in < 3)
                    break;
                unsigned high = hexValues[in[1]], low = hexValues[in[2]];
                unsigned byte = high << 4 | low;
                if ((high | low) > 15 || byte == '\r')
                    break;
                *out++ = static_cast<unsigned char>(byte);
                in += 3;
            } else if (ch == '\n') {
                break;
            } else if (stop - in >= 8) {
                // Eight bytes are copied; the pointers move up to the first '=' or newline.
                std::size_t taken = ordinaryPrefix(in);
                std::memcpy(out, in, 8);
                out += taken;
                in += taken;
            } else {
                *out++ = ch;
                ++in;
            }
        }
        stage.used = static_cast<std::size_t>(out - stage.bytes);
        // Without LF and escaped CR the canonical bytes are the written ones.
        if (decoder.canonical.digest != nullptr)
            putBytes(decoder.canonical, first, static_cast<std::size_t>(out - first));
        if (in < stop || in == end)
            return static_cast<std::size_t>(in - bytes);
    }
}

}  // namespace

bool useVectorBase64(bool enabled) {
    vectorBase64 = enabled && processorHasAvx2();
    return vectorBase64;
}

void decodeBase64Body(BodyReader* reader, std::FILE* out, char** optionalDigestOut, bool dropCarriageReturns) {
    Md5Context context;
    MD5Init(&context);
    Base64Decoder decoder;
    openStage(decoder.decoded, out, optionalDigestOut != nullptr ? &context : nullptr, dropCarriageReturns);
    decoder.stopped = false;
    decoder.filled = 0;

    for (;;) {
        if (decoder.stopped) {
            // Everything after a pad is discarded; only newlines go through readChar.
            takePlainRun(reader, plainRunLength(reader));
        } else if (decoder.filled == 0) {
            // Every byte in hand is offered: a newline is not a base64 character, so
            // no group holding one is taken, and only newlines that readChar would
            // hand out are stepped over.
            takePlainRun(reader, decodeBase64Groups(decoder, reader));
        }
        int ch = readChar(reader);
        if (ch < 0)
            break;
        base64Step(decoder, static_cast<unsigned char>(ch));
    }

    finishStage(decoder.decoded);
    if (decoder.filled > 0)
        printWarning("Premature EOF");
    finishDigest(context, optionalDigestOut);
}

void decodeQuotedPrintableBody(BodyReader* reader, std::FILE* out, char** optionalDigestOut) {
    Md5Context context;
    MD5Init(&context);
    QuotedDecoder decoder;
    openStage(decoder.output, out, nullptr, false);
    openStage(decoder.canonical, nullptr, optionalDigestOut != nullptr ? &context : nullptr, false);
    decoder.state = QuotedState::text;
    decoder.firstDigit = 0;
    for (;;) {
        if (decoder.state == QuotedState::text) {
            // Every byte in hand is offered; the bulk path stops before a newline.
            std::span<const unsigned char> bytes = bufferedBytes(reader);
            if (!bytes.empty())
                takePlainRun(reader, decodeQuotedText(decoder, bytes.data(), bytes.size()));
        }
        int ch = readChar(reader);
        if (ch < 0)
            break;
        quotedStep(decoder, static_cast<unsigned char>(ch));
    }

    // An escape cut short by the end of the part writes nothing.
    finishStage(decoder.output);
    finishStage(decoder.canonical);
    finishDigest(context, optionalDigestOut);
}

void copyPlainBody(BodyReader* reader, std::FILE* out, char** optionalDigestOut) {
    Md5Context context;
    MD5Init(&context);
    Stage output;
    openStage(output, out, nullptr, false);
    Stage canonical;
    openStage(canonical, nullptr, optionalDigestOut != nullptr ? &context : nullptr, false);
    bool digesting = optionalDigestOut != nullptr;

    for (;;) {
        std::span<const unsigned char> run = plainRun(reader);
        if (run.empty()) {
            int ch = readChar(reader);
            if (ch < 0)
                break;
            putByte(output, static_cast<unsigned char>(ch));
            if (digesting) {
                // The canonical form ends lines with CR LF (RFC 1864).
                if (ch == '\n')
                    putByte(canonical, '\r');
                putByte(canonical, static_cast<unsigned char>(ch));
            }
            continue;
        }
        putBytes(output, run.data(), run.size());
        if (digesting)
            putBytes(canonical, run.data(), run.size());
        takePlainRun(reader, run.size());
    }

    finishStage(output);
    finishStage(canonical);
    finishDigest(context, optionalDigestOut);
}

}  // namespace vexfold
