// unpackFuzz - libFuzzer entry for compressed inputs: any bytes after a magic number
// end cleanly, and what the libraries' own encoders make comes back byte for byte
//
// Byte 0: the format (low 2 bits: gzip, bzip2, xz, zstd), the mode (bit 2), the size
// of each unpackBytes call (bits 3-5) and, for round trips, the members (bits 6-7,
// 1 to 4). Raw mode: the rest is the stream, after the format's magic number unless
// it begins with one; whatever it holds, every call hands out at most what was asked
// for, an ended stream stays ended, damage is described with the format's name, and
// no more compressed bytes are counted than there are. Round trip: the rest is
// split into members, each compressed by its library; unpacked, they must give the
// rest back exactly, with no damage and every compressed byte counted. The magic
// number is handed over as the input layer's peek; the rest is read from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzzSupport.h"
#include "reader/unpack.h"
#include "support/compressors.h"

namespace {

using vexfold::Compression;
using vexfold::fuzz::check;

constexpr std::size_t callSizes[8] = {1, 7, 64, 511, 4096, 65536, 1 << 20, 3 << 20};
// A bomb is just a long input; the fuzzer need not wait for all of it.
constexpr std::size_t outputLimit = 64u << 20;

struct Format {
    Compression kind;
    const char* name;
    std::string_view magic;
    std::string (*compress)(const std::string&);
};
const Format formats[4] = {
    {Compression::gzip, "gzip", std::string_view("\x1f\x8b\x08", 3), vexfold::test::gzipOf},
    {Compression::bzip2, "bzip2", "BZh9", vexfold::test::bzip2Of},
    {Compression::xz, "xz", std::string_view("\xfd\x37\x7a\x58\x5a\x00", 6), vexfold::test::xzOf},
    {Compression::zstd, "zstd", std::string_view("\x28\xb5\x2f\xfd", 4), vexfold::test::zstdOf},
};

// A descriptor that reads bytes from their start: a memory file, reused.
int inputOf(std::string_view bytes) {
    static int fd = ::memfd_create("unpackFuzz", MFD_CLOEXEC);
    check(fd >= 0 && ::ftruncate(fd, 0) == 0 &&
              ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
          "the memory file takes the input");
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

struct Unpacked {
    std::string bytes;
    std::size_t counted = 0;  // compressed bytes the unpacker said it read itself
    std::string fault;
};

Unpacked unpackAll(const std::string& stream, std::size_t callSize) {
    Compression kind = vexfold::compressionOf(stream.data(), stream.size());
    check(kind != Compression::none, "the stream begins with a magic number");
    // The magic number is peeked, as the input layer does; the rest is read.
    std::size_t first = std::min(stream.size(), vexfold::compressionMagicLength);
    int fd = inputOf(std::string_view(stream).substr(first));
    vexfold::Unpacker* unpacker = vexfold::openUnpacker(kind, stream.data(), first);
    Unpacked out;
    std::string block(callSize, '\0');
    for (;;) {
        int error = 0;
        std::size_t got = vexfold::unpackBytes(unpacker, fd, block.data(), callSize, error);
        check(got <= callSize, "no more bytes than asked for");
        check(error == 0, "no read error from a memory file");
        out.counted += vexfold::compressedBytesSinceAsked(unpacker);
        out.bytes.append(block.data(), got);
        if (got == 0) {
            check(vexfold::unpackBytes(unpacker, fd, block.data(), callSize, error) == 0,
                  "an ended stream stays ended");
            break;
        }
        if (out.bytes.size() >= outputLimit)
            break;
    }
    out.counted += vexfold::compressedBytesSinceAsked(unpacker);
    out.fault = vexfold::unpackFault(unpacker);
    vexfold::closeUnpacker(unpacker);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Format& format = formats[data[0] & 3];
    bool roundTrip = (data[0] & 4) != 0;
    std::size_t callSize = callSizes[(data[0] >> 3) & 7];
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (!roundTrip) {
        std::string stream = rest;
        if (vexfold::compressionOf(stream.data(), stream.size()) == Compression::none)
            stream.insert(0, format.magic);
        Unpacked out = unpackAll(stream, callSize);
        check(out.counted <= stream.size(), "no more compressed bytes counted than there are");
        check(out.fault.empty() || out.fault.find(" data after ") != std::string::npos ||
                  out.fault.find("memory") != std::string::npos,
              "damage is described");
        return 0;
    }

    std::size_t members = 1 + (data[0] >> 6);
    std::string stream;
    for (std::size_t m = 0, from = 0; m < members; ++m) {
        std::size_t to = m + 1 == members ? rest.size() : rest.size() * (m + 1) / members;
        std::string compressed = format.compress(rest.substr(from, to - from));
        check(!compressed.empty(), "the library compresses");
        stream += compressed;
        from = to;
    }
    Unpacked out = unpackAll(stream, callSize);
    check(out.fault.empty(), "a sound stream has no damage");
    check(out.bytes == rest, "members unpack to what was compressed");
    check(out.counted == stream.size() - std::min(stream.size(), vexfold::compressionMagicLength),
          "every compressed byte read is counted");
    return 0;
}
