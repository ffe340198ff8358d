// yencFile - yEnc data from a body into a file: single files and joined pieces
//
// The data loop takes a line's first bytes one at a time where they may be a "=y"
// keyword line, a dot-stuffed ".." or an escape, and everything else in bulk from the
// reader's buffer with decodeYencSpan, across the newlines before lines that begin
// with plain data. Decoded bytes gather in a stage; each full stage is added to the
// CRC-32 and written, cut at the room left.
#include "plaintext/yencFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/memory.h"
#include "base/provenance.h"
#include "base/report.h"
#include "base/text.h"
#include "decode/crc32.h"
#include "files/outputFile.h"
#include "files/pendingDescription.h"
#include "plaintext/common.h"
#include "reader/bodyReader.h"

namespace vexfold {

namespace {

// Four times an output stream's buffer: a full stage then fills the stream's buffer
// with its first quarter, and the stream writes the rest straight from the stage
// instead of copying all of it through its buffer.
constexpr std::size_t stageSize = 256 * 1024;

// Where decoded bytes gather before they reach the CRC and the output.
struct YencStage {
    std::FILE* out;
    std::uint64_t room;  // bytes that may still be written
    std::size_t staged = 0;
    YencData* data;
    std::uint32_t* runningCrc;  // a second CRC over the same bytes, or null
    unsigned char bytes[stageSize];
};

void flushStage(YencStage& stage) {
    if (stage.staged == 0)
        return;
    stage.data->crc = updateCrc32(stage.data->crc, stage.bytes, stage.staged);
    if (stage.runningCrc != nullptr)
        *stage.runningCrc = updateCrc32(*stage.runningCrc, stage.bytes, stage.staged);
    std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(stage.staged, stage.room));
    if (stage.out != nullptr && kept > 0)
        std::fwrite(stage.bytes, 1, kept, stage.out);
    stage.room -= kept;
    stage.data->decoded += stage.staged;
    stage.staged = 0;
}

inline void putByte(YencStage& stage, unsigned char byte) {
    if (stage.staged == stageSize)
        flushStage(stage);
    stage.bytes[stage.staged++] = byte;
}

// One byte that readChar handed out in the middle of a line; escaped carries an '='
// before it. CR is not data.
void decodeByte(YencStage& stage, int c, bool& escaped) {
    if (escaped) {
        putByte(stage, static_cast<unsigned char>(c - 106));
        escaped = false;
    } else if (c == '=') {
        escaped = true;
    } else if (c != '\r') {
        putByte(stage, static_cast<unsigned char>(c - 42));
    }
}

// The bulk path, inside a line: decodes the bytes in the reader's hand into the
// stage, stepping over each newline that cannot start a delimiter line into the next
// line when that line begins with plain data, and returns how many bytes it took.
// It stops before a newline whose next line begins with '=' or '.' (a keyword line,
// an escape or dot-stuffing: the line-start path takes those) and at the end of the
// bytes in hand, where escaped tells whether an '=' is waiting for its byte.
std::size_t decodeBuffered(YencStage& stage, const BodyReader* reader, bool& escaped) {
    std::span<const unsigned char> buffered = bufferedBytes(reader);
    const unsigned char* bytes = buffered.data();
    const std::size_t length = buffered.size();
    std::size_t i = 0;
    bool partGoesOn = false;  // known once a newline passed plainNewlineAt
    while (i < length) {
        if (stageSize - stage.staged < 64)
            flushStage(stage);
        if (bytes[i] == '\n') {
            escaped = false;
            if (!plainNewlineAt(reader, i) || bytes[i + 1] == '=' || bytes[i + 1] == '.')
                break;
            partGoesOn = true;
            ++i;
            continue;
        }
        if (escaped) {
            stage.bytes[stage.staged++] = static_cast<unsigned char>(bytes[i++] - 106);
            escaped = false;
            continue;
        }
        i += decodeYencSpan(bytes + i, length - i, stage.bytes, stageSize, stage.staged, partGoesOn);
        if (i + 1 == length && bytes[i] == '=') {
            escaped = true;
            ++i;
        }
    }
    return i;
}

// Reads data lines into the stage up to "=yend" (its values into trailer), a
// "=ybegin" line (put back) or the end of the part.
YencEnd decodeLines(BodyReader* reader, YencStage& stage, YencFields& trailer) {
    char line[textLineSize];
    for (;;) {
        // The start of a line: a keyword line, a dot-stuffed "..", or data.
        int c = readChar(reader);
        if (c < 0)
            return YencEnd::bodyEnd;
        bool escaped = false;
        if (c == '=') {
            int next = readChar(reader);
            if (next == 'y') {
                line[0] = '=';
                line[1] = 'y';
                std::int32_t length = 2 + readBodyBytes(line + 2, textLineSize - 2, reader);
                skipRestOfLine(reader, line[length - 1] == '\n');
                if (beginsWith(line, "=yend")) {
                    parseYencLine(line, trailer);
                    return YencEnd::trailer;
                }
                if (isYencBegin(line)) {
                    unreadBytes(line, static_cast<std::size_t>(length), reader);
                    return YencEnd::nextBegin;
                }
                continue;  // another keyword line ("=ypart" out of place) carries no data
            }
            escaped = true;
            c = next;
        } else if (c == '.') {
            int next = readChar(reader);
            if (next != '.')
                decodeByte(stage, c, escaped);
            c = next;
        }
        // The rest of the line: runs from the buffer, single bytes where a run ends.
        while (c >= 0 && c != '\n') {
            decodeByte(stage, c, escaped);
            takePlainRun(reader, decodeBuffered(stage, reader, escaped));
            c = readChar(reader);
        }
        if (c < 0)
            return YencEnd::bodyEnd;
    }
}

// Decodes one file's or piece's data; see decodeYencData. runningCrc, when given,
// is extended by the same bytes.
YencData decodeInto(BodyReader* reader, std::FILE* out, std::uint64_t room, std::uint32_t* runningCrc) {
    YencData data;
    // One stage serves every file, since decoding never nests: it is too large for the
    // stack of a deep nesting, and a stage of its own for each file or piece would
    // cost a memory mapping each time in allocators that map large blocks apart.
    static YencStage stage;
    stage.out = out;
    stage.room = room;
    stage.staged = 0;
    stage.data = &data;
    stage.runningCrc = runningCrc;
    data.end = decodeLines(reader, stage, data.trailer);
    flushStage(stage);
    return data;
}

// The size and CRC checks of a file or piece whose data has been decoded: its size
// against expectedSize (from "=ybegin" or the "=ypart" range; -1 when none) and the
// "=yend" line's size=.
void checkYencData(const char* name, int part, const YencData& data, std::int64_t expectedSize) {
    if (data.end != YencEnd::trailer) {
        reportYencProblem(name, part, "no =yend line: the data may be cut short");
    } else {
        // A piece answers for its own bytes, a single file for the whole.
        std::int64_t crc = data.trailer.pcrc32;
        if (part == 0 && data.trailer.crc32 >= 0)
            crc = data.trailer.crc32;
        if (crc >= 0 && static_cast<std::uint32_t>(crc) != data.crc)
            reportYencCrcMismatch(name, part, data.crc, static_cast<unsigned long>(crc & 0xFFFFFFFF));
    }
    // The size the head declared, else the one on "=yend": one warning for the piece.
    if (expectedSize >= 0 && data.decoded != static_cast<std::uint64_t>(expectedSize))
        reportYencSizeMismatch(name, part, data.decoded, static_cast<unsigned long long>(expectedSize));
    else if (data.end == YencEnd::trailer && data.trailer.size >= 0 &&
             data.decoded != static_cast<std::uint64_t>(data.trailer.size))
        reportYencSizeMismatch(name, part, data.decoded, static_cast<unsigned long long>(data.trailer.size));
}

}  // namespace

