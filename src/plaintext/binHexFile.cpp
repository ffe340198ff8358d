// binHexFile - BinHex 4.0 text in message bodies, decoded into one output file
//
// The lines of a body go through a small state machine (seekStart, seekData,
// inData, ended) that tells data lines from the text around them and feeds the data
// to the decoder; every event the decoder then has is handled at once, so the
// decoder never holds more than one line of text and one chunk of bytes. Full data
// lines in the reader's buffer go to the decoder from there, without a copy.
#include "plaintext/binHexFile.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "base/provenance.h"
#include "base/report.h"
#include "base/text.h"
#include "files/outputFile.h"
#include "plaintext/common.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

// Room kept for ".rsrc" within the 200 characters an output name may keep.
constexpr std::size_t maxResourceBaseName = 190;
constexpr std::size_t fullLineLength = 64;  // as BinHex encoders write them

// The length of line without its trailing line break and blanks.
std::size_t trimmedLength(const char* line) {
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r' || line[length - 1] == ' ' ||
                          line[length - 1] == '\t'))
        --length;
    return length;
}

// True when the length characters of line are alphabet characters, the last one
// possibly the closing ':' (then closesOut is set).
bool isDataText(const char* line, std::size_t length, bool& closesOut) {
    closesOut = length > 0 && line[length - 1] == ':';
    std::size_t letters = closesOut ? length - 1 : length;
    return binHexTextRun(line, letters) == letters;
}

// Creates the output for the header just decoded.
void openOutput(BinHexFile& file) {
    const BinHexHeader& header = file.decoder->header;
    bool resourceOnly = header.dataLength == 0 && header.resourceLength > 0;
    std::string name(header.name);
    if (resourceOnly) {
        name.resize(std::min(name.size(), maxResourceBaseName));
        name += ".rsrc";
    }
    file.written = resourceOnly ? BinHexFork::resource : BinHexFork::data;
    file.forkLength = resourceOnly ? header.resourceLength : header.dataLength;
    std::vector<char> writable(name.begin(), name.end());
    writable.push_back('\0');
    if (provenanceWanted)
        currentPart.encoding = "binhex";
    file.output = createOutputFile(writable.data(), contentTypeFor(name.c_str()), binaryOutputFlag);
    file.outputName = lastOutputName != nullptr ? lastOutputName : "";
    file.headerSeen = true;
    if (!file.decoder->crcMatches)
        reportBinHexCrcMismatch(file.outputName.c_str(), "header");
    if (file.output == nullptr)
        file.state = BinHexLines::ended;
}

// The fork written is complete: check it and close the output.
void completeFork(BinHexFile& file) {
    if (!file.decoder->crcMatches)
        reportBinHexCrcMismatch(file.outputName.c_str(),
                                file.written == BinHexFork::data ? "data fork" : "resource fork");
    closeOutputFile(file.output);
    file.output = nullptr;
    file.forkComplete = true;
    file.state = BinHexLines::ended;
}

// Decodes length bytes of text and handles what they hold.
void feedText(BinHexFile& file, const char* text, std::size_t length) {
    BinHexDecoder& d = *file.decoder;
    feedBinHexText(d, text, length);
    while (file.state != BinHexLines::ended) {
        switch (nextBinHexEvent(d)) {
        case BinHexEvent::needText:
            if (d.textEnded)
                file.state = BinHexLines::ended;  // closed early: finishBinHexFile tells
            return;
        case BinHexEvent::header:
            openOutput(file);
            break;
        case BinHexEvent::forkBytes:
            if (d.fork == file.written) {
                std::fwrite(d.bytes, 1, d.size, file.output);
                file.forkWritten += d.size;
            }
            break;
        case BinHexEvent::forkEnd:
            if (d.fork == file.written)
                completeFork(file);
            break;
        case BinHexEvent::finished:
            file.state = BinHexLines::ended;
            break;
        }
    }
}

// Feeds the held short line, if any: a data line came after it.
void releaseHeldLine(BinHexFile& file) {
    if (file.heldLine.empty())
        return;
    std::string held = std::move(file.heldLine);
    file.heldLine.clear();
    feedText(file, held.data(), held.size());
}

