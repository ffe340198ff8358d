// unpack - compressed inputs turned back into their bytes
//
// Each format is one library behind decodeStep, which runs it over the compressed
// bytes in hand and the room left in the caller's block; unpackBytes refills the
// compressed block, restarts the decoder between gzip members and bzip2 streams
// (xz and zstd go on by themselves), and tells the end of a stream from damage: an
// input that ends where no member or frame has just ended is truncated. A decoder
// that neither takes nor gives a byte while compressed bytes are in hand counts as
// corrupt, so no loop can spin.
#include "reader/unpack.h"

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace vexfold {

enum class UnpackState { running, ended, corrupt, truncated, tooLarge };

struct Unpacker {
    Compression kind;
    UnpackState state;
    char* input;  // compressed bytes read and not yet taken by the decoder
    std::size_t inputCapacity;
    std::size_t inputStart;
    std::size_t inputEnd;
    bool inputEnded;  // the descriptor reported its end, or failed
    bool readFailed;
    bool atBoundary;                       // a member or frame has just ended; no byte of another is taken
    std::atomic<std::uint64_t> bytesRead;  // from the descriptor, the first bytes included
    std::uint64_t bytesAskedFor;           // bytesRead at the last compressedBytesSinceAsked
    std::uint64_t consumed;                // compressed bytes taken by the decoder
    std::uint64_t unpacked;
    z_stream gzip;
    bz_stream bzip2;
    lzma_stream xz;
    ZSTD_DCtx* zstd;
};

namespace {

constexpr std::size_t unpackInputSize = 64 * 1024;
// The libraries count in unsigned int: each step offers them at most this much.
constexpr std::size_t stepLimit = UINT_MAX;

enum class Step { going, memberEnded, corrupt, tooLarge };

const char* formatName(Compression kind) {
    switch (kind) {
    case Compression::gzip:
        return "gzip";
    case Compression::bzip2:
        return "bzip2";
    case Compression::xz:
        return "xz";
    case Compression::zstd:
        return "zstd";
    case Compression::none:
        break;
    }
    return "plain";
}

// Starts (or starts again) the decoder of u's format.
void startDecoder(Unpacker* u) {
    switch (u->kind) {
    case Compression::gzip:
        // 16 above the window size: gzip members only, their header and trailer checked.
        if (inflateInit2(&u->gzip, MAX_WBITS + 16) != Z_OK)
            dieOutOfMemory();
        break;
    case Compression::bzip2:
        if (BZ2_bzDecompressInit(&u->bzip2, 0, 0) != BZ_OK)
            dieOutOfMemory();
        break;
    case Compression::xz:
        if (lzma_stream_decoder(&u->xz, unpackMemoryLimit, LZMA_CONCATENATED) != LZMA_OK)
            dieOutOfMemory();
        break;
    case Compression::zstd:
        u->zstd = ZSTD_createDCtx();
        // A window of 2^28 bytes is unpackMemoryLimit.
        if (u->zstd == nullptr || ZSTD_isError(ZSTD_DCtx_setParameter(u->zstd, ZSTD_d_windowLogMax, 28)))
            dieOutOfMemory();
        break;
    case Compression::none:
        break;
    }
}

void endDecoder(Unpacker* u) {
    switch (u->kind) {
    case Compression::gzip:
        inflateEnd(&u->gzip);
        break;
    case Compression::bzip2:
        BZ2_bzDecompressEnd(&u->bzip2);
        break;
    case Compression::xz:
        lzma_end(&u->xz);
        break;
    case Compression::zstd:
        ZSTD_freeDCtx(u->zstd);
        break;
    case Compression::none:
        break;
    }
}

// Runs the decoder once over the compressed bytes in hand into out (room bytes);
// *producedOut gets the bytes written, u->inputStart moves past the bytes taken.
Step decodeStep(Unpacker* u, char* out, std::size_t room, std::size_t* producedOut) {
    char* in = u->input + u->inputStart;
    std::size_t available = u->inputEnd - u->inputStart;
    room = std::min(room, stepLimit);
    std::size_t left = available;
    std::size_t roomLeft = room;
    Step step = Step::going;
    switch (u->kind) {
    case Compression::gzip: {
        u->gzip.next_in = reinterpret_cast<Bytef*>(in);
        u->gzip.avail_in = static_cast<uInt>(available);
        u->gzip.next_out = reinterpret_cast<Bytef*>(out);
        u->gzip.avail_out = static_cast<uInt>(room);
        int result = inflate(&u->gzip, Z_NO_FLUSH);
        left = u->gzip.avail_in;
        roomLeft = u->gzip.avail_out;
        if (result == Z_STREAM_END)
            step = Step::memberEnded;
        else if (result == Z_MEM_ERROR)
            dieOutOfMemory();
        else if (result != Z_OK && result != Z_BUF_ERROR)
            step = Step::corrupt;
        break;
    }
    case Compression::bzip2: {
        u->bzip2.next_in = in;
        u->bzip2.avail_in = static_cast<unsigned>(available);
        u->bzip2.next_out = out;
        u->bzip2.avail_out = static_cast<unsigned>(room);
        int result = BZ2_bzDecompress(&u->bzip2);
        left = u->bzip2.avail_in;
        roomLeft = u->bzip2.avail_out;
        if (result == BZ_STREAM_END)
            step = Step::memberEnded;
        else if (result == BZ_MEM_ERROR)
            dieOutOfMemory();
        else if (result != BZ_OK)
            step = Step::corrupt;
        break;
    }
    case Compression::xz: {
        u->xz.next_in = reinterpret_cast<const std::uint8_t*>(in);
        u->xz.avail_in = available;
        u->xz.next_out = reinterpret_cast<std::uint8_t*>(out);
        u->xz.avail_out = room;
        // Once the input has ended every byte left is in hand: the decoder is told so.
        lzma_ret result = lzma_code(&u->xz, u->inputEnded ? LZMA_FINISH : LZMA_RUN);
        left = u->xz.avail_in;
        roomLeft = u->xz.avail_out;
        if (result == LZMA_STREAM_END)
            step = Step::memberEnded;
        else if (result == LZMA_MEM_ERROR)
            dieOutOfMemory();
        else if (result == LZMA_MEMLIMIT_ERROR)
            step = Step::tooLarge;
        else if (result != LZMA_OK && result != LZMA_BUF_ERROR)
            step = Step::corrupt;
        break;
    }
    case Compression::zstd: {
        ZSTD_inBuffer source{in, available, 0};
        ZSTD_outBuffer target{out, room, 0};
        std::size_t result = ZSTD_decompressStream(u->zstd, &target, &source);
        left = available - source.pos;
        roomLeft = room - target.pos;
        if (!ZSTD_isError(result)) {
            // 0: a frame is complete and all of it flushed.
            if (result == 0)
                step = Step::memberEnded;
        } else if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) {
            dieOutOfMemory();
        } else if (ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge) {
            step = Step::tooLarge;
        } else {
            step = Step::corrupt;
        }
        break;
    }
    case Compression::none:
        break;
    }
    std::size_t taken = available - left;
    u->inputStart += taken;
    u->consumed += taken;
    *producedOut = room - roomLeft;
    u->unpacked += *producedOut;
    if (step == Step::going && taken == 0 && *producedOut == 0 && available > 0)
        step = Step::corrupt;
    return step;
}

// Reads the next compressed bytes; at the end (or a failed read) marks the input ended.
void refillInput(Unpacker* u, int descriptor, int& error) {
    u->inputStart = 0;
    u->inputEnd = 0;
    for (;;) {
        ssize_t got = ::read(descriptor, u->input, u->inputCapacity);
        if (got > 0) {
            u->inputEnd = static_cast<std::size_t>(got);
            u->bytesRead.store(u->bytesRead.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(got),
                               std::memory_order_relaxed);
            return;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            u->readFailed = true;
        }
        u->inputEnded = true;
        return;
    }
}

}  // namespace

