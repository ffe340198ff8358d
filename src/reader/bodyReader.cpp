// bodyReader - buffered reader over one input with its stack of multipart boundaries
//
// readChar's inline fast path hands out every byte that is not a newline; each
// newline comes here, to readCharSlow, where atDelimiterLine looks at the line after
// it. An empty reader takes the stream's next block as it lies (viewInputBlock), so
// the cursor moves through the stream's own memory; only a mailbox is copied into
// the reader's 1024-byte buffer. The look-ahead reads more input only while at most
// 72 bytes are in hand from the newline on: the bytes left of a view then move to
// the reader's buffer and the stream fills it behind them; in the buffer, they move
// to its front only when fewer than 73 bytes remain after the cursor, so a
// delimiter line is recognised wherever it falls relative to the block edges. Text
// put back is written over consumed bytes in front of the cursor, in the view as in
// the buffer; where they are too few, the unread bytes move to the buffer, which
// grows only then, to exactly the size needed.
//
// QUIRKS: a boundary matches as a prefix of the delimiter line, outermost first and
// case sensitive; boundaries are stored and compared by their first 70 characters
// (RFC 2046 allows no more), so a longer one matches on those alone.
#include "reader/bodyReader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace vexfold {
namespace {

// The newline and the two hyphens in front of a delimiter line's boundary text.
constexpr std::int32_t delimiterPrefixLength = 3;

// Takes the next block: a view of the stream's own, or for a mailbox a copy in the buffer.
void fillEmptyReader(BodyReader* reader) {
    if (reader->stream->mailbox != nullptr) {
        reader->blockStart = reader->buffer;
        reader->cursor = reader->buffer;
        reader->available = static_cast<std::int32_t>(
            readInputBlock(reader->stream, reader->buffer, static_cast<std::size_t>(reader->bufferSize)));
        return;
    }
    char* view = nullptr;
    reader->available = static_cast<std::int32_t>(viewInputBlock(reader->stream, &view));
    reader->blockStart = view;
    reader->cursor = view;
}

// Reads input behind the unread bytes, moving them to the front when too little room is left.
void readMoreAfterNewline(BodyReader* reader) {
    if (reader->blockStart != reader->buffer) {
        // Nothing follows the end of a view: its last few bytes go to the buffer.
        std::memcpy(reader->buffer, reader->cursor, static_cast<std::size_t>(reader->available));
        reader->blockStart = reader->buffer;
        reader->cursor = reader->buffer;
    }
    std::int32_t offset = static_cast<std::int32_t>(reader->cursor - reader->buffer);
    std::int32_t tailRoom = reader->bufferSize - offset - reader->available;
    if (offset > 0 && tailRoom + reader->available <= lookAheadWindow) {
        std::memmove(reader->buffer, reader->cursor, static_cast<std::size_t>(reader->available));
        reader->cursor = reader->buffer;
        tailRoom = reader->bufferSize - reader->available;
    }
    reader->available += static_cast<std::int32_t>(
        readInputBlock(reader->stream, reader->cursor + reader->available, static_cast<std::size_t>(tailRoom)));
}

// With cursor on a newline: true (and metIndex set) when a delimiter line of a stacked boundary follows.
bool atDelimiterLine(BodyReader* reader) {
    if (reader->available <= 2 ||
        (reader->available <= lookAheadWindow && reader->cursor[1] == '-' && reader->cursor[2] == '-'))
        readMoreAfterNewline(reader);
    if (reader->available <= 2)
        return false;
    const char* line = reader->cursor;
    if (line[1] != '-' || line[2] != '-')
        return false;
    for (std::int32_t i = 0; i < reader->depth; ++i) {
        std::int32_t length = reader->boundaryLengths[i];
        if (length <= reader->available - delimiterPrefixLength &&
            std::memcmp(line + delimiterPrefixLength, reader->boundaryTable + i * boundarySlotSize,
                        static_cast<std::size_t>(length)) == 0) {
            reader->metIndex = i;
            return true;
        }
    }
    return false;
}

}  // namespace

// A reader in the creation state: empty 1024-byte buffer, no boundaries.
BodyReader* createBodyReader(InputStream* stream) {
    auto* reader = static_cast<BodyReader*>(allocOrDie(sizeof(BodyReader)));
    reader->stream = stream;
    reader->buffer = static_cast<char*>(allocOrDie(initialBufferSize));
    reader->bufferSize = initialBufferSize;
    reader->blockStart = reader->buffer;
    reader->cursor = reader->buffer;
    reader->available = 0;
    reader->boundaryTable = nullptr;
    reader->boundaryLengths = nullptr;
    reader->slotCount = 0;
    reader->depth = 0;
    reader->metIndex = 0;
    return reader;
}

// Closes the stream and releases everything the reader owns.
void closeBodyReader(BodyReader* reader) {
    if (reader == nullptr)
        return;
    closeInputStream(reader->stream);
    releaseBodyReader(reader);
}

// Releases what the reader owns; its stream stays open.
void releaseBodyReader(BodyReader* reader) {
    std::free(reader->buffer);
    std::free(reader->boundaryTable);
    std::free(reader->boundaryLengths);
    std::free(reader);
}