void skipRestOfLine(BodyReader* reader, bool lineEnded) {
    char rest[textLineSize];
    for (std::int32_t count = 0; !lineEnded; lineEnded = rest[count - 1] == '\n') {
        count = readBodyBytes(rest, textLineSize, reader);
        if (count == 0)
            return;
    }
}

void readYencPartLine(BodyReader* reader, YencFields& fields, std::string& textOut) {
    char line[textLineSize];
    if (readBodyLine(line, textLineSize, reader) == nullptr)
        return;
    if (!beginsWith(line, "=ypart ")) {
        unreadText(line, reader);
        return;
    }
    skipRestOfLine(reader, std::strchr(line, '\n') != nullptr);
    parseYencLine(line, fields);
    textOut = line;
    if (textOut.back() != '\n')
        textOut += '\n';
}

int skipYencFile(BodyReader* reader, const char* name, int part, const char* problem) {
    reportYencProblem(name, part, problem);
    decodeYencData(reader, nullptr, 0);
    return 1;
}

int writeYencFile(BodyReader* reader, const YencFields& head, const std::string& description) {
    if (hasVisibleText(description)) {
        if (std::FILE* pending = startDescription(); pending != nullptr) {
            std::fputs(description.c_str(), pending);
            endDescription(pending);
        }
    }
    char* name = copyString(head.name.c_str());
    if (provenanceWanted)
        currentPart.encoding = "yenc";
    std::FILE* out = createOutputFile(name, contentTypeFor(name), binaryOutputFlag);
    std::free(name);
    if (out == nullptr) {
        decodeYencData(reader, nullptr, 0);
        return 1;
    }
    std::string shown = lastOutputName;
    YencData data = decodeYencData(reader, out, static_cast<std::uint64_t>(head.size));
    std::int64_t expectedCrc = data.trailer.crc32 >= 0 ? data.trailer.crc32 : data.trailer.pcrc32;
    if (data.end == YencEnd::trailer && expectedCrc >= 0)
        reportFileCheck(FileCheck::crc32, static_cast<std::uint32_t>(expectedCrc) == data.crc);
    closeOutputFile(out);
    checkYencData(shown.c_str(), 0, data, head.size);
    return 0;
}

