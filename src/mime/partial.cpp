// partial - message/partial fragments kept in the store and reassembled across runs
//
// Fragment n of an id goes to file "<n>" of the id's store directory and a total,
// whenever a fragment names one, to "CT". Fragment 1 starts with the header of the
// message to be rebuilt (RFC 2046 5.2.2.1): the enclosing header less its Content-
// and Message-ID fields, then those fields alone of the inner header. Once files 1
// to total are all present they are joined into "FULL"; when that is complete on
// disk the fragments and "CT" go, "FULL" is read as a new message through a fresh
// BodyReader, and then it goes too (the directory with the last hold on it).
//
// Everything runs holding the id's directory. Bodies are copied as bytes, never as
// C strings, so a NUL byte in a fragment survives. Store files are written under a
// temporary name and renamed into place (createStoreFile, commitStoreFile) and read
// through openStoreInput; a write that fails is reported with the file's path and
// never leaves a short fragment behind. Prints "Saving part N [of T ]ID" through
// announce, the id shown safely.
#include "mime/partial.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory.h"
#include "base/report.h"
#include "files/outputFile.h"
#include "files/partialStore.h"
#include "mime/dispatch.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"

namespace vexfold {

namespace {

// Lines of the inner header are handled in pieces of at most lineSize - 1 bytes.
constexpr std::size_t lineSize = 1024;

// True for the bytes that open a continuation line of a header field.
bool isFoldSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// True when text starts a field that the rebuilt header takes from the inner header.
bool isContentField(const char* text) {
    return compareNoCaseN(text, "content-", 8) == 0 || compareNoCaseN(text, "message-id:", 11) == 0;
}

// Writes the enclosing header block less its Content- and Message-ID fields (with
// their continuation lines) and less the newline that opens the block.
void writeEnclosingHeader(std::FILE* out, const char* block) {
    // Every kept run is written; the first byte written, a newline, is left out.
    bool leadingNewline = true;
    auto writeRun = [&](const char* from, const char* to) {
        if (leadingNewline && from < to) {
            ++from;
            leadingNewline = false;
        }
        std::fwrite(from, 1, static_cast<std::size_t>(to - from), out);
    };
    const char* runStart = block;
    const char* p = block;
    while ((p = std::strchr(p, '\n')) != nullptr) {
        if (!isContentField(p + 1)) {
            ++p;
            continue;
        }
        writeRun(runStart, p);
        // Skip to the newline that ends the field: the next one not followed by a fold.
        const char* end = p + 1;
        while ((end = std::strchr(end, '\n')) != nullptr && isFoldSpace(end[1]))
            ++end;
        if (end == nullptr) {
            runStart = p + std::strlen(p);
            break;
        }
        runStart = p = end;
    }
    writeRun(runStart, runStart + std::strlen(runStart));
}

// Copies the Content- and Message-ID fields of the inner header (continuations
// included), then the empty line that ends it. Every piece of a long line shares
// the decision taken on its first piece.
void writeInnerHeader(std::FILE* out, BodyReader* reader) {
    char line[lineSize];
    bool keep = false;
    bool lineStart = true;
    std::int32_t length;
    while ((length = readBodyBytes(line, sizeof line, reader)) != 0) {
        if (lineStart) {
            if (length == 1 && line[0] == '\n') {
                std::fputc('\n', out);
                return;
            }
            if (isContentField(line))
                keep = true;
            else if (!isFoldSpace(line[0]))
                keep = false;
        }
        if (keep)
            std::fwrite(line, 1, static_cast<std::size_t>(length), out);
        lineStart = line[length - 1] == '\n';
    }
}

// Copies the rest of the current part to out unchanged.
void copyRestOfPart(BodyReader* reader, std::FILE* out) {
    for (;;) {
        std::size_t run = plainRunLength(reader);
        std::fwrite(reader->cursor, 1, run, out);
        takePlainRun(reader, run);
        int c = readChar(reader);
        if (c == -1)
            return;
        std::fputc(c, out);
    }
}

// Reads and drops the rest of a fragment that is not stored; always 1.
int dropFragment(BodyReader* reader) {
    skipToEnd(reader);
    return 1;
}

// Ids whose directory held a complete message, or a joined one, left by a run that
// was killed: their reassembly waits for the end of this run, so that every fragment
// of the same inputs given again is taken in before the message is unpacked once.
std::vector<std::string> heldOverIds;

// True when id's reassembly waits for the end of the run.
bool isHeldOver(const char* id) {
    return std::find(heldOverIds.begin(), heldOverIds.end(), id) != heldOverIds.end();
}

// Copies store file path to out as the text-mode input layer delivers it; false
// when the file cannot be opened.
bool appendStoreFile(std::FILE* out, const char* path) {
    InputStream* in = openStoreInput(path);
    if (in == nullptr)
        return false;
    // Static: one join runs at a time, and it ends before the joined message is read.
    static char block[inputBlockSize];
    std::size_t count;
    while ((count = readInputBlock(in, block, sizeof block)) > 0)
        std::fwrite(block, 1, count, out);
    closeInputStream(in);
    return true;
}

// Joins fragment files 1 to total into "FULL"; once it is complete on disk, the
// fragments and the count file go. False after reporting a file that cannot be
// created, opened or written; the fragments then stay.
bool joinFragments(const std::string& directory, int total) {
    StoreFile full;
    if (!createStoreFile(directory, "FULL", full)) {
        reportFileError((directory + "FULL").c_str());
        return false;
    }
    for (std::int64_t n = 1; n <= total; ++n) {
        std::string fragmentPath = directory + std::to_string(n);
        if (!appendStoreFile(full.file, fragmentPath.c_str())) {
            reportFileError(fragmentPath.c_str());
            discardStoreFile(full);
            return false;
        }
    }
    if (!commitStoreFile(full)) {
        reportFileError(full.path.c_str());
        return false;
    }
    faultPoint("joined");
    for (std::int64_t n = 1; n <= total; ++n) {
        std::remove((directory + std::to_string(n)).c_str());
        faultPoint("clearing");
    }
    std::remove((directory + "CT").c_str());
    return true;
}

// Reads the joined message in directory as a message of its own, then removes it.
// A fragment of the same id met inside starts a collection of its own, which stays.
// 1 when "FULL" cannot be opened.
int unpackJoined(const std::string& directory, bool extractText) {
    std::string fullPath = directory + "FULL";
    InputStream* in = openStoreInput(fullPath.c_str());
    if (in == nullptr) {
        reportFileError(fullPath.c_str());
        return 1;
    }
    faultPoint("unpacking");
    BodyReader* joined = createBodyReader(in);
    processMessage(joined, "text/plain", false, extractText);
    closeBodyReader(joined);
    faultPoint("unpacked");
    std::remove(fullPath.c_str());
    return 0;
}

// Joins and unpacks a message whose fragments 1 to total are all stored.
int reassemble(const std::string& directory, int total, bool extractText) {
    if (!joinFragments(directory, total))
        return 1;
    return unpackJoined(directory, extractText);
}

// Stores the fragment in the held directory and reassembles its message when it is
// the last one missing; the steps after the id's directory has been found.
int storeFragment(BodyReader* reader, const StoreHold& hold, const char* headerBlock, ParameterList parameters,
                  bool extractText) {
    const std::string& directory = hold.directory;
    const char* numberText = findParameter(parameters, "number");
    if (numberText == nullptr) {
        printWarning("partial message doesn't have number parameter");
        return dropFragment(reader);
    }
    int number = decimalValue(numberText);

    int total;
    if (const char* totalText = findParameter(parameters, "total"); totalText != nullptr) {
        total = decimalValue(totalText);
        if (total <= 0) {
            printWarning("partial message has invalid number of parts");
            return dropFragment(reader);
        }
        if (!writeCountFile(directory, total)) {
            reportFileError((directory + "CT").c_str());
            return dropFragment(reader);
        }
    } else {
        total = readCountFile((directory + "CT").c_str());
    }
    // A count file written just above stays even when the number is refused.
    if (number <= 0 || (total != 0 && number > total)) {
        printWarning("partial message has invalid number");
        return dropFragment(reader);
    }

    // A joined file found on taking the directory, or a message already complete
    // before this fragment, is what a killed run left: finish it at the end of the run.
    std::string id(findParameter(parameters, "id"));
    if (!isHeldOver(id.c_str()) && ((hold.outermost && storeFileExists((directory + "FULL").c_str())) ||
                                    (total != 0 && allPiecesStored(directory, total))))
        heldOverIds.push_back(id);

    reportStoredPiece(number, total, id.c_str());

    StoreFile fragment;
    if (!createStoreFile(directory, std::to_string(number), fragment)) {
        reportFileError(fragment.path.c_str());
        return dropFragment(reader);
    }
    // Bodies arrive a line at a time: write them out in large blocks. One buffer
    // serves every fragment, as each file is closed before anything else is stored.
    static char outputBuffer[64 * 1024];
    std::setvbuf(fragment.file, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (number == 1) {
        writeEnclosingHeader(fragment.file, headerBlock);
        writeInnerHeader(fragment.file, reader);
    }
    copyRestOfPart(reader, fragment.file);
    if (!commitStoreFile(fragment)) {
        // A short copy never passes for the fragment in a later join.
        reportFileError(fragment.path.c_str());
        return 1;
    }

    if (total == 0 || isHeldOver(id.c_str()) || !allPiecesStored(directory, total))
        return 0;
    return reassemble(directory, total, extractText);
}

}  // namespace

int processPartial(BodyReader* reader, const char* headerBlock, ParameterList parameters, bool extractText) {
    const char* id = findParameter(parameters, "id");
    if (id == nullptr) {
        printWarning("partial message has no id parameter");
        return dropFragment(reader);
    }
    StoreHold hold;
    if (!holdStoreDirectory(id, hold))
        return dropFragment(reader);
    return storeFragment(reader, hold, headerBlock, parameters, extractText);
}

void finishHeldOverMessages(bool extractText) {
    // Each id once: a message unpacked here may hold fragments that are held over too.
    std::vector<std::string> finished;
    while (!heldOverIds.empty()) {
        std::string id = heldOverIds.front();
        heldOverIds.erase(heldOverIds.begin());
        if (std::find(finished.begin(), finished.end(), id) != finished.end())
            continue;
        finished.push_back(id);
        StoreHold hold;
        if (!holdStoreDirectory(id.c_str(), hold))
            continue;
        int total = readCountFile((hold.directory + "CT").c_str());
        if (total != 0 && allPiecesStored(hold.directory, total))
            reassemble(hold.directory, total, extractText);
        else if (storeFileExists((hold.directory + "FULL").c_str()))
            unpackJoined(hold.directory, extractText);
    }
}

}  // namespace vexfold
