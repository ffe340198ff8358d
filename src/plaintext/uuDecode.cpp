// uuDecode - decoding the stored pieces of a uuencoded or xxencoded file, and type guessing
//
// decodeUuParts makes the description piece "0" the pending description, then feeds the
// lines of pieces 1..total, in order, to one state machine: the "begin" line of the
// first piece opens the output (content type from the name's extension), full data
// lines are decoded at once, a short line is held until "end" proves it the last,
// and text between the data of two pieces (headers, signatures, cut marks) is
// dropped. The "DONE" mark is made before anything else and removed only once the
// store is cleared, after the output is closed, so a run killed in between leaves
// a decode that a later run finishes from the pieces. The description piece becomes
// the pending description as the decode begins. When decoding stops early, every
// numbered piece stays, without the mark. From the BinHex marker line on, the rest
// of the piece and each later piece go whole to one BinHexFile, which finds its
// data lines itself.
//
// The same framing carries xxencoded data: the first data line after "begin" sets
// the alphabet of the file, xxencode when only that alphabet fits it (its count
// character agreeing with its length), uuencode otherwise. A full xx line begins
// with "h", the zero-length line with "+".
//
// No data is lost at the seams: a line that ends a held short line's wait without
// being "end" is looked at again for data, a wait for "end" goes on into the next
// piece, and a piece that opens with the file's short last line holds it.
//
// QUIRKS: with no output open (no "begin" line in the first piece) seekData ignores
// every line, a "BEGIN" marker included. A held line longer than 63 characters keeps
// its first 63. Characters missing from a line that promises more bytes than it
// holds count as 0.
#include "plaintext/uuDecode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/memory.h"
#include "base/processors.h"
#include "base/provenance.h"
#include "base/report.h"
#include "files/collection.h"
#include "files/outputFile.h"
#include "files/partialStore.h"
#include "files/pendingDescription.h"
#include "files/storeNames.h"
#include "plaintext/binHexFile.h"
#include "plaintext/scanner.h"
#include "plaintext/yenc.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"

