// uuDecode - decoding the stored pieces of a uuencoded file, and type guessing
//
// decodeUuParts copies the description piece "0" to "tempdesc.txt", then feeds the
// lines of pieces 1..total, in order, to one state machine: the "begin" line of the
// first piece opens the output (content type from the name's extension), full data
// lines are decoded at once, a short line is held until "end" proves it the last,
// and text between the data of two pieces (headers, signatures, cut marks) is
// dropped. The "DONE" mark is made before anything else and removed only once the
// store is cleared, after the output is closed, so a run killed in between leaves
// a decode that a later run finishes from the pieces. The description piece goes
// into "tempdesc.txt" as the decode begins. When decoding stops early, every
// numbered piece stays, without the mark. From the BinHex marker line on, the rest
// of the piece and each later piece go whole to one BinHexFile, which finds its
// data lines itself.
//
// No data is lost at the seams: a line that ends a held short line's wait without
// being "end" is looked at again for data, a wait for "end" goes on into the next
// piece, and a piece that opens with the file's short last line holds it.
//
// QUIRKS: with no output open (no "begin" line in the first piece) seekData ignores
// every line, a "BEGIN" marker included. A held line longer than 63 characters keeps
// its first 63. Characters missing from a line that promises more bytes than it
// holds count as 0.
#include "uu/uuDecode.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/memory.h"
#include "base/report.h"
#include "files/outputFile.h"
#include "files/collection.h"
#include "files/partialStore.h"
#include "files/storeNames.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"
#include "uu/binHexFile.h"
#include "uu/scanner.h"
#include "uu/yenc.h"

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

// What the reading loop does after one line went through the state machine.
enum class LineOutcome { next, handOver, yencPiece, finished, failed };

// The working state of one decodeUuParts call. Decoded bytes gather in stage and
// reach the output a block at a time.
struct UuRun {
    UuDecodeState state = UuDecodeState::seekBegin;
    std::FILE* output = nullptr;
    YencJoin yenc;
    std::size_t lineLength = 0;  // a full data line, newline included; 0 until known
    char heldLine[heldLineSize] = {};
    std::size_t staged = 0;
    unsigned char stage[outputStageSize];
    BinHexFile binHex;  // from the marker on, every piece goes here whole
};

// The 6-bit value of a uuencoded character, (code - 32) mod 64: ' ' and '`' are 0.
constexpr unsigned sixBits(char c) { return (static_cast<unsigned char>(c) - 32u) & 63u; }

// Decodes line into bytes (room for 63) and returns the byte count its first character gives.
// length is strlen(line).
std::size_t decodeGroups(const char* line, std::size_t length, unsigned char* bytes) {
    if (length == 0)
        return 0;
    unsigned count = sixBits(line[0]);
    std::size_t groups = (count + 2) / 3;
    // Whole groups are decoded; characters past the end of a damaged line count as 0.
    const char* text = line + 1;
    char padded[maxGroups * 4];
    if (std::size_t present = length - 1; present < groups * 4) {
        std::memcpy(padded, text, present);
        std::memset(padded + present, '`', groups * 4 - present);
        text = padded;
    }
    for (std::size_t g = 0; g < groups; ++g) {
        unsigned p = sixBits(text[4 * g]), q = sixBits(text[4 * g + 1]);
        unsigned r = sixBits(text[4 * g + 2]), s = sixBits(text[4 * g + 3]);
        bytes[3 * g] = static_cast<unsigned char>(p << 2 | q >> 4);
        bytes[3 * g + 1] = static_cast<unsigned char>(q << 4 | r >> 2);
        bytes[3 * g + 2] = static_cast<unsigned char>(r << 6 | s);
    }
    return count;
}

// Decodes a data line (length is strlen(line)) into the output's stage, writing
// the stage out when full.
void emitLine(UuRun& run, const char* line, std::size_t length) {
    if (run.staged > outputStageSize - maxGroups * 3) {
        std::fwrite(run.stage, 1, run.staged, run.output);
        run.staged = 0;
    }
    run.staged += decodeGroups(line, length, run.stage + run.staged);
}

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

// True for the first character of a zero-length data line (a space or a grave accent).
constexpr bool startsZeroLength(char c) { return c == ' ' || c == '`'; }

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

// Moves the description piece "0", if any, to "tempdesc.txt": copied, then removed
// from the store whatever becomes of the decode.
void takeDescriptionPiece(const std::string& directory) {
    std::string path = storePath(directory, descriptionPieceName);
    InputStream* piece = openStoreInput(path.c_str());
    if (piece == nullptr)
        return;
    std::FILE* description = openTextForWriting(pendingDescriptionName);
    if (description != nullptr) {
        char line[uuLineSize];
        while (readInputLine(piece, line, sizeof line) != nullptr)
            std::fputs(line, description);
        std::fclose(description);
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

// True for a well-formed data line shorter than a full one: its count character
// promises 1 to 44 bytes, and exactly their groups (and at most one check
// character) follow in the uuencoded alphabet.
bool isShortDataLine(const char* line, std::size_t length) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    unsigned count = sixBits(line[0]);
    if (length == 0 || line[0] < ' ' || line[0] > '`' || count == 0 || count >= 45)
        return false;
    std::size_t characters = (count + 2) / 3 * 4;
    if (length - 1 != characters && length - 1 != characters + 1)
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        if (line[i] < ' ' || line[i] > '`')
            return false;
    }
    return true;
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
        if (line[0] != 'M' || length != run.lineLength) {
            // A piece may open with the file's short last line: hold it in case "end" follows.
            if (run.lineLength != 0 && length <= run.lineLength && isShortDataLine(line, length)) {
                holdLine(run, line, length);
                run.state = UuDecodeState::afterShortLine;
            }
            return LineOutcome::next;
        }
        run.state = UuDecodeState::inData;
        [[fallthrough]];  // a full data line resumes the data and is decoded
    case UuDecodeState::inData:
        if (run.lineLength == 0)
            run.lineLength = length;
        if (line[0] == 'M' && length == run.lineLength) {
            emitLine(run, line, length);
        } else if (length > run.lineLength) {
            run.state = UuDecodeState::seekData;
        } else {
            holdLine(run, line, length);
            run.state = startsZeroLength(line[0]) ? UuDecodeState::expectEnd : UuDecodeState::afterShortLine;
        }
        return LineOutcome::next;
    case UuDecodeState::afterShortLine:
        if (startsZeroLength(line[0])) {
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
    std::fwrite(bytes, 1, decodeGroups(line, std::strlen(line), bytes), out);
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
            std::remove(pendingDescriptionName);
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
