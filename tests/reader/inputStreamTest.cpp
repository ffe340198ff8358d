// inputStreamTest - CR LF conversion, full blocks, views and fgets-like lines of the input layer
#include "reader/inputStream.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/streamFixture.h"

namespace vexfold {
namespace {

using test::streamOver;

// What the layer must deliver: every CR immediately followed by LF dropped.
std::string referenceConvert(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != '\r' || i + 1 == raw.size() || raw[i + 1] != '\n')
            out += raw[i];
    return out;
}

// Reads the whole stream in blocks of blockSize, checking that only the last block is short.
std::string readAllInBlocks(InputStream* in, std::size_t blockSize) {
    std::string out;
    std::vector<char> block(blockSize);
    for (;;) {
        std::size_t got = readInputBlock(in, block.data(), blockSize);
        out.append(block.data(), got);
        if (got < blockSize) {
            EXPECT_EQ(readInputBlock(in, block.data(), blockSize), 0u) << "data after a short block";
            return out;
        }
    }
}

// Reads the whole stream through views, each checked to lie in the stream's block
// and then scribbled over, as a reader may do with the bytes it has consumed.
std::string readAllInViews(InputStream* in) {
    std::string out;
    for (;;) {
        char* view = nullptr;
        std::size_t got = viewInputBlock(in, &view);
        if (got == 0)
            return out;
        EXPECT_GE(view, in->buffer - 1) << "view before the block";
        EXPECT_LE(view + got, in->buffer + in->capacity) << "view past the block";
        out.append(view, got);
        std::fill(view, view + got, '#');
    }
}

// Reads the whole stream with readInputBlock and viewInputBlock in turn, as chosen by random.
std::string readAllMixed(InputStream* in, std::mt19937& random) {
    std::string out;
    std::vector<char> block(17);
    for (;;) {
        std::size_t got = 0;
        if (random() % 2 == 0) {
            char* view = nullptr;
            got = viewInputBlock(in, &view);
            out.append(view, got);
        } else {
            std::size_t count = 1 + random() % block.size();
            got = readInputBlock(in, block.data(), count);
            out.append(block.data(), got);
        }
        if (got == 0)
            return out;
    }
}

struct ConversionCase {
    const char* name;
    std::string raw;
    std::string expected;
};

TEST(InputStream, ConvertsCrLfAtEverySplit) {
    const std::vector<ConversionCase> cases = {
        {"empty", "", ""},
        {"plain bytes", "abc", "abc"},
        {"CR LF pair", "a\r\nb", "a\nb"},
        {"lone CR kept", "a\rb", "a\rb"},
        {"CR as the last byte kept", "ab\r", "ab\r"},
        {"only a CR", "\r", "\r"},
        {"CR before CR LF", "\r\r\n", "\r\n"},
        {"two CRs at the end", "x\r\r", "x\r\r"},
        {"LF then CR", "\n\r", "\n\r"},
        {"pairs in a row", "\r\n\r\n", "\n\n"},
        {"mixed", "a\r\n\rb\r\r\n\n\rc\r\n", "a\n\rb\r\n\n\rc\n"},
    };
    for (const ConversionCase& c : cases) {
        for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, inputBlockSize}) {
            for (std::size_t blockSize : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1024}}) {
                SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity) + ", block " +
                             std::to_string(blockSize));
                InputStream* in = streamOver(c.raw, capacity);
                EXPECT_EQ(readAllInBlocks(in, blockSize), c.expected);
                closeInputStream(in);
            }
            SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity) + ", views");
            InputStream* in = streamOver(c.raw, capacity);
            EXPECT_EQ(readAllInViews(in), c.expected);
            EXPECT_EQ(readAllInViews(in), "") << "bytes after the end";
            closeInputStream(in);
        }
    }
}

TEST(InputStream, RandomTextMatchesReference) {
    std::mt19937 random(20240607);
    const char alphabet[] = {'\r', '\n', 'a', '-'};
    for (int round = 0; round < 300; ++round) {
        std::string raw(random() % 300, ' ');
        for (char& byte : raw)
            byte = alphabet[random() % sizeof alphabet];
        std::size_t capacity = 1 + random() % 9;
        std::size_t blockSize = 1 + random() % 17;
        SCOPED_TRACE("round " + std::to_string(round));
        InputStream* in = streamOver(raw, capacity);
        EXPECT_EQ(readAllInBlocks(in, blockSize), referenceConvert(raw));
        closeInputStream(in);
        in = streamOver(raw, capacity);
        EXPECT_EQ(readAllMixed(in, random), referenceConvert(raw)) << "blocks and views in turn";
        closeInputStream(in);
    }
}

struct LineCase {
    const char* name;
    std::string raw;
    std::size_t size;
    std::vector<std::string> lines;
};

TEST(InputStream, ReadsLinesLikeFgets) {
    const std::vector<LineCase> cases = {
        {"newlines kept", "ab\r\ncd\n", 1024, {"ab\n", "cd\n"}},
        {"last line without newline", "ab\ncd", 1024, {"ab\n", "cd"}},
        {"long line in pieces", "abcde\n", 3, {"ab", "cd", "e\n"}},
        {"one byte each", "a\r\nb", 2, {"a", "\n", "b"}},
        {"dropped CR frees room", "a\r\nb", 3, {"a\n", "b"}},
        {"lone CR is line content", "a\rb\r\n", 1024, {"a\rb\n"}},
        {"CR kept at the end", "a\r", 1024, {"a\r"}},
        {"empty input", "", 1024, {}},
        {"size 1 gives nothing", "abc", 1, {}},
    };
    for (const LineCase& c : cases) {
        for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{3}, inputBlockSize}) {
            SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity));
            InputStream* in = streamOver(c.raw, capacity);
            std::vector<char> line(c.size + 1, '#');
            std::vector<std::string> got;
            while (readInputLine(in, line.data(), c.size) != nullptr) {
                got.emplace_back(line.data());
                ASSERT_LE(got.back().size(), c.size - 1);
            }
            EXPECT_EQ(got, c.lines);
            EXPECT_EQ(line[c.size], '#') << "written past the line buffer";
            closeInputStream(in);
        }
    }
}

// A pipe delivers the text in small, delayed writes: every block must still come
// back full, and views, as short as the reads, must still join CR LF across them.
TEST(InputStream, ShortPipeReads) {
    std::string raw;
    for (int i = 0; i < 400; ++i)
        raw += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\r" : "\n");
    for (bool views : {false, true}) {
        SCOPED_TRACE(views ? "views" : "blocks");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer(test::writeInDribs, std::cref(raw), ends[1]);
        InputStream* in = openInputDescriptor(ends[0], true, 16);
        EXPECT_EQ(views ? readAllInViews(in) : readAllInBlocks(in, 100), referenceConvert(raw));
        closeInputStream(in);
        writer.join();
    }
}

TEST(InputStream, OpenInputFileReportsMissingFile) {
    errno = 0;
    EXPECT_EQ(openInputFile("/nonexistent-vexfold-dir/input.eml"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(InputStream, OpenInputFileReadsConverted) {
    char path[] = "/tmp/vexfoldInputXXXXXX";
    int descriptor = ::mkstemp(path);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "a\r\nb\r", 5), 5);
    ::close(descriptor);
    InputStream* in = openInputFile(path);
    ::unlink(path);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(readAllInBlocks(in, 1024), "a\nb\r");
    closeInputStream(in);
}

}  // namespace
}  // namespace vexfold
