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
// later run finishes from the pieces. The description piece becomes the pending
// description as the decode begins and goes with the other pieces. When decoding
// stops early, or an output is not written (a piece that cannot be read, a name that
// is taken, a write that fails), no file gets its name and every piece stays, the
// description's too. After a write that failed the mark stays as well: the next run
// that holds the collection (the same inputs again, or another piece) decodes the
// file once its inputs are all in. From the BinHex marker line on, the rest of the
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
    // bodiesNotWritten with and without taken names as the decode began.
    long notWrittenBefore = 0;
    long failedBefore = 0;
};

// Writes out what is decoded and closes the outputs that are open; ends a BinHex file.
void closeOutputs(JoinRun& run) {
    if (run.state == JoinState::binHex)
        finishBinHexFile(run.binHex);
    finishYencJoin(run.yenc);
    if (run.output == nullptr)
        return;
    endUuStream(run.uu);
    run.uu = nullptr;
    closeOutputFile(run.output);
    run.output = nullptr;
}

// Drops the outputs that are open unnamed: what they hold cannot be completed.
void dropOutputs(JoinRun& run) {
    if (run.uu != nullptr)
        endUuStream(run.uu);
    run.uu = nullptr;
    for (std::FILE** output : {&run.output, &run.yenc.output, &run.binHex.output}) {
        if (*output != nullptr)
            dropOutputFile(*output);
        *output = nullptr;
    }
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

// Makes a copy of the description piece "0", if any, the pending description.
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
        if (isBinHexMarker(line)) {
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

// Removes the decoded file's pieces, description and count file, then the mark
// that the decode was under way, once the file is written (and so durable); the
// directory goes when the caller lets go of it.
void clearStore(const std::string& directory, int total) {
    faultPoint("decoded");
    std::remove(storePath(directory, descriptionPieceName).c_str());
    removePieces(directory, total);
    removeMark(directory, decodingMarkName);
}

// Ends a decode that failed: nothing gets a name, and the pieces stay. After a write
// that failed (a full disk) the mark stays too, as after a killed run, so that the
// next run that holds the collection takes in all of its inputs before it decodes
// the file once; otherwise (a name taken) the next piece stored decodes it at once.
int stopDecode(JoinRun& run, const std::string& directory) {
    bool writeFailed = bodiesNotWritten(false) != run.failedBefore;
    dropOutputs(run);
    dropDescription();
    if (!writeFailed)
        removeMark(directory, decodingMarkName);
    return 1;
}

// Closes the outputs of a decode that went through its pieces, and clears the store
// only when every output was written.
int endDecode(JoinRun& run, const std::string& directory, int total) {
    closeOutputs(run);
    if (bodiesNotWritten(true) != run.notWrittenBefore)
        return stopDecode(run, directory);
    clearStore(directory, total);
    return 0;
}

}  // namespace

int joinStoredPieces(const char* directory, int total) {
    std::string store(directory);
    // Marked first: a run killed from here on left a decode, not a collection.
    setMark(store, decodingMarkName);
    // The file must be durable before its pieces go.
    DurableOutputs durable;
    JoinRun run;
    run.notWrittenBefore = bodiesNotWritten(true);
    run.failedBefore = bodiesNotWritten(false);
    takeDescriptionPiece(store);
    char line[textLineSize];
    for (int piece = 1; piece <= total; ++piece) {
        std::string path = piecePath(store, piece);
        InputStream* in = openStoreInput(path.c_str());
        if (in == nullptr) {
            reportFileError(path.c_str());
            return stopDecode(run, store);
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
                return stopDecode(run, store);
            break;
        }
        case LineOutcome::finished:
            // At "end": the held line was the last; later pieces are not read.
            closeInputStream(in);
            return endDecode(run, store, total);
        case LineOutcome::failed:
            closeInputStream(in);
            return stopDecode(run, store);
        }
        if (piece == total)
            break;  // total may be the largest int
    }
    return endDecode(run, store, total);
}

}  // namespace vexfold
