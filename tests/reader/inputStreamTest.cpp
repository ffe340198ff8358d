// inputStreamTest - CR LF conversion, full blocks, views and fgets-like lines of the
// input layer, on plain reads and read ahead by the worker thread
#include "reader/inputStream.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/processors.h"
#include "support/streamFixture.h"

namespace vexfold {
namespace {

using test::streamOver;

// With VEXFOLD_TEST_READ_AHEAD=1 (ctest's second run of the reader tests) every test
// file, however small, is read ahead by the worker thread.
class ReadAheadEverywhere : public testing::Environment {
public:
    void SetUp() override {
        const char* value = std::getenv("VEXFOLD_TEST_READ_AHEAD");
        if (value != nullptr && std::strcmp(value, "1") == 0)
            setReadAheadMinimum(0);
    }
};
[[maybe_unused]] testing::Environment* const readAheadEverywhere =
    testing::AddGlobalTestEnvironment(new ReadAheadEverywhere);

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

// Sets the read-ahead minimum for one test and puts the previous one back.
class ReadAhead : public testing::Test {
protected:
    void SetUp() override {
        if (!severalProcessors())
            GTEST_SKIP() << "one processor: nothing is read ahead";
        previous = setReadAheadMinimum(0);
    }
    void TearDown() override { setReadAheadMinimum(previous); }
    std::uint64_t previous = 0;
};

// Reads the whole stream one line of at most 8 bytes at a time.
std::string readAllInLines(InputStream* in) {
    std::string out;
    char line[9];
    while (readInputLine(in, line, sizeof line) != nullptr)
        out += line;
    return out;
}

// The worker's blocks, taken in order by every kind of read, give what plain reads
// give: CR LF pairs split across blocks, a short last block, a last block that is
// full, a CR ending the file, an empty file; blocks as small as one byte keep the
// ring full and the worker waiting most of the time.
TEST_F(ReadAhead, EveryReadMatchesReference) {
    std::mt19937 random(20261217);
    std::string noisy(5000, ' ');
    for (char& byte : noisy)
        byte = "\r\naz"[random() % 4];
    const std::vector<std::string> inputs = {
        "", "\r", "a\r\nb", "abc\r\n\r\ndef\r", std::string(4096, 'x'), std::string(4093, 'y') + "\r\n\r", noisy,
    };
    for (const std::string& raw : inputs) {
        for (std::size_t capacity :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096}}) {
            for (int method = 0; method < 4; ++method) {
                SCOPED_TRACE("input of " + std::to_string(raw.size()) + " bytes, capacity " + std::to_string(capacity) +
                             ", method " + std::to_string(method));
                InputStream* in = streamOver(raw, capacity);
                ASSERT_NE(in, nullptr);
                std::string got = method == 0   ? readAllInViews(in)
                                  : method == 1 ? readAllInBlocks(in, 5)
                                  : method == 2 ? readAllInLines(in)
                                                : readAllMixed(in, random);
                EXPECT_EQ(got, referenceConvert(raw));
                EXPECT_NE(in->readAhead, nullptr) << "read on the calling thread";
                EXPECT_EQ(readAllInViews(in), "") << "bytes after the end";
                closeInputStream(in);
            }
        }
    }
}

// What a peek at the start has read stays first; the worker goes on from there.
TEST_F(ReadAhead, PeekedBytesComeFirst) {
    std::string raw = "From x\r\n" + std::string(300, 'b') + "\r\nend\r";
    InputStream* in = streamOver(raw, 16);
    const char* bytes = nullptr;
    ASSERT_GE(peekRawBytes(in, 5, &bytes), 5u);
    EXPECT_EQ(std::string(bytes, 5), "From ");
    std::mt19937 random(7);
    EXPECT_EQ(readAllMixed(in, random), referenceConvert(raw));
    closeInputStream(in);
}

// Closing in the middle of a file stops a worker waiting for a free block, or still
// inside a read; closing before the first read starts none.
TEST_F(ReadAhead, CloseStopsTheWorkerAnywhere) {
    std::string raw(1 << 20, 'q');
    for (std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
        SCOPED_TRACE("views taken before the close: " + std::to_string(taken));
        InputStream* in = streamOver(raw, 64);
        char* view = nullptr;
        for (std::size_t i = 0; i < taken; ++i)
            ASSERT_EQ(viewInputBlock(in, &view), 64u);
        EXPECT_EQ(in->readAhead != nullptr, taken > 0);
        closeInputStream(in);
    }
}

// Only regular files of at least the minimum are read ahead; a pipe never is.
TEST_F(ReadAhead, OnlyLargeRegularFiles) {
    setReadAheadMinimum(1000);
    for (std::size_t size : {std::size_t{999}, std::size_t{1000}}) {
        InputStream* in = streamOver(std::string(size, 'r'), 64);
        char* view = nullptr;
        EXPECT_EQ(viewInputBlock(in, &view), 64u);
        EXPECT_EQ(in->readAhead != nullptr, size >= 1000) << size << " bytes";
        closeInputStream(in);
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string raw(5000, 'p');
    std::thread writer(test::writeInDribs, std::cref(raw), ends[1]);
    InputStream* in = openInputDescriptor(ends[0], true, 16);
    EXPECT_EQ(readAllInViews(in), raw);
    EXPECT_EQ(in->readAhead, nullptr);
    closeInputStream(in);
    writer.join();
}

// A read that fails part way ends the input after the bytes before it, and its error
// is kept for the caller, whether the failing read was a plain one, a peek's or the
// worker's. The input is this process's memory through /proc/self/mem: a page of
// 'm' and the unmapped page after it.
TEST(InputStream, AFailedReadEndsTheInputAndIsKept) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapped = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* pages = static_cast<char*>(mapped);
    std::memset(pages, 'm', page);
    ASSERT_EQ(::munmap(pages + page, page), 0);
    enum class Way { plain, peek, ahead };
    for (Way way : {Way::plain, Way::peek, Way::ahead}) {
        if (way == Way::ahead && !severalProcessors())
            continue;
        SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)));
        int descriptor = ::open("/proc/self/mem", O_RDONLY);
        if (descriptor < 0) {
            GTEST_SKIP() << "no /proc/self/mem to fail a read";
        }
        auto offset = static_cast<off_t>(reinterpret_cast<std::intptr_t>(pages));
        ASSERT_EQ(::lseek(descriptor, offset, SEEK_SET), offset);
        std::uint64_t previous = setReadAheadMinimum(way == Way::ahead ? 0 : UINT64_MAX);
        InputStream* in = openInputDescriptor(descriptor, true);
        setReadAheadMinimum(previous);
        const char* peeked = nullptr;
        if (way == Way::peek) {
            EXPECT_EQ(peekRawBytes(in, 2 * page, &peeked), page);
        }
        EXPECT_EQ(readAllInViews(in), std::string(page, 'm'));
        EXPECT_EQ(in->readError, EIO);
        EXPECT_EQ(in->readAhead != nullptr, way == Way::ahead);
        closeInputStream(in);
    }
    ::munmap(pages, page);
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
