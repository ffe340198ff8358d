// inputStream - the text-mode input layer beneath every BodyReader
//
// Raw bytes come from read(2) into the stream's own block. copyConverted hands them
// out with every CR LF pair turned into LF; viewInputBlock turns the pairs into LF
// where they lie, closing up the block behind each dropped CR (a block without a CR
// is lent out untouched). A CR that is the last raw byte of a block is held
// (carriageReturnHeld) until the next block, or the end of the input, shows what
// follows it; a view puts it back in front of the next block, in the byte before
// the unread raw bytes (the spare byte in front of the block when none was read).
// Runs without a CR are found with memchr. readInputBlock fills its blocks
// completely: short reads (pipes, terminals) and EINTR are looped over, and only the
// end of the input or a read error, which ends the input and is kept in readError
// for the caller to report, gives a short block.
// Every raw block is counted for --progress (noteBytesRead) on the calling thread;
// for a compressed input, the compressed bytes read so far.
//
// Unpacking: a compressed input's raw blocks are what its Unpacker gives instead of
// what read(2) gives (readSource); nothing else in the layer tells them apart. The
// Unpacker is used by one thread at a time: by the reader until the worker starts,
// then by the worker, which alone unpacks from then on.
//
// Read ahead: for a large regular file the first refill starts a worker that reads
// the rest of the file (from wherever a peek left the offset) into a ring of
// readAheadBlocks raw blocks. A refill then takes the next filled block in place of
// a read and only then gives the one it held back to the worker: the bytes lent by
// a view stay put until the next read of any kind, and at the end of the input the
// last block stays held, so a held CR still has its spare byte. The worker's read
// error ends the ring like the end of the file and is handed on with its end.
// closeInputStream stops and joins the worker before the descriptor is closed.
// A stream over a ring (openInputRing) takes its blocks the same way from a ring
// another thread of the caller's fills; closing it cancels the ring and joins nothing.
#include "reader/inputStream.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/blockRing.h"
#include "base/memory.h"
#include "base/processors.h"
#include "base/progress.h"
#include "reader/unpack.h"

