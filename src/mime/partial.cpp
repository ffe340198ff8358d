// partial - message/partial fragments kept in the store and reassembled across runs
//
// Fragment n of an id goes to file "<n>" of the id's store directory and a total,
// whenever a fragment names one, to "CT". Fragment 1 starts with the header of the
// message to be rebuilt (RFC 2046 5.2.2.1): the enclosing header less its Content-
// and Message-ID fields, then those fields alone of the inner header. Once files 1
// to total are all present they are joined into "FULL", which is read as a new
// message through a fresh BodyReader; then "FULL", "CT" and the directory go.
//
// Bodies are copied as bytes, never as C strings, so a NUL byte in a fragment
// survives. Store files are written through openTextForWriting and read through
// openStoreInput; a write that fails is reported with the file's path, and a
// fragment file that could not be written whole is removed rather than kept short.
// Prints "Saving part N [of T ]ID" through announce, the id shown safely.
#include "mime/partial.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/memory.h"
#include "driver/settings.h"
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

// Closes a store file written through openTextForWriting; false when a write or the
// close failed (errno tells why).
bool closeStoreFile(std::FILE* out) {
    bool failed = std::ferror(out) != 0;
    failed = std::fclose(out) != 0 || failed;
    return !failed;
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

// Joins fragment files 1 to total into "FULL", removing each one once it is safely
// copied; false after reporting a file that cannot be created, opened or written.
bool joinFragments(const std::string& directory, int total) {
    std::string fullPath = directory + "FULL";
    // A new file, not a truncated one: when this id is reassembled again inside the
    // re-read of its own joined message, the outer reader still reads the old file.
    std::remove(fullPath.c_str());
    std::FILE* full = openTextForWriting(fullPath.c_str());
    if (full == nullptr) {
        reportFileError(fullPath.c_str());
        return false;
    }
    for (std::int64_t n = 1; n <= total; ++n) {
        std::string fragmentPath = directory + std::to_string(n);
        if (!appendStoreFile(full, fragmentPath.c_str())) {
            reportFileError(fragmentPath.c_str());
            std::fclose(full);
            return false;
        }
        // The fragment goes only once its bytes have reached the joined file.
        if (std::fflush(full) != 0 || std::ferror(full) != 0) {
            reportFileError(fullPath.c_str());
            std::fclose(full);
            return false;
        }
        std::remove(fragmentPath.c_str());
    }
    if (!closeStoreFile(full)) {
        reportFileError(fullPath.c_str());
        return false;
    }
    return true;
}

// Reads the joined message in directory as a message of its own, then removes the
// joined file, the count file and the directory. 1 when "FULL" cannot be opened.
int reprocessJoined(std::string& directory, bool extractText) {
    std::string fullPath = directory + "FULL";
    InputStream* in = openStoreInput(fullPath.c_str());
    if (in == nullptr) {
        reportFileError(fullPath.c_str());
        return 1;
    }
    BodyReader* joined = createBodyReader(in);
    processMessage(joined, "text/plain", false, extractText);
    closeBodyReader(joined);

    std::remove(fullPath.c_str());
    std::remove((directory + "CT").c_str());
    removePartialDirectory(directory.data());
    return 0;
}

// Stores the fragment under directory and reassembles its message when it is the
// last one missing; the steps after the id's directory has been found.
int storeFragment(BodyReader* reader, std::string& directory, const char* headerBlock,
                  ParameterList parameters, bool extractText) {
    const char* numberText = findParameter(parameters, "number");
    if (numberText == nullptr) {
        printWarning("partial message doesn't have number parameter");
        return dropFragment(reader);
    }
    int number = decimalValue(numberText);

    std::string countPath = directory + "CT";
    int total;
    if (const char* totalText = findParameter(parameters, "total"); totalText != nullptr) {
        total = decimalValue(totalText);
        if (total <= 0) {
            printWarning("partial message has invalid number of parts");
            return dropFragment(reader);
        }
        if (!writeCountFile(countPath.c_str(), total)) {
            reportFileError(countPath.c_str());
            return dropFragment(reader);
        }
    } else {
        total = readCountFile(countPath.c_str());
    }
    // A count file written just above stays even when the number is refused.
    if (number <= 0 || (total != 0 && number > total)) {
        printWarning("partial message has invalid number");
        return dropFragment(reader);
    }

    std::string progress = "Saving part " + std::to_string(number) + ' ';
    if (total != 0)
        progress += "of " + std::to_string(total) + ' ';
    progress += showSafely(findParameter(parameters, "id"));
    announce(progress.c_str());

    std::string fragmentPath = directory + std::to_string(number);
    std::FILE* out = openTextForWriting(fragmentPath.c_str());
    if (out == nullptr) {
        reportFileError(fragmentPath.c_str());
        return dropFragment(reader);
    }
    // Bodies arrive a line at a time: write them out in large blocks. One buffer
    // serves every fragment, as each file is closed before anything else is stored.
    static char outputBuffer[64 * 1024];
    std::setvbuf(out, outputBuffer, _IOFBF, sizeof outputBuffer);
    if (number == 1) {
        writeEnclosingHeader(out, headerBlock);
        writeInnerHeader(out, reader);
    }
    copyRestOfPart(reader, out);
    if (!closeStoreFile(out)) {
        // A short copy must not pass for the fragment in a later join.
        reportFileError(fragmentPath.c_str());
        std::remove(fragmentPath.c_str());
        return 1;
    }

    if (total == 0)
        return 0;
    if (!allPiecesStored(directory, total))
        return 0;
    if (!joinFragments(directory, total))
        return 1;
    return reprocessJoined(directory, extractText);
}

}  // namespace

int processPartial(BodyReader* reader, const char* headerBlock, ParameterList parameters, bool extractText) {
    const char* id = findParameter(parameters, "id");
    if (id == nullptr) {
        printWarning("partial message has no id parameter");
        return dropFragment(reader);
    }
    const char* directoryPath = partialDirectoryFor(id);
    if (directoryPath == nullptr)
        return dropFragment(reader);
    // A copy: the re-read of a joined message may ask for another id's directory.
    std::string directory(directoryPath);
    return storeFragment(reader, directory, headerBlock, parameters, extractText);
}

}  // namespace vexfold
