// joinPieces - the stored pieces of a split file joined into the file
//
// joinStoredPieces makes the description piece "0" the pending description, then
// feeds the lines of pieces 1..total, in order, to one state machine (seekBegin,
// noFile, uuData, binHex, yenc): the "begin" line of the first piece opens the
// output (content type from the name's extension) and the lines after it go to a
// UuStream, which drops the text between the data of two pieces (headers,
// signatures, cut marks); a wait for "end" goes on into the next piece. The "DONE"
// mark is made before anything else and removed only once the store is cleared,
// after the output is closed, so a run killed in between leaves a decode that a
// later run finishes from the pieces. When decoding stops early, every numbered
// piece stays, without the mark. From the BinHex marker line on, the rest of the
// piece and each later piece go whole to one BinHexFile, which finds its data lines
// itself. Pieces of a yEnc file (piece 1 begins with "=ybegin") go from each
// "=ybegin" line to joinYencPiece.
//
// QUIRKS: when the first piece holds no "begin" line, no later line is looked at,
// a "begin" line or a "BEGIN" marker included.
#include "plaintext/joinPieces.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/report.h"
#include "base/text.h"
#include "decode/uu.h"
#include "files/collection.h"
#include "files/outputFile.h"
#include "files/partialStore.h"
#include "files/pendingDescription.h"
#include "files/storeNames.h"
#include "plaintext/binHexFile.h"
#include "plaintext/common.h"
#include "plaintext/uuFile.h"
#include "plaintext/yencFile.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"

namespace vexfold {

namespace {

// What the lines of the pieces are read for.
enum class JoinState : std::uint8_t {
    seekBegin,  // the first piece, up to its "begin", "=ybegin" or BinHex marker line
    noFile,     // the first piece ended without one: nothing more is read
    uuData,     // uuencoded or xxencoded data, through the UuStream
    binHex,     // every piece goes whole to the BinHex file
    yenc,       // each "=ybegin" line begins a piece of the yEnc file
};

// What the reading loop does after one line went through the state machine.
enum class LineOutcome { next, handOver, yencPiece, finished, failed };

// The working state of one joinStoredPieces call.
struct JoinRun {
    JoinState state = JoinState::seekBegin;
    std::FILE* output = nullptr;  // the uuencoded file's
    UuStream* uu = nullptr;
    YencJoin yenc;
    BinHexFile binHex;
};

// Writes out what is decoded and closes the output, if one is open; ends a BinHex file.
void closeOutput(JoinRun& run) {
    if (run.state == JoinState::binHex)
        finishBinHexFile(run.binHex);
    if (run.output == nullptr)
        return;
    endUuStream(run.uu);
    run.uu = nullptr;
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
        char line[textLineSize];
        while (readInputLine(piece, line, sizeof line) != nullptr)
            std::fputs(line, description);
        endDescription(description);
    }
    closeInputStream(piece);
    std::remove(path.c_str());
}

// Opens the output named on a "begin" line; false without a name or a file (reported).
bool openOutputAt(JoinRun& run, const char* line) {
    std::string name = uuBeginName(line);
    if (name.empty())
        return false;
    run.output = createOutputFile(name.c_str(), contentTypeFor(name.c_str()), binaryOutputFlag);
    if (run.output == nullptr)
        return false;
    run.uu = startUuStream(run.output);
    return true;
}

// One line (length characters) of a piece through the state machine.
LineOutcome feedLine(JoinRun& run, const char* line, std::size_t length) {
    switch (run.state) {
    case JoinState::seekBegin:
        if (std::strcmp(line, binHexMarker) == 0) {
            run.state = JoinState::binHex;
            return LineOutcome::handOver;
        }
        if (isYencBegin(line)) {
            run.state = JoinState::yenc;
            return LineOutcome::yencPiece;
        }
        if (beginsWith(line, "begin ")) {
            if (!openOutputAt(run, line))
                return LineOutcome::failed;
            run.state = JoinState::uuData;
        }
        return LineOutcome::next;
    case JoinState::noFile:
        return LineOutcome::next;  // no file was begun: data has nowhere to go
    case JoinState::uuData:
        return feedUuStream(run.uu, line, length) ? LineOutcome::finished : LineOutcome::next;
    case JoinState::yenc:
        return isYencBegin(line) ? LineOutcome::yencPiece : LineOutcome::next;
    case JoinState::binHex:
        break;
    }
    panic("unknown piece joining state");
}

// Gives the rest of an open piece to the BinHex file; closing the reader closes the piece.
void handPieceToBinHex(JoinRun& run, InputStream* piece) {
    BodyReader* reader = createBodyReader(piece);
    binHexHook(run.binHex, reader);
    closeBodyReader(reader);
}

// Removes the decoded file's pieces and count file, then the mark that the decode
// was under way, once the file is durable; the directory goes when the caller lets
// go of it.
void clearStore(const std::string& directory, int total) {
    faultPoint("decoded");
    if (!syncBeforeClearing(".", lastOutputName != nullptr ? lastOutputName : "."))
        return;
    removePieces(directory, total);
    removeMark(directory, decodingMarkName);
}

// Ends a decode that stopped early: the pieces stay for a later try, unmarked.
int stopDecode(const std::string& directory) {
    removeMark(directory, decodingMarkName);
    return 1;
}

}  // namespace

int joinStoredPieces(const char* directory, int total) {
    std::string store(directory);
    // Marked first: a run killed from here on left a decode, not a collection.
    setMark(store, decodingMarkName);
    takeDescriptionPiece(store);
    JoinRun run;
    char line[textLineSize];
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
        LineOutcome outcome = run.state == JoinState::binHex ? LineOutcome::handOver : LineOutcome::next;
        while (outcome == LineOutcome::next && readInputLine(in, line, sizeof line) != nullptr)
            outcome = feedLine(run, line, std::strlen(line));
        switch (outcome) {
        case LineOutcome::next:
            // The end of a piece interrupts the data; a wait for "end" goes on.
            if (run.state == JoinState::seekBegin)
                run.state = JoinState::noFile;
            else if (run.state == JoinState::uuData)
                interruptUuStream(run.uu);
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