namespace vexfold {

struct ReadAhead {
    BlockRing* ring;
    int descriptor;
    Unpacker* unpacker;  // the stream's, for a compressed input
    std::size_t capacity;
    bool holding;    // the stream's buffer is a block taken from the ring
    int error;       // errno of the worker's failed read, seen by the reader once the ring finishes
    bool ownWorker;  // the stream started the worker and owns the ring
    pthread_t worker;
};

namespace {

std::uint64_t readAheadMinimum = 4 * 1024 * 1024;

// The byte in front of the raw block where a held CR can be put back.
constexpr std::size_t spareInFront = inputRoomInFront;

// A raw block of capacity bytes with the spare byte in front; freed with freeBlock.
char* allocateBlock(std::size_t capacity) {
    return static_cast<char*>(allocOrDie(capacity + spareInFront)) + spareInFront;
}

void freeBlock(char* block) { std::free(block - spareInFront); }

// One read of up to count bytes into into, tried again after a signal; 0 at the end
// of the input or on an error, whose errno goes to error.
std::size_t readOnce(int descriptor, char* into, std::size_t count, int& error) {
    for (;;) {
        ssize_t got = ::read(descriptor, into, count);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR) {
            error = errno;
            return 0;
        }
    }
}

// One read of the input as the layers above see it: from the descriptor, or the
// bytes unpacked from it; 0 at the end, on an error or on damage.
std::size_t readSource(int descriptor, Unpacker* unpacker, char* into, std::size_t count, int& error) {
    if (unpacker != nullptr)
        return unpackBytes(unpacker, descriptor, into, count, error);
    return readOnce(descriptor, into, count, error);
}

// Counts for --progress the got bytes just read, or for a compressed input the
// compressed bytes read since the last count.
void noteSourceBytes(InputStream* in, std::size_t got) {
    noteBytesRead(in->unpacker == nullptr ? got : compressedBytesSinceAsked(in->unpacker));
}

// The worker: reads the file into the ring, block after block, until the end, an
// error or the stream's close.
void* readBlocksAhead(void* argument) {
    auto* ahead = static_cast<ReadAhead*>(argument);
    while (char* block = ringBlockToFill(ahead->ring)) {
        std::size_t got = readSource(ahead->descriptor, ahead->unpacker, block, ahead->capacity, ahead->error);
        if (got == 0)
            break;
        ringBlockFilled(ahead->ring, got);
    }
    ringFinish(ahead->ring);
    return nullptr;
}

// Starts the worker for in; when no thread can be started, in stays on plain reads.
void startReadAhead(InputStream* in) {
    in->readAheadWanted = false;
    auto* ahead = static_cast<ReadAhead*>(allocOrDie(sizeof(ReadAhead)));
    ahead->ring = openBlockRing(readAheadBlocks, in->capacity, spareInFront);
    ahead->descriptor = in->descriptor;
    ahead->unpacker = in->unpacker;
    ahead->capacity = in->capacity;
    ahead->holding = false;
    ahead->error = 0;
    ahead->ownWorker = true;
    if (pthread_create(&ahead->worker, nullptr, readBlocksAhead, ahead) != 0) {
        closeBlockRing(ahead->ring);
        std::free(ahead);
        return;
    }
    in->readAhead = ahead;
}

// Takes the next block the worker has read, then gives back the one held before.
void takeBlockReadAhead(InputStream* in) {
    ReadAhead* ahead = in->readAhead;
    std::size_t length = 0;
    char* block = ringBlockToDrain(ahead->ring, &length);
    if (block == nullptr) {
        in->atEnd = true;
        in->readError = ahead->error;
        noteSourceBytes(in, 0);
        return;
    }
    if (ahead->holding)
        ringBlockDrained(ahead->ring);
    else
        freeBlock(in->buffer);
    ahead->holding = true;
    in->buffer = block;
    in->end = length;
    noteSourceBytes(in, length);
}

// Stops and joins the worker (it may be inside a read, which ends) and releases its
// ring; a ring of the caller's is only cancelled.
void stopReadAhead(InputStream* in) {
    ReadAhead* ahead = in->readAhead;
    ringCancel(ahead->ring);
    if (ahead->ownWorker)
        pthread_join(ahead->worker, nullptr);
    if (!ahead->holding)
        freeBlock(in->buffer);
    if (ahead->ownWorker)
        closeBlockRing(ahead->ring);
    std::free(ahead);
}

// Of got raw bytes just read, those within the limit of limitInput; reaching the
// limit ends the input.
std::size_t withinLimit(InputStream* in, std::size_t got) {
    if (got >= in->rawLeft) {
        got = static_cast<std::size_t>(in->rawLeft);
        in->atEnd = true;
    }
    in->rawLeft -= got;
    return got;
}

// Reads the next raw block into the stream's buffer; sets atEnd at the end or on an error.
void refillRaw(InputStream* in) {
    in->start = 0;
    in->end = 0;
    if (in->readAheadWanted)
        startReadAhead(in);
    if (in->readAhead != nullptr) {
        takeBlockReadAhead(in);
    } else {
        in->end = readSource(in->descriptor, in->unpacker, in->buffer, in->capacity, in->readError);
        if (in->end == 0)
            in->atEnd = true;
        noteSourceBytes(in, in->end);
    }
    in->end = withinLimit(in, in->end);
    in->rawRead += in->end;
}

// Notes, for a mailbox, that the CR before the LF at converted position was dropped.
void noteDroppedCarriageReturn(InputStream* in, std::uint64_t position) {
    if (in->mailbox == nullptr)
        return;
    if (in->droppedCount == in->droppedCapacity) {
        std::size_t capacity = std::max<std::size_t>(2 * in->droppedCapacity, 256);
        auto* grown = static_cast<std::uint64_t*>(allocOrDie(capacity * sizeof(std::uint64_t)));
        for (std::size_t i = 0; i < in->droppedCount; ++i)
            grown[i] = in->dropped[(in->droppedFirst + i) % in->droppedCapacity];
        std::free(in->dropped);
        in->dropped = grown;
        in->droppedCapacity = capacity;
        in->droppedFirst = 0;
    }
    in->dropped[(in->droppedFirst + in->droppedCount) % in->droppedCapacity] = position;
    ++in->droppedCount;
}

// Copies up to count converted bytes into dest, stopping after a newline when asked.
std::size_t copyConverted(InputStream* in, char* dest, std::size_t count, bool stopAfterNewline) {
    std::size_t done = 0;
    while (done < count) {
        if (in->start == in->end) {
            if (!in->atEnd) {
                refillRaw(in);
                continue;
            }
            if (!in->carriageReturnHeld)
                break;
            // The input ended right after a CR: it is an ordinary byte.
            in->carriageReturnHeld = false;
            dest[done++] = '\r';
            continue;
        }
        const char* raw = in->buffer + in->start;
        if (in->carriageReturnHeld) {
            in->carriageReturnHeld = false;
            if (*raw != '\n') {
                dest[done++] = '\r';
                continue;
            }
            // CR LF across two blocks: the CR is dropped, the LF is copied below.
            noteDroppedCarriageReturn(in, in->converted + done);
        }
        std::size_t span = std::min(in->end - in->start, count - done);
        if (stopAfterNewline) {
            const void* newline = std::memchr(raw, '\n', span);
            if (newline != nullptr)
                span = static_cast<std::size_t>(static_cast<const char*>(newline) - raw) + 1;
        }
        const void* carriageReturn = std::memchr(raw, '\r', span);
        if (carriageReturn == nullptr) {
            std::memcpy(dest + done, raw, span);
            in->start += span;
            done += span;
            if (stopAfterNewline && dest[done - 1] == '\n')
                break;
            continue;
        }
        std::size_t run = static_cast<std::size_t>(static_cast<const char*>(carriageReturn) - raw);
        std::memcpy(dest + done, raw, run);
        done += run;
        in->start += run + 1;
        if (in->start == in->end)
            in->carriageReturnHeld = true;
        else if (in->buffer[in->start] != '\n')
            dest[done++] = '\r';
        else
            noteDroppedCarriageReturn(in, in->converted + done);
        // Before an LF the CR is dropped; the LF starts the next run.
    }
    in->converted += done;
    return done;
}

// Drops the CR of every CR LF pair in [carriageReturn, end), carriageReturn being
// the first CR, moving the bytes after each one up; returns the new end. A CR that
// ends the block is held back for the next one.
char* dropCarriageReturns(InputStream* in, char* carriageReturn, char* end) {
    char* out = carriageReturn;
    const char* scan = carriageReturn;
    while (scan < end) {
        // scan is on a CR.
        if (scan + 1 == end) {
            in->carriageReturnHeld = true;
            break;
        }
        if (scan[1] != '\n')
            *out++ = '\r';
        ++scan;
        const void* next = std::memchr(scan, '\r', static_cast<std::size_t>(end - scan));
        std::size_t run = static_cast<std::size_t>((next != nullptr ? static_cast<const char*>(next) : end) - scan);
        std::memmove(out, scan, run);
        out += run;
        scan += run;
    }
    return out;
}

// A stream over descriptor, to be read ahead when it is a regular file of size bytes
// large enough for that to pay.
InputStream* openStream(int descriptor, bool ownsDescriptor, std::size_t capacity, bool regular, std::uint64_t size) {
    auto* in = static_cast<InputStream*>(allocOrDie(sizeof(InputStream)));
    in->descriptor = descriptor;
    in->ownsDescriptor = ownsDescriptor;
    in->buffer = allocateBlock(capacity);
    in->capacity = capacity;
    in->start = 0;
    in->end = 0;
    in->atEnd = false;
    in->carriageReturnHeld = false;
    in->mailbox = nullptr;
    in->readError = 0;
    in->readAheadWanted = regular && size >= readAheadMinimum && severalProcessors();
    in->readAhead = nullptr;
    in->unpacker = nullptr;
    in->rawRead = 0;
    in->converted = 0;
    in->dropped = nullptr;
    in->droppedCapacity = 0;
    in->droppedFirst = 0;
    in->droppedCount = 0;
    in->droppedBefore = 0;
    in->rawLeft = UINT64_MAX;
    in->rawSkipped = 0;
    return in;
}

}  // namespace

