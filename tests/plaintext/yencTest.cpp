// yencTest - the keyword lines, and the data decoder over readers of every block size
#include "plaintext/yencFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "decode/crc32.h"
#include "plaintext/common.h"
#include "plaintext/uuFixture.h"
#include "support/readerModel.h"
#include "support/yencModel.h"

namespace vexfold {
namespace {

using namespace std::string_literals;

TEST(ParseYencLine, ReadsTheKeywordValues) {
    const struct {
        const char* line;
        std::int64_t part, total, size, begin, end, pcrc32, crc32;
        const char* name;  // null: no name=
    } cases[] = {
        {"=ybegin line=128 size=1000 name=my file.bin\n", -1, -1, 1000, -1, -1, -1, -1, "my file.bin"},
        {"=ybegin part=2 total=5 line=128 size=9 name= a  b \r\n", 2, 5, 9, -1, -1, -1, -1, " a  b "},
        {"=ybegin size=3 name=x size=4\n", -1, -1, 3, -1, -1, -1, -1, "x size=4"},
        {"=ypart begin=64001 end=128000\n", -1, -1, -1, 64001, 128000, -1, -1, nullptr},
        {"=yend size=64000 part=2 pcrc32=5B46b916 crc32=0684d9fd\n", 2, -1, 64000, -1, -1, 0x5B46B916, 0x0684D9FD,
         nullptr},
        {"=yend size= part=x crc32=\n", -1, -1, -1, -1, -1, -1, -1, nullptr},
        {"=ybegin total=99999999999999999999999 size=1 name=n\n", -1, std::int64_t{1} << 62, 1, -1, -1, -1, -1, "n"},
    };
    for (const auto& c : cases) {
        YencFields fields;
        parseYencLine(c.line, fields);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(fields.part, c.part);
        EXPECT_EQ(fields.total, c.total);
        EXPECT_EQ(fields.size, c.size);
        EXPECT_EQ(fields.begin, c.begin);
        EXPECT_EQ(fields.end, c.end);
        EXPECT_EQ(fields.pcrc32, c.pcrc32);
        EXPECT_EQ(fields.crc32, c.crc32);
        EXPECT_EQ(fields.hasName, c.name != nullptr);
        EXPECT_EQ(fields.name, c.name != nullptr ? c.name : "");
    }
}

// Encodes bytes as yEnc lines of width characters, escaping what a poster must
// (NUL, LF, CR, '=') and TAB, SPACE and '.' at a line's edges; made independently.
std::string yencLines(const std::string& bytes, std::size_t width) {
    std::string text, line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto encoded = static_cast<unsigned char>(static_cast<unsigned char>(bytes[i]) + 42);
        bool edge = line.empty() || i + 1 == bytes.size() || line.size() + 1 >= width;
        if (encoded == 0 || encoded == '\n' || encoded == '\r' || encoded == '=' ||
            (edge && (encoded == '\t' || encoded == ' ')) || (line.empty() && encoded == '.')) {
            line += '=';
            encoded = static_cast<unsigned char>(encoded + 64);
        }
        line += static_cast<char>(encoded);
        if (line.size() >= width || i + 1 == bytes.size()) {
            text += line + "\n";
            line.clear();
        }
    }
    return text;
}

// Every data test runs on each kernel the processor has; all must decode alike.
class YencDataTest : public UuTest, public testing::WithParamInterface<YencKernel> {
protected:
    void SetUp() override {
        UuTest::SetUp();
        if (!useYencKernel(GetParam()))
            GTEST_SKIP() << "this processor lacks the kernel's instructions";
    }
    void TearDown() override {
        for (YencKernel widest : {YencKernel::avx512, YencKernel::avx2})
            if (useYencKernel(widest))
                break;
        UuTest::TearDown();
    }

