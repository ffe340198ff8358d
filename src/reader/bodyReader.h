// bodyReader - buffered reader over one input with its stack of multipart boundaries
//
// Hands out the bytes of the current part one at a time (readChar) or a line at a
// time (readBodyLine) and reports the end of the part as -1 (or null) when the next
// line is a delimiter line of any stacked boundary, or when the input is exhausted.
// After -1, every further read returns -1 again until consumeBoundaryLine,
// restartLine or unreadText. The newline in front of a delimiter line is never
// delivered. Only LF is special; a CR is an ordinary byte.
//
//   createBodyReader / closeBodyReader   one reader per input; close closes the stream
//   releaseBodyReader    drop a reader but keep its stream (one reader per message)
//   pushBoundary         stack a boundary (its first 70 characters are kept)
//   consumeBoundaryLine  after -1: 1 when the innermost multipart is closed (or an
//                        enclosing delimiter or the end of input stopped it), 0 when
//                        another part follows
//   restartLine          put a newline in front so a delimiter on the first line counts
//   unreadText           put text back in front of the unread data
//
// QUIRKS: boundaries match as a prefix of the delimiter line, outermost first, case
// sensitive. More input is read at a newline only while at most 72 bytes are in
// hand from the newline on (newline, two hyphens and 70 characters make 73).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "reader/inputStream.h"

namespace vexfold {

// The fields belong to reader/: other code reads the unread bytes only through
// readChar, plainRun, bufferedBytes, plainNewlineAt and the line and unread
// operations below. The cursor lies in the buffer or in a view of the stream's
// block (viewInputBlock); blockStart is the first byte of whichever it is.
struct BodyReader {
    InputStream* stream;
    char* buffer;             // the reader's own: a mailbox's copies, look-ahead, text put back
    std::int32_t bufferSize;  // grows only in unreadText
    char* blockStart;         // buffer or the view; blockStart..cursor is consumed, free to overwrite
    char* cursor;             // next unread byte
    std::int32_t available;   // unread bytes from cursor on
    char* boundaryTable;      // slotCount slots of boundarySlotSize bytes
    std::int32_t* boundaryLengths;
    std::int32_t slotCount;
    std::int32_t depth;     // boundary 0 is the outermost
    std::int32_t metIndex;  // below depth: a delimiter (or the end) is pending
};

inline constexpr std::int32_t initialBufferSize = 1024;
inline constexpr std::int32_t maxBoundaryLength = 70;
inline constexpr std::int32_t boundarySlotSize = maxBoundaryLength + 1;
inline constexpr std::int32_t boundarySlotGrowth = 20;
inline constexpr std::int32_t lookAheadWindow = 72;

// A new reader over stream, in the creation state; it owns the stream from now on.
BodyReader* createBodyReader(InputStream* stream);
// Closes the stream and releases the reader. Null is ignored.
void closeBodyReader(BodyReader* reader);
// Releases the reader and leaves its stream open (the next message of a mailbox).
void releaseBodyReader(BodyReader* reader);

inline std::int32_t boundaryDepth(const BodyReader* reader) { return reader->depth; }
// Stacks boundary (NUL-terminated; only its first 70 characters are kept).
void pushBoundary(BodyReader* reader, const char* boundary);

// Slow path of readChar: newlines (delimiter look-ahead) and refills.
int readCharSlow(BodyReader* reader);

// The next byte of the current part (0..255), or -1 at its end.
inline int readChar(BodyReader* reader) {
    if (reader->available > 0 && *reader->cursor != '\n') {
        --reader->available;
        return static_cast<unsigned char>(*reader->cursor++);
    }
    return readCharSlow(reader);
}

// Bytes that readChar would hand out on its fast path from here: those before the
// next newline in the buffer. Bulk decoders take them at once with takePlainRun.
inline std::size_t plainRunLength(const BodyReader* reader) {
    if (reader->available <= 0)
        return 0;
    const void* newline = std::memchr(reader->cursor, '\n', static_cast<std::size_t>(reader->available));
    return newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - reader->cursor)
                              : static_cast<std::size_t>(reader->available);
}
// The plain run itself: the bytes plainRunLength counts.
inline std::span<const unsigned char> plainRun(const BodyReader* reader) {
    return {reinterpret_cast<const unsigned char*>(reader->cursor), plainRunLength(reader)};
}
// Every unread byte in hand, newlines included. A bulk decoder may scan past a
// newline but takes only bytes before the first one (takePlainRun).
inline std::span<const unsigned char> bufferedBytes(const BodyReader* reader) {
    return {reinterpret_cast<const unsigned char*>(reader->cursor),
            static_cast<std::size_t>(reader->available > 0 ? reader->available : 0)};
}
// Whether the newline at offset in bufferedBytes is one readChar would hand out as
// an ordinary byte: the part has not ended and the two bytes after it are in hand
// and not both hyphens, so no delimiter line can follow it.
inline bool plainNewlineAt(const BodyReader* reader, std::size_t offset) {
    const char* newline = reader->cursor + offset;
    return reader->metIndex >= reader->depth && offset + 2 < static_cast<std::size_t>(reader->available) &&
           !(newline[1] == '-' && newline[2] == '-');
}
// Consumes count bytes in hand: the plain run, or further where every newline
// among the bytes taken is one plainNewlineAt accepts.
inline void takePlainRun(BodyReader* reader, std::size_t count) {
    reader->cursor += count;
    reader->available -= static_cast<std::int32_t>(count);
}

// Reads one line into line (at most size-1 bytes, newline kept, NUL-terminated).
// Returns line, or null when the part has no more bytes (always null for size < 2).
char* readBodyLine(char* line, std::int32_t size, BodyReader* reader);
// As readBodyLine, but returns the number of bytes stored, NUL bytes of the input
// included; 0 when the part has no more bytes.
std::int32_t readBodyBytes(char* line, std::int32_t size, BodyReader* reader);
// Puts text (NUL-terminated) back so that it is read before anything else.
void unreadText(const char* text, BodyReader* reader);
// Puts length bytes back, NUL bytes included, as unreadText does.
void unreadBytes(const char* bytes, std::size_t length, BodyReader* reader);
// After the part ended: consumes the delimiter line of the innermost boundary.
int consumeBoundaryLine(BodyReader* reader);
// Forgets a pending delimiter and puts a newline in front of the unread data.
void restartLine(BodyReader* reader);
// Reads and drops the rest of the current part; always 0.
int skipToEnd(BodyReader* reader);

}  // namespace vexfold