// Opens path read-only; the descriptor is owned by the stream. Unless streams are
// wanted, O_NONBLOCK keeps a FIFO put in a file's place from blocking the open; it
// is refused like any other file that is not regular. The flag stays: reads of a
// regular file ignore it.
InputStream* openInputFile(const char* path, bool streamToo) {
    int descriptor = ::open(path, O_RDONLY | O_CLOEXEC | (streamToo ? 0 : O_NONBLOCK));
    if (descriptor < 0)
        return nullptr;
    struct stat info {};
    bool known = ::fstat(descriptor, &info) == 0;
    if (known && streamToo && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))
        return openStream(descriptor, true, inputBlockSize, false, 0);
    if (!known || !S_ISREG(info.st_mode)) {
        int error = S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? errno : EPERM;
        ::close(descriptor);
        errno = error;
        return nullptr;
    }
    return openStream(descriptor, true, inputBlockSize, true, static_cast<std::uint64_t>(info.st_size));
}

// Wraps descriptor with a raw block of capacity bytes.
InputStream* openInputDescriptor(int descriptor, bool ownsDescriptor, std::size_t capacity) {
    struct stat info {};
    bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    return openStream(descriptor, ownsDescriptor, capacity, regular,
                      regular ? static_cast<std::uint64_t>(info.st_size) : 0);
}

