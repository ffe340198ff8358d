// unpackTest - gzip, bzip2, xz and zstd inputs through the input layer: recognised
// by their first bytes, unpacked in members or frames of any number, and damage
// ending the input where it begins. The streams are made by each library's own
// encoder; the golden cases use the command-line compressors.
#include "reader/unpack.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reader/inputStream.h"
#include "support/compressors.h"
#include "support/streamFixture.h"

namespace vexfold {
namespace {

using test::bzip2Of;
using test::gzipOf;
using test::streamOver;
using test::xzOf;
using test::zstdOf;

struct Format {
    const char* name;
    std::string (*compress)(const std::string&);
    std::size_t magicLength;  // fewer bytes than this are plain input
};

const Format formats[] = {{"gzip", gzipOf, 3}, {"bzip2", bzip2Of, 4}, {"xz", xzOf, 6}, {"zstd", zstdOf, 4}};

// What the layer delivers of raw: every CR immediately followed by LF dropped.
std::string converted(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != '\r' || i + 1 == raw.size() || raw[i + 1] != '\n')
            out += raw[i];
    return out;
}

// Mail-like text with CR LF line ends and a stretch that compresses badly.
std::string sampleText(std::size_t lines, unsigned seed) {
    std::mt19937 random(seed);
    std::string raw;
    for (std::size_t i = 0; i < lines; ++i) {
        raw += "Line " + std::to_string(i) + ": ";
        for (int j = 0; j < 40; ++j)
            raw += static_cast<char>('A' + random() % 58);
        raw += "\r\n";
    }
    return raw;
}

// Unpacks in when compressed, then reads it all in blocks of 1000.
std::string readAll(InputStream* in) {
    unpackWhenCompressed(in);
    std::string out;
    char block[1000];
    while (std::size_t got = readInputBlock(in, block, sizeof block))
        out.append(block, got);
    return out;
}

// Two members (streams, frames) one after the other are one input, whatever the size
// of the raw blocks the layer reads, and the bytes come out converted.
TEST(Unpack, EveryFormatInMembers) {
    std::string first = sampleText(3000, 1);
    std::string second = sampleText(500, 2) + "last line without an end\r";
    for (const Format& format : formats) {
        std::string packed = format.compress(first) + format.compress(second);
        for (std::size_t capacity : {std::size_t{7}, std::size_t{4096}, inputBlockSize}) {
            SCOPED_TRACE(std::string(format.name) + ", capacity " + std::to_string(capacity));
            InputStream* in = streamOver(packed, capacity);
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(readAll(in), converted(first + second));
            EXPECT_EQ(inputDamage(in), "");
            closeInputStream(in);
        }
    }
}

// On a pipe whose reads come back a few bytes at a time, the first bytes are still
// enough to tell the format.
TEST(Unpack, PipeInDribs) {
    std::string raw = sampleText(200, 3);
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        std::string packed = format.compress(raw);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer(test::writeInDribs, std::cref(packed), ends[1]);
        InputStream* in = openInputDescriptor(ends[0], true, 16);
        EXPECT_EQ(readAll(in), converted(raw));
        EXPECT_EQ(inputDamage(in), "");
        closeInputStream(in);
        writer.join();
    }
}

// Bytes that only begin like a magic number, or a magic number alone, are plain input.
TEST(Unpack, PlainInputsStayPlain) {
    const std::vector<std::string> inputs = {
        "",
        "\x1f\x8b",
        std::string("\x1f\x8b\x07rest", 7),
        "BZh0 is no block size",
        "BZhx",
        "BZh",
        std::string("\xfd"
                    "7zXZ",
                    5),
        std::string("\x28\xb5\x2f", 3),
        "From someone\r\nbody\r\n",
    };
    for (const std::string& raw : inputs) {
        SCOPED_TRACE(raw);
        InputStream* in = streamOver(raw, 64);
        EXPECT_EQ(readAll(in), converted(raw));
        EXPECT_EQ(in->unpacker, nullptr);
        closeInputStream(in);
    }
}

// An input cut anywhere after its magic number gives the bytes unpacked from what is there, and is
// reported as truncated after its length unless the cut falls between members.
TEST(Unpack, TruncatedAnywhere) {
    std::string first = sampleText(300, 4);
    std::string second = sampleText(300, 5);
    for (const Format& format : formats) {
        std::string firstPacked = format.compress(first);
        std::string packed = firstPacked + format.compress(second);
        std::vector<std::size_t> cuts = {firstPacked.size(), packed.size() - 1};
        for (std::size_t cut = format.magicLength; cut < packed.size(); cut += 1 + cut / 3)
            cuts.push_back(cut);
        for (std::size_t cut : cuts) {
            SCOPED_TRACE(std::string(format.name) + " cut after " + std::to_string(cut) + " of " +
                         std::to_string(packed.size()));
            InputStream* in = streamOver(packed.substr(0, cut), 4096);
            std::string got = readAll(in);
            std::string whole = converted(first + second);
            EXPECT_EQ(got, whole.substr(0, got.size()));
            std::string damage = inputDamage(in);
            if (cut == firstPacked.size()) {
                EXPECT_EQ(got, converted(first));
                EXPECT_EQ(damage, "");
            } else {
                std::string expected =
                    "truncated " + std::string(format.name) + " data after " + std::to_string(cut) + " bytes (";
                EXPECT_EQ(damage.substr(0, expected.size()), expected);
            }
            closeInputStream(in);
        }
    }
}

// Bytes after a whole member that do not begin another one end the input as
// corrupt, after everything the member held.
TEST(Unpack, CorruptAfterAMember) {
    std::string raw = sampleText(100, 6);
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        std::string packed = format.compress(raw);
        InputStream* in = streamOver(packed + "this is no member of anything\n", 4096);
        EXPECT_EQ(readAll(in), converted(raw));
        std::string expected = "corrupt " + std::string(format.name) + " data after ";
        EXPECT_EQ(inputDamage(in).substr(0, expected.size()), expected);
        closeInputStream(in);
    }
}

// Damage inside the compressed data ends the input as corrupt (found at the latest
// by the check at the end of its member).
TEST(Unpack, CorruptInside) {
    std::string raw = sampleText(2000, 7);
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        std::string packed = format.compress(raw);
        for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i)
            packed[i] = static_cast<char>(packed[i] ^ 0x5a);
        InputStream* in = streamOver(packed, 4096);
        readAll(in);
        std::string damage = inputDamage(in);
        EXPECT_TRUE(damage.starts_with("corrupt " + std::string(format.name) + " data after ")) << damage;
        closeInputStream(in);
    }
}

// A zstd frame whose window is 1 GiB is refused before anything is allocated for it.
TEST(Unpack, WindowBeyondTheLimit) {
    // Magic, no single segment, window log 10 + 20, then a raw last block of one byte.
    const std::string frame("\x28\xb5\x2f\xfd\x00\xa0\x09\x00\x00x", 10);
    InputStream* in = streamOver(frame, 4096);
    EXPECT_EQ(readAll(in), "");
    EXPECT_TRUE(inputDamage(in).starts_with("zstd data needing more than 256 MiB of memory after ")) << inputDamage(in);
    closeInputStream(in);
}

}  // namespace
}  // namespace vexfold