// One line of a body through the state machine.
void feedLine(BinHexFile& file, const char* line) {
    std::size_t length = trimmedLength(line);
    bool closes = false;
    switch (file.state) {
    case BinHexLines::seekStart:
        if (line[0] == ':') {
            file.lineLength = length;
            file.state = BinHexLines::inData;
            feedText(file, line + 1, length - 1);
        }
        return;
    case BinHexLines::seekData:
        // A later piece goes on at its first full data line (or the closing one).
        if (length == 0 || !isDataText(line, length, closes) || (length != file.lineLength && !closes))
            return;
        file.state = BinHexLines::inData;
        [[fallthrough]];
    case BinHexLines::inData:
        if (length == 0)
            return;
        if (!isDataText(line, length, closes)) {
            file.heldLine.clear();
            file.state = BinHexLines::seekData;
            return;
        }
        if (closes || length >= file.lineLength) {
            releaseHeldLine(file);
            file.lineLength = std::max(file.lineLength, length);
            feedText(file, line, length);
        } else {
            releaseHeldLine(file);
            if (file.state == BinHexLines::inData)
                file.heldLine.assign(line, length);
        }
        return;
    case BinHexLines::ended:
        return;
    default:
        panic("unknown BinHex line state");
    }
}

// How many full lines of length characters may go to the decoder at once: so few
// that they cannot complete the fork being decoded (a character carries six bits,
// and a coded byte stands for at most 255 with a run), so that nothing but fork
// bytes can happen among them. One line is always safe: that is feedLine's step.
std::size_t linesAtOnce(const BinHexDecoder& d, std::size_t length) {
    if (d.stage != BinHexStage::dataFork && d.stage != BinHexStage::resourceFork)
        return 1;
    std::uint64_t pending = d.chunkEnd - d.chunkStart + d.repeatsLeft;
    std::uint64_t perLine = (length * 6 / 8 + 2) * 255;
    if (d.forkLeft <= pending + 2 * perLine)
        return 1;
    return static_cast<std::size_t>((d.forkLeft - pending) / perLine - 1);
}

// Feeds the data lines in the reader's hand straight from its buffer while each is
// a plain full line: exactly as long as the data lines so far, all alphabet
// characters, and ended by a newline that readChar would hand out. Such lines go
// the way feedLine would send them, several at once where linesAtOnce allows;
// anything else is left to feedLine.
void feedBufferedLines(BinHexFile& file, BodyReader* reader) {
    std::size_t length = file.lineLength;
    while (length > 0 && file.state == BinHexLines::inData && file.heldLine.empty()) {
        std::span<const unsigned char> bytes = bufferedBytes(reader);
        const char* text = reinterpret_cast<const char*>(bytes.data());
        std::size_t most = linesAtOnce(*file.decoder, length);
        std::size_t taken = 0;
        for (std::size_t lines = 0; lines < most; ++lines) {
            std::size_t end = taken + length;
            if (end >= bytes.size() || bytes[end] != '\n' || !plainNewlineAt(reader, end) ||
                binHexTextRun(text + taken, length) != length)
                break;
            taken = end + 1;
        }
        if (taken == 0)
            return;
        feedText(file, text, taken);
        takePlainRun(reader, taken);
    }
}

}  // namespace

bool binHexHook(BinHexFile& file, BodyReader* reader) {
    if (file.state == BinHexLines::ended)
        return true;
    if (file.decoder == nullptr) {
        file.decoder = std::make_unique<BinHexDecoder>();
        startBinHex(*file.decoder);
    } else if (file.state == BinHexLines::inData) {
        file.heldLine.clear();  // the end of a piece interrupts the data
        file.state = BinHexLines::seekData;
    }
    bool continuing = file.state == BinHexLines::seekData;
    char line[textLineSize];
    for (;;) {
        feedBufferedLines(file, reader);
        if (file.state == BinHexLines::ended || readBodyLine(line, textLineSize, reader) == nullptr)
            break;
        feedLine(file, line);
        if (file.state == BinHexLines::inData)
            continuing = false;
    }
    // A piece without data leaves a gap: what follows it cannot be placed.
    if (continuing)
        file.state = BinHexLines::ended;
    return file.state == BinHexLines::ended;
}

bool isFullBinHexLine(const char* line) {
    bool closes = false;
    return std::strlen(line) == fullLineLength + 1 && line[fullLineLength] == '\n' &&
           isDataText(line, fullLineLength, closes) && !closes;
}

int decodeBinHexBody(BodyReader* reader) {
    BinHexFile file;
    binHexHook(file, reader);
    return finishBinHexFile(file);
}

int finishBinHexFile(BinHexFile& file) {
    if (file.decoder != nullptr && !file.headerSeen)
        reportBinHexWithoutHeader();
    if (file.output != nullptr) {
        reportBinHexIncomplete(file.outputName.c_str(), file.forkWritten, file.forkLength);
        closeOutputFile(file.output);
        file.output = nullptr;
    }
    file.state = BinHexLines::ended;
    file.decoder.reset();
    return file.forkComplete ? 0 : 1;
}

}  // namespace vexfold