// Fills dest with count converted bytes, or with what is left at the end of the input.
std::size_t readInputBlock(InputStream* in, char* dest, std::size_t count) {
    if (in->mailbox != nullptr)
        return readMessageBytes(in, dest, count, false);
    return copyConverted(in, dest, count, false);
}

// Converts the unread raw bytes (after a read when there are none) where they lie;
// reads again when all they held was a CR to be held back.
std::size_t viewInputBlock(InputStream* in, char** bytesOut) {
    for (;;) {
        if (in->start == in->end && !in->atEnd)
            refillRaw(in);
        char* from = in->buffer + in->start;
        char* end = in->buffer + in->end;
        char* first = from;
        if (in->carriageReturnHeld) {
            in->carriageReturnHeld = false;
            // Before an LF the held CR is dropped; before anything else, or at the
            // end of the input, it is an ordinary byte.
            if (from == end || *from != '\n')
                *--first = '\r';
        }
        if (void* carriageReturn = std::memchr(from, '\r', static_cast<std::size_t>(end - from));
            carriageReturn != nullptr)
            end = dropCarriageReturns(in, static_cast<char*>(carriageReturn), end);
        in->start = in->end;
        *bytesOut = first;
        if (end > first || in->atEnd)
            return static_cast<std::size_t>(end - first);
    }
}

std::size_t readConvertedBytes(InputStream* in, char* dest, std::size_t count, bool stopAfterNewline) {
    return copyConverted(in, dest, count, stopAfterNewline);
}

std::uint64_t rawPositionOf(InputStream* in, std::uint64_t position) {
    while (in->droppedCount > 0 && in->dropped[in->droppedFirst] < position) {
        in->droppedFirst = (in->droppedFirst + 1) % in->droppedCapacity;
        --in->droppedCount;
        ++in->droppedBefore;
    }
    return position + in->droppedBefore;
}