Compression compressionOf(const char* bytes, std::size_t count) {
    struct Magic {
        Compression kind;
        const char* bytes;
        std::size_t length;
    };
    // gzip with deflate (method 8, the only one in use), bzip2 with its block size
    // digit checked below, xz, and a zstd frame.
    static constexpr Magic magics[] = {
        {Compression::gzip, "\x1f\x8b\x08", 3},
        {Compression::bzip2, "BZh", 3},
        {Compression::xz,
         "\xfd"
         "7zXZ\0",
         6},
        {Compression::zstd, "\x28\xb5\x2f\xfd", 4},
    };
    for (const Magic& magic : magics) {
        if (count < magic.length || std::memcmp(bytes, magic.bytes, magic.length) != 0)
            continue;
        if (magic.kind == Compression::bzip2 && (count < 4 || bytes[3] < '1' || bytes[3] > '9'))
            continue;
        return magic.kind;
    }
    return Compression::none;
}

Unpacker* openUnpacker(Compression kind, const char* first, std::size_t count) {
    auto* u = new Unpacker{};
    u->kind = kind;
    u->state = UnpackState::running;
    u->inputCapacity = std::max(unpackInputSize, count);
    u->input = static_cast<char*>(allocOrDie(u->inputCapacity));
    std::memcpy(u->input, first, count);
    u->inputEnd = count;
    u->bytesRead.store(count, std::memory_order_relaxed);
    u->bytesAskedFor = count;
    u->xz = LZMA_STREAM_INIT;
    startDecoder(u);
    return u;
}