    // Decodes body read in blocks of blockSize bytes; the written bytes land in writtenOut.
    YencData decode(const std::string& body, std::size_t blockSize, std::uint64_t room, std::string& writtenOut,
                    std::string* restOut = nullptr, const char* boundary = nullptr) {
        BodyReader* reader = readerOver(body, blockSize);
        EXPECT_NE(reader, nullptr);
        if (boundary != nullptr)
            pushBoundary(reader, boundary);
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&buffer, &size);
        YencData data = decodeYencData(reader, out, room);
        std::fclose(out);
        writtenOut.assign(buffer, size);
        std::free(buffer);
        if (restOut != nullptr) {
            restOut->clear();
            for (int c = readChar(reader); c != -1; c = readChar(reader))
                *restOut += static_cast<char>(c);
        }
        closeBodyReader(reader);
        return data;
    }
};
INSTANTIATE_TEST_SUITE_P(YencKernels, YencDataTest,
                         testing::Values(YencKernel::portable, YencKernel::avx2, YencKernel::avx512),
                         [](const testing::TestParamInfo<YencKernel>& info) {
                             return info.param == YencKernel::portable ? "portable"
                                    : info.param == YencKernel::avx2   ? "avx2"
                                                                       : "avx512";
                         });

std::uint32_t crcOf(const std::string& bytes) {
    return updateCrc32(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST_P(YencDataTest, DecodesEscapesDotsAndEndings) {
    const struct {
        const char* name;
        std::string body;
        std::string bytes;
        YencEnd end;
        std::string rest;  // what the reader still holds afterwards
    } cases[] = {
        {"plain bytes minus 42", "*+,-\n=yend size=4\n", std::string("\0\1\2\3", 4), YencEnd::trailer, ""},
        {"escapes at the start, inside and at the end", "=@*=J\n=M=}\n=I=`=n\n=yend\n",
         "\xD6\x00\xE0\xE3\x13\xDF\xF6\x04"s, YencEnd::trailer, ""},
        {"a leading .. is one dot, a lone . is data", "..*\n.+\n=yend\n", "\x04\x00\x04\x01"s, YencEnd::trailer, ""},
        {"CR and LF are not data", "*\r+\r\n,\n=yend\n", std::string("\0\1\2", 3), YencEnd::trailer, ""},
        {"an = at a line's end escapes nothing", "*=\n+\n=yend\n", std::string("\0\1", 2), YencEnd::trailer, ""},
        {"a keyword line inside the data carries none", "*\n=ypart begin=1 end=2\n+\n=yend\n", std::string("\0\1", 2),
         YencEnd::trailer, ""},
        {"a keyword line with a NUL byte ends at its own newline", "*\n=ypart \0x\n+\n=yend\n"s, std::string("\0\1", 2),
         YencEnd::trailer, ""},
        {"a =ybegin line with a NUL byte is put back whole", "*\n=ybegin \0x\n*\n"s, std::string("\0", 1),
         YencEnd::nextBegin, "=ybegin \0x\n*\n"s},
        {"the text after =yend stays", "*\n=yend size=1\nbye\n", std::string("\0", 1), YencEnd::trailer, "bye\n"},
        {"a new =ybegin is put back", "*\n=ybegin size=1 name=b\n*\n", std::string("\0", 1), YencEnd::nextBegin,
         "=ybegin size=1 name=b\n*\n"},
        {"the end of the body without =yend", "*+\n,", std::string("\0\1\2", 3), YencEnd::bodyEnd, ""},
    };
    for (const auto& c : cases) {
        for (std::size_t blockSize : {1, 2, 3, 5, 4096}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
            std::string written, rest;
            YencData data = decode(c.body, blockSize, 1000, written, &rest);
            EXPECT_EQ(written, c.bytes);
            EXPECT_EQ(data.decoded, c.bytes.size());
            EXPECT_EQ(data.crc, crcOf(c.bytes));
            EXPECT_EQ(data.end, c.end);
            EXPECT_EQ(rest, c.rest);
        }
    }
}

// Long data with every byte value, over several stages: every byte decoded whatever
// the block size; the room cuts what is written (inside the first stage or a later
// one), never what is counted and checked.
TEST_P(YencDataTest, LongDataAndTheRoomLimit) {
    std::string bytes = sampleBytes(300000);
    std::string body = yencLines(bytes, 128) + "=yend size=300000\n";
    for (std::size_t blockSize : {7, 1000, 65536}) {
        SCOPED_TRACE("blocks of " + std::to_string(blockSize));
        std::string written;
        YencData data = decode(body, blockSize, bytes.size(), written);
        EXPECT_EQ(written, bytes);
        EXPECT_EQ(data.crc, crcOf(bytes));
        for (std::size_t room : {12345, 270001}) {
            data = decode(body, blockSize, room, written);
            EXPECT_EQ(written, bytes.substr(0, room));
            EXPECT_EQ(data.decoded, bytes.size());
            EXPECT_EQ(data.crc, crcOf(bytes));
        }
    }
}

// The model's data bytes of body as the reader hands it out (support/yencModel.h).
std::string modelYencData(const std::string& body) { return model::yencModel(model::modelOver(body).input).bytes; }

// Each unusual byte at every position of three 64-byte steps of a line (and so of
// five 32-byte ones), as the first or later line of the data: escapes of ordinary
// bytes, of '=', CR and a newline; a CR; a line end; a line starting with '.', "..",
// '=' or "--". The bytes in hand end anywhere, and also just after the unusual
// byte's first.
TEST_P(YencDataTest, UnusualBytesAtEveryPositionOfABlock) {
    const char* specials[] = {"=A", "==", "=\r", "=\n", "\r", "\n", "\n.", "\n..", "\n=B", "\n--", "\r\n", "=\r\n"};
    std::string plain;
    for (int i = 0; i < 200; ++i)
        plain += static_cast<char>('0' + i % 70);
    for (std::string lead : {"", "first line\n"}) {
        for (std::size_t kind = 0; kind < std::size(specials); ++kind) {
            const char* special = specials[kind];
            for (std::size_t position = 0; position <= 140; ++position) {
                std::string body = lead + plain.substr(0, position) + special + plain.substr(position) + "\n" + plain +
                                   "\n=yend size=1\n";
                for (std::size_t blockSize : {std::size_t{5}, lead.size() + position + 1, std::size_t{4096}}) {
                    SCOPED_TRACE("special " + std::to_string(kind) + " at " + std::to_string(position) +
                                 ", blocks of " + std::to_string(blockSize));
                    std::string written;
                    YencData data = decode(body, blockSize, 1000, written);
                    EXPECT_EQ(written, modelYencData(body));
                    EXPECT_EQ(data.end, YencEnd::trailer);
                }
            }
        }
    }
}

// A multipart delimiter line at every position of a block after full lines: the
// data ends before its newline.
TEST_P(YencDataTest, DelimiterLineEndsTheData) {
    std::string plain;
    for (int i = 0; i < 100; ++i)
        plain += static_cast<char>('A' + i % 26);
    std::string lead = plain + "\n" + plain.substr(0, 50) + "\n" + plain + "\n";
    for (std::size_t position = 0; position <= 70; ++position) {
        std::string data = lead + plain.substr(0, position);
        for (std::size_t blockSize : {5, 4096}) {
            SCOPED_TRACE("delimiter at " + std::to_string(position) + ", blocks of " + std::to_string(blockSize));
            std::string written;
            YencData result = decode(data + "\n--b\n" + plain + "\n=yend\n", blockSize, 100000, written, nullptr, "b");
            EXPECT_EQ(written, modelYencData(data));
            EXPECT_EQ(result.end, YencEnd::bodyEnd);
        }
    }
}

// Random lines thick with the bytes that matter, or with longer plain runs between
// them, against the model at several block sizes: the bytes, the ending and the text left.
TEST_P(YencDataTest, RandomLinesMatchTheModel) {
    const std::string alphabet = "==\r\n\n..-yab\t \x00\xff";
    unsigned state = 12345;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        return (state >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 400; ++round) {
        std::string body;
        std::size_t length = next() % (round < 300 ? 400 : 1500);
        std::size_t plainRun = next() % (round < 300 ? 80 : 200);
        for (std::size_t i = 0; i < length; ++i)
            body += i % (plainRun + 1) == plainRun ? alphabet[next() % alphabet.size()]
                                                   : static_cast<char>('A' + next() % 26);
        body += "\n=yend\n";
        model::YencModel expected = model::yencModel(model::modelOver(body).input);
        for (std::size_t blockSize : {1, 3, 33, 65, 130, 4096}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", blocks of " + std::to_string(blockSize));
            std::string written, rest;
            YencData data = decode(body, blockSize, 100000, written, &rest);
            ASSERT_EQ(written, expected.bytes);
            ASSERT_EQ(data.end, expected.end);
            ASSERT_EQ(rest, expected.rest);
        }
    }
}

}  // namespace
}  // namespace vexfold