// Appends raw reads behind the unread bytes until count of them are in hand.
std::size_t peekRawBytes(InputStream* in, std::size_t count, const char** bytes) {
    if (count > in->capacity) {
        in->buffer = static_cast<char*>(reallocOrDie(in->buffer - spareInFront, count + spareInFront)) + spareInFront;
        in->capacity = count;
    }
    if (in->start > 0) {
        std::memmove(in->buffer, in->buffer + in->start, in->end - in->start);
        in->end -= in->start;
        in->start = 0;
    }
    while (in->end < count && !in->atEnd) {
        std::size_t got =
            readSource(in->descriptor, in->unpacker, in->buffer + in->end, in->capacity - in->end, in->readError);
        if (got == 0)
            in->atEnd = true;
        noteSourceBytes(in, got);
        got = withinLimit(in, got);
        in->end += got;
        in->rawRead += got;
    }
    *bytes = in->buffer;
    return in->end;
}

// Peeks at the first bytes; for a compressed input they become the unpacker's first
// input (counted for --progress by the peek) and the stream starts over, empty.
void unpackWhenCompressed(InputStream* in) {
    const char* first = nullptr;
    std::size_t count = peekRawBytes(in, compressionMagicLength, &first);
    Compression kind = compressionOf(first, count);
    if (kind == Compression::none || in->readError != 0)
        return;
    in->unpacker = openUnpacker(kind, first, count);
    in->start = 0;
    in->end = 0;
    in->atEnd = false;
}

void limitInput(InputStream* in, std::size_t skip, std::uint64_t bytes) {
    skip = std::min(skip, in->end - in->start);
    in->start += skip;
    in->rawSkipped += skip;
    std::size_t inHand = in->end - in->start;
    if (inHand >= bytes) {
        in->rawRead -= inHand - bytes;
        in->end = in->start + static_cast<std::size_t>(bytes);
        in->rawLeft = 0;
        in->atEnd = true;
    } else {
        in->rawLeft = bytes - inHand;
    }
}

std::string inputDamage(const InputStream* in) {
    // Until the end the worker may still be unpacking, and past a limit it may be
    // unpacking what is never read.
    if (in->unpacker == nullptr || !in->atEnd || in->rawLeft == 0)
        return {};
    return unpackFault(in->unpacker);
}

// One line as fgets reads it: at most size-1 bytes, the newline kept.
char* readInputLine(InputStream* in, char* line, std::size_t size) {
    if (size < 2)
        return nullptr;
    std::size_t length =
        in->mailbox != nullptr ? readMessageBytes(in, line, size - 1, true) : copyConverted(in, line, size - 1, true);
    if (length == 0)
        return nullptr;
    line[length] = '\0';
    return line;
}

InputStream* openInputRing(BlockRing* ring, std::size_t blockSize) {
    InputStream* in = openStream(-1, false, blockSize, false, 0);
    auto* ahead = static_cast<ReadAhead*>(allocOrDie(sizeof(ReadAhead)));
    ahead->ring = ring;
    ahead->descriptor = -1;
    ahead->unpacker = nullptr;
    ahead->capacity = blockSize;
    ahead->holding = false;
    ahead->error = 0;
    ahead->ownWorker = false;
    in->readAhead = ahead;
    return in;
}

// Releases the stream and closes an owned descriptor.
void closeInputStream(InputStream* in) {
    if (in == nullptr)
        return;
    // The worker reads the descriptor until it is joined.
    if (in->readAhead != nullptr)
        stopReadAhead(in);
    else
        freeBlock(in->buffer);
    closeUnpacker(in->unpacker);
    if (in->ownsDescriptor)
        ::close(in->descriptor);
    endMailbox(in);
    std::free(in->dropped);
    std::free(in);
}

std::uint64_t setReadAheadMinimum(std::uint64_t bytes) {
    std::uint64_t previous = readAheadMinimum;
    readAheadMinimum = bytes;
    return previous;
}

}  // namespace vexfold