namespace vexfold {

namespace {

constexpr std::size_t heldLineSize = 64;  // 63 characters and the end mark
constexpr std::size_t maxGroups = 21;     // a count of at most 63 bytes
constexpr std::size_t outputStageSize = 64 * 1024;

// Extensions that name a content type; every other name is application/octet-stream.
struct TypeByExtension {
    const char* extension;
    const char* contentType;
};
constexpr std::array<TypeByExtension, 5> typesByExtension{{
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".mpg", "video/mpeg"},
    {".mpeg", "video/mpeg"},
}};

// The alphabet of a file's data lines, set by its first data line.
enum class UuAlphabet : std::uint8_t { uu, xx };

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

// What the reading loop does after one line went through the state machine.
enum class LineOutcome { next, handOver, yencPiece, finished, failed };

// The working state of one decodeUuParts call. Decoded bytes gather in stage and
// reach the output a block at a time.
struct UuRun {
    UuDecodeState state = UuDecodeState::seekBegin;
    std::FILE* output = nullptr;
    YencJoin yenc;
    UuAlphabet alphabet = UuAlphabet::uu;
    std::size_t lineLength = 0;  // a full data line, newline included; 0 until known
    char heldLine[heldLineSize] = {};
    std::size_t staged = 0;
    unsigned char stage[outputStageSize];
    BinHexFile binHex;  // from the marker on, every piece goes here whole
};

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

// Writes the stage out when a line's bytes (and a vector store's spill) might not fit.
void makeStageRoom(UuRun& run) {
    if (run.staged > outputStageSize - maxGroups * 3) {
        std::fwrite(run.stage, 1, run.staged, run.output);
        run.staged = 0;
    }
}

// Decodes a data line (length is strlen(line)) into the output's stage, writing
// the stage out when full.
void emitLine(UuRun& run, const char* line, std::size_t length) {
    makeStageRoom(run);
    run.staged += decodeGroups(line, length, run.stage + run.staged, run.alphabet);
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

// Decodes common uuencoded lines while each is followed by another; first is known
// full. Returns the bytes taken.
std::size_t decodeCommonLines(UuRun& run, const char* bytes, std::size_t length) {
    std::size_t taken = 0;
    while (length - taken >= 2 * commonLineLength) {
        const char* next = bytes + taken + commonLineLength;
        if (next[0] != 'M' || next[commonLineLength - 1] != '\n' || !plainCommonLineAvx2(next))
            break;
        makeStageRoom(run);
        decodeCommonLineAvx2(bytes + taken, run.stage + run.staged);
        run.staged += 45;
        taken += commonLineLength;
    }
    return taken;
}
#endif

// Writes out what is staged and closes the output, if one is open; ends a BinHex file.
void closeOutput(UuRun& run) {
    if (run.state == UuDecodeState::binHex)
        finishBinHexFile(run.binHex);
    if (run.output == nullptr)
        return;
    std::fwrite(run.stage, 1, run.staged, run.output);
    run.staged = 0;
    closeOutputFile(run.output);
    run.output = nullptr;
}

// D followed by name, the path of a file in the store directory D.
std::string storePath(std::string_view directory, std::string_view name) {
    std::string path(directory);
    path += name;
    return path;
}

// D followed by the piece number ("%s%d").
std::string piecePath(std::string_view directory, long long piece) {
    return storePath(directory, std::to_string(piece));
}

// Makes the description piece "0", if any, the pending description: copied, then removed
// from the store whatever becomes of the decode.
void takeDescriptionPiece(const std::string& directory) {
    std::string path = storePath(directory, descriptionPieceName);
    InputStream* piece = openStoreInput(path.c_str());
    if (piece == nullptr)
        return;
    std::FILE* description = startDescriptionOnDisk();
    if (description != nullptr) {
        char line[uuLineSize];
        while (readInputLine(piece, line, sizeof line) != nullptr)
            std::fputs(line, description);
        endDescription(description);
    }
    closeInputStream(piece);
    std::remove(path.c_str());
}

// Opens the output named on a "begin" line; false without a name or a file (reported).
bool openOutputAt(UuRun& run, const char* line) {
    std::string name = uuBeginName(line);
    if (name.empty())
        return false;
    run.output = createOutputFile(name.c_str(), contentTypeFor(name.c_str()), binaryOutputFlag);
    return run.output != nullptr;
}

// Keeps a short data line until "end" shows whether it was the last one.
void holdLine(UuRun& run, const char* line, std::size_t length) {
    std::size_t kept = length < heldLineSize - 1 ? length : heldLineSize - 1;
    std::memcpy(run.heldLine, line, kept);
    run.heldLine[kept] = '\0';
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

// One line (length characters) of a piece through the state machine.
LineOutcome feedLine(UuRun& run, const char* line, std::size_t length) {
    switch (run.state) {
    case UuDecodeState::seekBegin:
        if (std::strcmp(line, binHexMarker) == 0) {
            run.state = UuDecodeState::binHex;
            return LineOutcome::handOver;
        }
        if (isYencBegin(line)) {
            run.state = UuDecodeState::yenc;
            return LineOutcome::yencPiece;
        }
        if (beginsWith(line, "begin ")) {
            if (!openOutputAt(run, line))
                return LineOutcome::failed;
            run.state = UuDecodeState::inData;
        }
        return LineOutcome::next;
    case UuDecodeState::seekData:
        if (run.output == nullptr)
            return LineOutcome::next;  // no file was begun: data has nowhere to go
        if (beginsWith(line, "BEGIN")) {
            run.state = UuDecodeState::inData;  // a cut mark; the data follows it
            return LineOutcome::next;
        }
        if (line[0] != fullLineStart(run.alphabet) || length != run.lineLength ||
            (run.alphabet == UuAlphabet::xx && !fitsAlphabet(line, length, UuAlphabet::xx))) {
            // A piece may open with the file's short last line: hold it in case "end" follows.
            if (run.lineLength != 0 && length <= run.lineLength && isShortDataLine(line, length, run.alphabet)) {
                holdLine(run, line, length);
                run.state = UuDecodeState::afterShortLine;
            }
            return LineOutcome::next;
        }
        run.state = UuDecodeState::inData;
        [[fallthrough]];  // a full data line resumes the data and is decoded
    case UuDecodeState::inData:
        if (run.lineLength == 0) {
            run.lineLength = length;
            bool xx = fitsAlphabet(line, length, UuAlphabet::xx) && !fitsAlphabet(line, length, UuAlphabet::uu);
            run.alphabet = xx ? UuAlphabet::xx : UuAlphabet::uu;
            if (provenanceWanted)
                currentPart.encoding = xx ? "xxencode" : "uuencode";
        }
        if (line[0] == fullLineStart(run.alphabet) && length == run.lineLength) {
            emitLine(run, line, length);
        } else if (length > run.lineLength) {
            run.state = UuDecodeState::seekData;
        } else {
            holdLine(run, line, length);
            run.state =
                startsZeroLength(line[0], run.alphabet) ? UuDecodeState::expectEnd : UuDecodeState::afterShortLine;
        }
        return LineOutcome::next;
    case UuDecodeState::afterShortLine:
        if (startsZeroLength(line[0], run.alphabet)) {
            run.state = UuDecodeState::expectEnd;
            return LineOutcome::next;
        }
        // Not the end after all: the line may be data again (seekData never comes back here).
        run.state = UuDecodeState::seekData;
        return feedLine(run, line, length);
    case UuDecodeState::expectEnd:
        if (beginsWith(line, "end") && isScanSpace(line[3]))
            return LineOutcome::finished;
        run.state = UuDecodeState::seekData;
        return feedLine(run, line, length);
    case UuDecodeState::yenc:
        return isYencBegin(line) ? LineOutcome::yencPiece : LineOutcome::next;
    default:
        panic("unknown uudecode state");
    }
}

// Gives the rest of an open piece to the BinHex file; closing the reader closes the piece.
void handPieceToBinHex(UuRun& run, InputStream* piece) {
    BodyReader* reader = createBodyReader(piece);
    binHexHook(run.binHex, reader);
    closeBodyReader(reader);
}

// Removes the decoded file's pieces and count file, then the mark that the decode
// was under way; the directory goes when the caller lets go of it.
void clearStore(const std::string& directory, int total) {
    faultPoint("decoded");
    removePieces(directory, total);
    removeMark(directory, decodingMarkName);
}

// Ends a decode that stopped early: the pieces stay for a later try, unmarked.
int stopDecode(const std::string& directory) {
    removeMark(directory, decodingMarkName);
    return 1;
}

}  // namespace

// The state of a file decoded as its lines arrive; finished once "end" was met.
struct UuStream {
    UuRun run;
    bool finished = false;
};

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

UuStream* startUuStream(std::FILE* output) {
    auto* stream = new UuStream;
    stream->run.output = output;
    stream->run.state = UuDecodeState::inData;
    return stream;
}

bool feedUuStream(UuStream* stream, const char* line, std::size_t length) {
    // From inData on the machine only decodes, holds, or finishes at "end".
    if (!stream->finished && feedLine(stream->run, line, length) == LineOutcome::finished) {
        emitLine(stream->run, stream->run.heldLine, std::strlen(stream->run.heldLine));
        stream->finished = true;
    }
    return stream->finished;
}

std::size_t uuFullLineLength(const UuStream* stream) {
    return stream->finished || stream->run.state != UuDecodeState::inData ? 0 : stream->run.lineLength;
}

std::size_t feedUuFullLines(UuStream* stream, const char* bytes, std::size_t length) {
    UuRun& run = stream->run;
    const std::size_t lineLength = uuFullLineLength(stream);
    if (lineLength == 0)
        return 0;
    const char start = fullLineStart(run.alphabet);
    auto isFull = [&](const char* line) {
        return line[0] == start && line[lineLength - 1] == '\n' && plainLineBytes(line + 1, lineLength - 2);
    };
    if (length < 2 * lineLength || !isFull(bytes))
        return 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (vectorUu && lineLength == commonLineLength && run.alphabet == UuAlphabet::uu)
        return decodeCommonLines(run, bytes, length);
#endif
    std::size_t taken = 0;
    // The line after each one taken is known to be full: its first byte proves that
    // no delimiter line follows the newline, and it is the next to be taken.
    while (length - taken >= 2 * lineLength && isFull(bytes + taken + lineLength)) {
        emitLine(run, bytes + taken, lineLength);
        taken += lineLength;
    }
    return taken;
}

bool useVectorUu(bool enabled) {
    vectorUu = enabled && processorHasAvx2();
    return vectorUu;
}

void endUuStream(UuStream* stream) {
    std::fwrite(stream->run.stage, 1, stream->run.staged, stream->run.output);
    delete stream;
}

const char* contentTypeFor(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot != nullptr) {
        for (const TypeByExtension& entry : typesByExtension) {
            if (compareNoCase(dot, entry.extension) == 0)
                return entry.contentType;
        }
    }
    return "application/octet-stream";
}

void decodeUuLine(const char* line, std::FILE* out) {
    unsigned char bytes[maxGroups * 3];
    std::fwrite(bytes, 1, decodeGroups(line, std::strlen(line), bytes, UuAlphabet::uu), out);
}

bool isFullXxLine(const char* line) {
    return line[0] == 'h' && std::strlen(line) == 62 && fitsAlphabet(line, 62, UuAlphabet::xx);
}

int decodeUuParts(const char* directory, int total) {
    std::string store(directory);
    // Marked first: a run killed from here on left a decode, not a collection.
    setMark(store, decodingMarkName);
    takeDescriptionPiece(store);
    UuRun run;
    char line[uuLineSize];
    for (int piece = 1; piece <= total; ++piece) {
        std::string path = piecePath(store, piece);
        InputStream* in = openStoreInput(path.c_str());
        if (in == nullptr) {
            reportFileError(path.c_str());
            closeOutput(run);
            finishYencJoin(run.yenc);
            dropDescription();
            return stopDecode(store);
        }
        LineOutcome outcome = run.state == UuDecodeState::binHex ? LineOutcome::handOver : LineOutcome::next;
        while (outcome == LineOutcome::next && readInputLine(in, line, sizeof line) != nullptr)
            outcome = feedLine(run, line, std::strlen(line));
        switch (outcome) {
        case LineOutcome::next:
            // The end of a piece interrupts the data; a wait for "end" goes on.
            if (run.state == UuDecodeState::seekBegin || run.state == UuDecodeState::inData)
                run.state = UuDecodeState::seekData;
            closeInputStream(in);
            break;
        case LineOutcome::handOver:
            handPieceToBinHex(run, in);
            break;
        case LineOutcome::yencPiece: {
            // The piece's data comes through a reader over the rest of it.
            BodyReader* reader = createBodyReader(in);
            bool joined = joinYencPiece(reader, line, piece, run.yenc);
            closeBodyReader(reader);
            if (!joined)
                return 1;
            break;
        }
        case LineOutcome::finished:
            // At "end": the held line was the last; later pieces are not read.
            closeInputStream(in);
            emitLine(run, run.heldLine, std::strlen(run.heldLine));
            closeOutput(run);
            clearStore(store, total);
            return 0;
        case LineOutcome::failed:
            closeInputStream(in);
            return stopDecode(store);
        }
        if (piece == total)
            break;  // total may be the largest int
    }
    closeOutput(run);
    finishYencJoin(run.yenc);
    clearStore(store, total);
    return 0;
}

}  // namespace vexfold
