// partial - message/partial fragments kept in the store and reassembled across runs
//
// Fragment n of an id goes to piece "<n>" of the id's collection in the store and a
// total, whenever a fragment names a new one, to its count file. Fragment 1 starts with the header of the
// message to be rebuilt (RFC 2046 5.2.2.1): the enclosing header less its Content-
// and Message-ID fields, then those fields alone of the inner header. Once files 1
// to total are all present they are joined into "FULL"; when that is complete on
// disk the fragments and "CT" go, "FULL" is read as a new message through a fresh
// BodyReader, and then it goes too (the directory with the last hold on it). When a
// file of that message was not written (a full disk), "FULL" stays: the run that
// next holds the collection finds it and unpacks it again.
//
// Storing, the completeness test and what a killed run left follow the collection
// protocol (files/collection); this file only says how fragments are stored and
// joined. Bodies are copied as bytes, never as C strings, so a NUL byte in a
// fragment survives; a write that fails is reported with the file's path and never
// leaves a short fragment behind. Prints "Saving part N [of T ]ID" through
// announce, the id shown safely.
#include "mime/partial.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "base/memory.h"
#include "base/report.h"
#include "files/collection.h"
#include "files/outputFile.h"
#include "files/partialStore.h"
#include "files/storeNames.h"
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
        std::span<const unsigned char> run = plainRun(reader);
        std::fwrite(run.data(), 1, run.size(), out);
        takePlainRun(reader, run.size());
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

// Reports path (errno set) as the reason a join failed, and leaves the mark of a
// failed finish: the next run that holds the message joins it once all its inputs
// are in. Always false.
bool joinFailed(const std::string& directory, const std::string& path) {
    reportFileError(path.c_str());
    setMark(directory, decodingMarkName);
    return false;
}

// Joins fragment files 1 to total into "FULL"; once it is durable, the fragments,
// the count file and a failed join's mark go. False after reporting a file that
// cannot be created, opened or written; the fragments then stay.
bool joinFragments(const std::string& directory, int total) {
    StoreFile full;
    if (!createStoreFile(directory, joinedFileName, full))
        return joinFailed(directory, full.path);
    for (std::int64_t n = 1; n <= total; ++n) {
        std::string fragmentPath = directory + std::to_string(n);
        if (!appendStoreFile(full.file, fragmentPath.c_str())) {
            int error = errno;
            discardStoreFile(full);
            errno = error;
            return joinFailed(directory, fragmentPath);
        }
    }
    if (!commitStoreFile(full))
        return joinFailed(directory, full.path);
    faultPoint("joined");
    if (!syncBeforeClearing(directory, joinedFileName))
        return false;
    removePieces(directory, total);
    removeMark(directory, decodingMarkName);
    return true;
}

// Reads the joined message in directory as a message of its own, then removes it.
// A fragment of the same id met inside starts a collection of its own, which stays.
// 1 when "FULL" cannot be opened, or stays because a file of it was not written.
int unpackJoined(const std::string& directory, bool extractText) {
    std::string fullPath = directory + joinedFileName;
    InputStream* in = openStoreInput(fullPath.c_str());
    if (in == nullptr) {
        reportFileError(fullPath.c_str());
        return 1;
    }
    faultPoint("unpacking");
    long failedBefore = bodiesNotWritten(false);
    {
        // What the message gives must be durable before the message goes.
        DurableOutputs durable;
        BodyReader* joined = createBodyReader(in);
        processMessage(joined, "text/plain", false, extractText, PartKind::joined);
        closeBodyReader(joined);
    }
    faultPoint("unpacked");
    if (bodiesNotWritten(false) != failedBefore)
        return 1;
    std::remove(fullPath.c_str());
    return 0;
}

// Stores the fragment in the held directory and reassembles its message when it is
// the last one missing; the steps after the id's directory has been found.
int storeFragment(BodyReader* reader, const Collection& message, const char* headerBlock, ParameterList parameters,
                  bool extractText) {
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
        if (!recordTotal(message, total))
            return dropFragment(reader);
    } else {
        total = recordedTotal(message);
    }
    // A count file written just above stays even when the number is refused.
    if (number <= 0 || (total != 0 && number > total)) {
        printWarning("partial message has invalid number");
        return dropFragment(reader);
    }

    checkCrashLeftovers(message, total);

    StoreFile fragment;
    if (!createPiece(message, number, fragment))
        return dropFragment(reader);
    // Bodies arrive a line at a time: write them out in large blocks. One buffer
    // serves every fragment, as each file is closed before anything else is stored.
    static char outputBuffer[64 * 1024];
    std::setvbuf(fragment.file, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (number == 1) {
        writeEnclosingHeader(fragment.file, headerBlock);
        writeInnerHeader(fragment.file, reader);
    }
    copyRestOfPart(reader, fragment.file);
    if (!commitPiece(message, number, fragment))
        return 1;
    reportStoredPiece(number, total, message.key.text.c_str());
    return finishIfComplete(message, total, extractText);
}

}  // namespace

int finishMessage(const std::string& directory, int total, bool extractText) {
    if (total != 0 && !joinFragments(directory, total))
        return 1;
    return unpackJoined(directory, extractText);
}

int processPartial(BodyReader* reader, const char* headerBlock, ParameterList parameters, bool extractText) {
    const char* id = findParameter(parameters, "id");
    if (id == nullptr) {
        printWarning("partial message has no id parameter");
        return dropFragment(reader);
    }
    Collection message;
    if (!openCollection({StoreKind::message, id}, finishMessage, message))
        return dropFragment(reader);
    return storeFragment(reader, message, headerBlock, parameters, extractText);
}

}  // namespace vexfold