std::size_t unpackBytes(Unpacker* u, int descriptor, char* into, std::size_t count, int& error) {
    std::size_t done = 0;
    while (done < count && u->state == UnpackState::running) {
        if (u->inputStart == u->inputEnd && !u->inputEnded) {
            refillInput(u, descriptor, error);
            continue;
        }
        bool inHand = u->inputStart < u->inputEnd;
        if (u->atBoundary) {
            if (!inHand) {
                u->state = UnpackState::ended;
                break;
            }
            // Another gzip member or bzip2 stream follows; zstd goes on to its next frame.
            if (u->kind != Compression::zstd) {
                endDecoder(u);
                startDecoder(u);
            }
            u->atBoundary = false;
        }
        std::size_t produced = 0;
        std::size_t takenBefore = u->inputStart;
        Step step = decodeStep(u, into + done, count - done, &produced);
        done += produced;
        switch (step) {
        case Step::going:
            // Nothing in hand, nothing more to come, and the decoder still wants more.
            if (!inHand && produced == 0 && u->inputStart == takenBefore)
                u->state = u->readFailed ? UnpackState::ended : UnpackState::truncated;
            break;
        case Step::memberEnded:
            // xz has gone through every stream of the input by then.
            if (u->kind == Compression::xz)
                u->state = UnpackState::ended;
            else
                u->atBoundary = true;
            break;
        case Step::corrupt:
            u->state = UnpackState::corrupt;
            break;
        case Step::tooLarge:
            u->state = UnpackState::tooLarge;
            break;
        }
    }
    return done;
}

std::size_t compressedBytesSinceAsked(Unpacker* u) {
    std::uint64_t read = u->bytesRead.load(std::memory_order_relaxed);
    auto since = static_cast<std::size_t>(read - u->bytesAskedFor);
    u->bytesAskedFor = read;
    return since;
}

std::string unpackFault(const Unpacker* u) {
    const char* name = formatName(u->kind);
    char text[160];
    auto consumed = static_cast<unsigned long long>(u->consumed);
    auto unpacked = static_cast<unsigned long long>(u->unpacked);
    switch (u->state) {
    case UnpackState::corrupt:
        std::snprintf(text, sizeof text, "corrupt %s data after %llu bytes (%llu unpacked)", name, consumed, unpacked);
        return text;
    case UnpackState::truncated:
        std::snprintf(text, sizeof text, "truncated %s data after %llu bytes (%llu unpacked)", name, consumed,
                      unpacked);
        return text;
    case UnpackState::tooLarge:
        std::snprintf(text, sizeof text,
                      "%s data needing more than %llu MiB of memory after %llu bytes (%llu unpacked)", name,
                      static_cast<unsigned long long>(unpackMemoryLimit >> 20), consumed, unpacked);
        return text;
    case UnpackState::running:
    case UnpackState::ended:
        break;
    }
    return {};
}

void closeUnpacker(Unpacker* u) {
    if (u == nullptr)
        return;
    endDecoder(u);
    std::free(u->input);
    delete u;
}

}  // namespace vexfold
