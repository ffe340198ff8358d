// inputStream - the text-mode input layer beneath every BodyReader
//
// Reads a file descriptor in large blocks and turns every CR immediately followed
// by LF into a lone LF, also when the CR and the LF arrive in different reads; a CR
// followed by anything else is an ordinary byte. Like fread, readInputBlock fills
// every block completely and comes back short only at the end of the input (or on
// a read error, which counts as the end), also on a pipe: the reader's look-ahead
// for delimiter lines depends on that. viewInputBlock instead converts the stream's
// own block in place and lends it out, however short the last read was. An input
// that startMailbox has found to be a mailbox (mailbox.h) hands out one message at
// a time through readInputBlock and readInputLine. A regular file of at least
// readAheadMinimum bytes is read by a second thread, a few blocks ahead of the
// reader (when the process may use several processors); the calls behave the same.
// After unpackWhenCompressed, a gzip, bzip2, xz or zstd input (unpack.h) is
// unpacked beneath everything else, on the worker when there is one: every call
// sees the bytes it unpacks to, and inputDamage tells where a damaged one ended.
//
//   openInputFile        open a regular file for reading (a FIFO or device when asked)
//   openInputDescriptor  wrap an open descriptor (standard input: not owned)
//   readInputBlock       up to count converted bytes; fewer only at the end
//   viewInputBlock       the converted bytes of the next raw read, in the stream's block
//   readInputLine        one line as fgets would: at most size-1 bytes, newline kept
//   closeInputStream     release the layer, closing the descriptor when owned
//   readConvertedBytes   the converted bytes beneath any mailbox splitting
//   peekRawBytes         the first bytes of an input, before anything is read
//   unpackWhenCompressed before the first read: unpack the input if it is compressed
//   inputDamage          at the end: "" or how a compressed input was found damaged
//   limitInput           drop peeked bytes and end the input a number of bytes later
//   setReadAheadMinimum  the size from which a file is read ahead (tests lower it)
//   rawPositionOf        where a converted byte of a mailbox lies among the raw bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexfold {

struct MailboxSplit;
struct BlockRing;
struct ReadAhead;
struct Unpacker;

struct InputStream {
    int descriptor;
    bool ownsDescriptor;
    char* buffer;             // raw bytes as read; one spare byte lies in front of it
    std::size_t capacity;     // size of buffer, the spare byte not counted
    std::size_t start;        // first unconverted byte in buffer
    std::size_t end;          // one past the last byte read into buffer
    bool atEnd;               // the descriptor has reported end of input or an error
    int readError;            // errno of the read that failed and ended the input; 0 if none
    bool carriageReturnHeld;  // a CR ended the last raw block; its successor is unknown
    MailboxSplit* mailbox;    // set by startMailbox: reads stop at the end of each message
    bool readAheadWanted;     // a large regular file: the first read starts the worker
    ReadAhead* readAhead;     // the worker once started; buffer is then a block of its ring
    Unpacker* unpacker;       // set for a compressed input: reads go through it
    std::uint64_t rawRead;    // raw bytes read so far (within a limit)
    std::uint64_t converted;  // converted bytes copied out (views not counted)
    // For a mailbox, whose messages are found among converted bytes: where a CR was
    // dropped (the converted position of the LF after it), a ring from the oldest
    // position still wanted on, and how many were dropped before that.
    std::uint64_t* dropped;
    std::size_t droppedCapacity, droppedFirst, droppedCount;
    std::uint64_t droppedBefore;
    std::uint64_t rawLeft;     // raw bytes still to be handed out (limitInput); else UINT64_MAX
    std::uint64_t rawSkipped;  // raw bytes limitInput passed over before the message
};

inline constexpr std::size_t inputBlockSize = 64 * 1024;
// Room a raw block needs in front of it (a held CR is put back there).
inline constexpr std::size_t inputRoomInFront = 1;
// Raw blocks the worker may have read ahead, the one being converted included.
inline constexpr std::size_t readAheadBlocks = 8;

// A stream over the regular file path, opened read-only, or null with errno set
// (EISDIR for a directory, EPERM for anything else that is not a regular file).
// With streamToo a FIFO or a character device is opened as well, waiting for a
// FIFO's writer as cat would, and read as a stream like standard input.
InputStream* openInputFile(const char* path, bool streamToo = false);
// A stream over descriptor; closeInputStream closes it only when ownsDescriptor.
// capacity is the size of the raw block read at once (tests use tiny ones).
InputStream* openInputDescriptor(int descriptor, bool ownsDescriptor, std::size_t capacity = inputBlockSize);
// A stream whose raw blocks come from ring, filled by another thread with blocks of
// blockSize bytes, each with inputRoomInFront bytes of room in front. Closing the
// stream cancels the ring; the caller joins its filler and closes the ring after that.
InputStream* openInputRing(BlockRing* ring, std::size_t blockSize);
// Copies up to count converted bytes into dest; less than count only at the end.
std::size_t readInputBlock(InputStream* in, char* dest, std::size_t count);
// Converts what is left of the raw block, or else the next raw read, in place and
// hands all of it out: *bytesOut points at the count bytes returned (0 only at the
// end of the input). They stay valid, and may be overwritten by the caller, until
// the next read of any kind from in. Not for a mailbox (in->mailbox set).
std::size_t viewInputBlock(InputStream* in, char** bytesOut);
// Reads one line of at most size-1 bytes into line, newline kept, NUL-terminated.
// Returns line, or null when no byte is left (or size is below 2).
char* readInputLine(InputStream* in, char* line, std::size_t size);
// Releases the stream; closes the descriptor when it is owned. Null is ignored.
void closeInputStream(InputStream* in);

// The mailbox splitter (mailbox.cpp), a stage of the stream: up to count bytes of the
// current message (stopping after a newline when asked), fewer only at its end.
std::size_t readMessageBytes(InputStream* in, char* dest, std::size_t count, bool stopAfterNewline);
// The mailbox splitter: releases the splitting state of in, if any.
void endMailbox(InputStream* in);

// readInputBlock (or readInputLine when stopAfterNewline) without mailbox splitting.
std::size_t readConvertedBytes(InputStream* in, char* dest, std::size_t count, bool stopAfterNewline);
// Before the first read: reads until at least count raw bytes are in hand (or the
// input ends) and returns how many are; *bytes points at them. They are still unread.
std::size_t peekRawBytes(InputStream* in, std::size_t count, const char** bytes);
// Before the first read: when the input begins with the magic number of gzip, bzip2,
// xz or zstd, every read from now on, peeks included, gives the bytes it unpacks to.
void unpackWhenCompressed(InputStream* in);
// Once the input has ended: "" for a sound one, else the damage that ended a
// compressed input early ("corrupt gzip data after N bytes (M unpacked)").
std::string inputDamage(const InputStream* in);
// The raw offset of the converted byte at position (of those readConvertedBytes
// handed out) in a mailbox input. Positions asked for never go down; the dropped
// CRs before the one asked for are forgotten.
std::uint64_t rawPositionOf(InputStream* in, std::uint64_t position);
// After a peek: passes over skip of the bytes in hand and ends the input after the
// next bytes raw bytes (the message of an .emlx file); the rest is never read.
void limitInput(InputStream* in, std::size_t skip, std::uint64_t bytes);
// Streams opened from now on read a regular file of at least bytes bytes ahead on a
// second thread (4 MiB unless changed); returns the previous minimum.
std::uint64_t setReadAheadMinimum(std::uint64_t bytes);

}  // namespace vexfold