YencData decodeYencData(BodyReader* reader, std::FILE* out, std::uint64_t room) {
    return decodeInto(reader, out, room, nullptr);
}

bool joinYencPiece(BodyReader* reader, const char* beginLine, int part, YencJoin& join) {
    YencFields head;
    parseYencLine(beginLine, head);
    skipRestOfLine(reader, std::strchr(beginLine, '\n') != nullptr);
    std::string partText;
    readYencPartLine(reader, head, partText);
    if (join.output == nullptr) {
        if (!head.hasName || head.size < 0) {
            skipYencFile(reader, "=ybegin", part, "no size= or name= on the =ybegin line: not decoded");
            return false;
        }
        char* name = copyString(head.name.c_str());
        if (provenanceWanted)
            currentPart.encoding = "yenc";
        join.output = createOutputFile(name, contentTypeFor(name), binaryOutputFlag);
        std::free(name);
        if (join.output == nullptr)
            return false;
        join.name = lastOutputName;
        join.size = head.size;
    }
    // Each piece goes to its own range, cut at the declared size.
    std::int64_t offset = head.begin >= 1 ? head.begin - 1 : join.nextOffset;
    std::int64_t end = head.end >= 0 ? std::min(head.end, join.size) : join.size;
    if (offset != join.nextOffset) {
        reportYencProblem(join.name.c_str(), part, "its =ypart range does not follow the piece before it");
        join.continuous = false;
    }
    std::FILE* out = join.output;
    if (offset >= join.size || end <= offset) {
        out = nullptr;  // nothing of it lies within the file
    } else if (std::fseek(join.output, offset, SEEK_SET) != 0) {
        // Beyond the largest file the filesystem holds: the file is not kept, the
        // pieces are.
        failOutputFile(join.output, errno);
        join.output = nullptr;
        return false;
    }
    std::uint64_t room = out != nullptr ? static_cast<std::uint64_t>(end - offset) : 0;
    YencData data = decodeInto(reader, out, room, join.continuous ? &join.crc : nullptr);
    std::int64_t expected = head.begin >= 1 && head.end >= head.begin ? head.end - head.begin + 1 : -1;
    checkYencData(join.name.c_str(), part, data, expected);
    if (data.trailer.crc32 >= 0)
        join.fileCrc = data.trailer.crc32;
    join.nextOffset =
        std::min(yencNumberLimit, offset + static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               data.decoded, static_cast<std::uint64_t>(yencNumberLimit))));
    return true;
}

void finishYencJoin(YencJoin& join) {
    if (join.output == nullptr)
        return;
    if (join.continuous && join.fileCrc >= 0)
        reportFileCheck(FileCheck::crc32, static_cast<std::uint32_t>(join.fileCrc) == join.crc);
    closeOutputFile(join.output);
    join.output = nullptr;
    if (!join.continuous)
        return;
    if (join.nextOffset != join.size)
        reportYencSizeMismatch(join.name.c_str(), 0, static_cast<unsigned long long>(join.nextOffset),
                               static_cast<unsigned long long>(join.size));
    else if (join.fileCrc >= 0 && static_cast<std::uint32_t>(join.fileCrc) != join.crc)
        reportYencCrcMismatch(join.name.c_str(), 0, join.crc, static_cast<unsigned long>(join.fileCrc));
}

}  // namespace vexfold