// Stacks the first 70 characters of boundary, growing both tables 20 slots at a time.
void pushBoundary(BodyReader* reader, const char* boundary) {
    if (reader->depth == reader->slotCount) {
        reader->slotCount += boundarySlotGrowth;
        auto slots = static_cast<std::size_t>(reader->slotCount);
        reader->boundaryTable = static_cast<char*>(reallocOrDie(reader->boundaryTable, slots * boundarySlotSize));
        reader->boundaryLengths =
            static_cast<std::int32_t*>(reallocOrDie(reader->boundaryLengths, slots * sizeof(std::int32_t)));
    }
    char* slot = reader->boundaryTable + reader->depth * boundarySlotSize;
    std::size_t length = strnlen(boundary, maxBoundaryLength);
    std::memcpy(slot, boundary, length);
    slot[length] = '\0';
    slot[maxBoundaryLength] = '\0';
    reader->boundaryLengths[reader->depth] = static_cast<std::int32_t>(length);
    ++reader->depth;
    if (reader->metIndex == reader->depth - 1)
        reader->metIndex = reader->depth;
}

// Refills an empty buffer and checks each newline for a delimiter line behind it.
int readCharSlow(BodyReader* reader) {
    if (reader->metIndex < reader->depth)
        return -1;
    if (reader->available == 0) {
        fillEmptyReader(reader);
        if (reader->available == 0) {
            // End of input acts as a delimiter of the outermost boundary.
            reader->metIndex = 0;
            return -1;
        }
    }
    if (*reader->cursor == '\n' && atDelimiterLine(reader))
        return -1;
    --reader->available;
    return static_cast<unsigned char>(*reader->cursor++);
}

// Copies plain runs at once and leaves newlines and refills to readCharSlow.
std::int32_t readBodyBytes(char* line, std::int32_t size, BodyReader* reader) {
    if (size <= 0)
        return 0;
    std::size_t limit = static_cast<std::size_t>(size) - 1;
    std::size_t stored = 0;
    while (stored < limit) {
        std::size_t run = plainRunLength(reader);
        if (run > 0) {
            run = std::min(run, limit - stored);
            std::memcpy(line + stored, reader->cursor, run);
            takePlainRun(reader, run);
            stored += run;
            continue;
        }
        int c = readCharSlow(reader);
        if (c < 0)
            break;
        line[stored++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[stored] = '\0';
    return static_cast<std::int32_t>(stored);
}

// One line as a NUL-terminated text, or null at the end of the part.
char* readBodyLine(char* line, std::int32_t size, BodyReader* reader) {
    return readBodyBytes(line, size, reader) > 0 ? line : nullptr;
}

// Puts bytes in front of the unread bytes: over consumed bytes where there is room,
// else in the buffer, grown to exactly what is needed.
void unreadBytes(const char* bytes, std::size_t length, BodyReader* reader) {
    std::size_t needed = length + 1 + static_cast<std::size_t>(reader->available);
    if (needed > INT_MAX)
        dieOutOfMemory();
    auto len = static_cast<std::int32_t>(length);
    if (reader->cursor - reader->blockStart < len + 1) {
        bool inBuffer = reader->blockStart == reader->buffer;
        if (reader->bufferSize < static_cast<std::int32_t>(needed)) {
            std::ptrdiff_t offset = reader->cursor - reader->buffer;
            reader->bufferSize = static_cast<std::int32_t>(needed);
            reader->buffer = static_cast<char*>(reallocOrDie(reader->buffer, needed));
            if (inBuffer)
                reader->cursor = reader->buffer + offset;
        }
        std::memmove(reader->buffer + len + 1, reader->cursor, static_cast<std::size_t>(reader->available));
        reader->blockStart = reader->buffer;
        reader->cursor = reader->buffer + len + 1;
    }
    reader->cursor -= len;
    reader->available += len;
    std::memcpy(reader->cursor, bytes, length);
}

void unreadText(const char* text, BodyReader* reader) { unreadBytes(text, std::strlen(text), reader); }

// Consumes the pending delimiter line; 1 when it closed the innermost multipart or nothing follows.
int consumeBoundaryLine(BodyReader* reader) {
    if (reader->metIndex < reader->depth - 1) {
        // An enclosing boundary's delimiter: drop ours and leave the line to its owner.
        --reader->depth;
        return 1;
    }
    // Fewer bytes in hand than the delimiter line: the input has ended. Besides an
    // empty buffer this covers text with a newline put back after the end, which
    // must not be skipped as if it were a delimiter line.
    if (reader->metIndex >= reader->depth)
        return 1;
    std::int32_t skip = reader->boundaryLengths[reader->metIndex] + delimiterPrefixLength;
    if (reader->available < skip)
        return 1;
    reader->cursor += skip;
    reader->available -= skip;
    reader->metIndex = reader->depth;
    int result = 0;
    int c = readChar(reader);
    if (c == '-') {
        c = readChar(reader);
        if (c == '-') {
            --reader->depth;
            result = 1;
        }
    }
    // The rest of the line goes, unless the next line is a delimiter: then its newline stays.
    while (c != '\n' && c != -1)
        c = readChar(reader);
    return result;
}

// Forgets a pending stop and puts a newline in front so a delimiter on the first line counts.
void restartLine(BodyReader* reader) {
    reader->metIndex = reader->depth;
    if (reader->cursor > reader->blockStart) {
        --reader->cursor;
        *reader->cursor = '\n';
        ++reader->available;
    } else {
        unreadText("\n", reader);
    }
}

int skipToEnd(BodyReader* reader) {
    // Whole runs up to the next newline at once; the newline goes through readChar.
    do
        takePlainRun(reader, plainRunLength(reader));
    while (readChar(reader) != -1);
    return 0;
}

}  // namespace vexfold
