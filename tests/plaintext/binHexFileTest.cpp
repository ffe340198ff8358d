// binHexFileTest - BinHex text in a body read in blocks of every size: full lines fed
// from the reader's buffer decode, stop at a delimiter line and leave the text after
// the file as lines read one at a time do
#include "plaintext/binHexFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plaintext/common.h"
#include "plaintext/uuFixture.h"
#include "support/binHexReference.h"

namespace vexfold {
namespace {

// What one decode leaves behind: the file written and the rest of the part.
struct BinHexOutcome {
    std::string written;
    std::string rest;
};

class BinHexFileTest : public UuTest {
protected:
    // Decodes body from its line that begins with ':', read in raw blocks of
    // blockSize bytes; boundary, when given, is a multipart delimiter to stop at.
    BinHexOutcome decode(const std::string& body, std::size_t blockSize, const char* boundary = nullptr) {
        std::remove("f.bin");
        test::ReaderPtr reader(readerOver(body, blockSize));
        EXPECT_NE(reader, nullptr);
        if (boundary != nullptr)
            pushBoundary(reader.get(), boundary);
        BinHexOutcome outcome;
        decodeBinHexBody(reader.get());
        char line[textLineSize];
        while (readBodyLine(line, textLineSize, reader.get()) != nullptr)
            outcome.rest += line;
        outcome.written = readFile("f.bin");
        return outcome;
    }
};

// Bytes with runs of 0x00, 0x90 and 0xFF of every length up to 200 between them.
std::string sampleWithRuns(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += static_cast<char>(i * 13 + 5);
        bytes.append(i % 200, "\x00\x90\xff"[i % 3]);
    }
    bytes.resize(size);
    return bytes;
}

// The text with its line number `line` cut in two.
std::string splitLine(const std::string& text, int line) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i)
        at = text.find('\n', at) + 1;
    return text.substr(0, at + 20) + "\n" + text.substr(at + 20);
}

// The text with a blank before the newline of line number `line`, and a blank line.
std::string trailingBlank(const std::string& text, int line) {
    std::size_t at = 0;
    for (int i = 0; i <= line; ++i)
        at = text.find('\n', at) + 1;
    return text.substr(0, at - 1) + " \n\n" + text.substr(at);
}

TEST_F(BinHexFileTest, LinesFromTheBufferDecodeAsLinesReadOneAtATime) {
    const std::string data = sampleBytes(12000) + sampleWithRuns(6000) + sampleBytes(8000, 3);
    const std::string text = reference::binHexText("f.bin", data);
    const std::string wide =
        reference::binHexLines(reference::runLengthCoded(reference::binHexStream("f.bin", data, {})), 76);
    // The file is complete within its last line, so the text after it stays in the part.
    ASSERT_GT(text.size() - text.rfind('\n', text.size() - 2), 10u);
    struct Case {
        std::string name;
        std::string body;
        const char* boundary;
        std::string written;
        std::string rest;
    };
    std::vector<Case> cases = {
        {"text after the file stays in the part", "intro\n" + text + "after the file\n", nullptr, data,
         "after the file\n"},
        {"lines of 76 characters", wide + "after\n", nullptr, data, "after\n"},
        {"a short line in the data is held, then fed", splitLine(text, 30) + "after\n", nullptr, data, "after\n"},
        {"a blank line and a line with a trailing blank", trailingBlank(splitLine(text, 5), 9) + "after\n", nullptr,
         data, "after\n"},
    };
    // With a resource fork after it, the file is complete at the line that holds the
    // data fork's CRC: the lines after that one stay in the part.
    {
        const std::string resource = sampleBytes(5000, 5);
        const std::string stream = reference::binHexStream("f.bin", data, resource);
        const std::string withResource = reference::binHexText("f.bin", data, resource);
        std::size_t throughCrc =
            reference::binHexHeader("f.bin", data.size(), resource.size()).size() + data.size() + 2;
        ASSERT_NE(stream[throughCrc - 1], stream[throughCrc]);  // no run across the end of the data fork
        std::size_t characters = (reference::runLengthCoded(stream.substr(0, throughCrc)).size() * 8 + 5) / 6;
        std::size_t at = 1;  // after the opening ':'
        for (std::size_t seen = 0; seen < characters; ++at)
            seen += withResource[at] != '\n';
        std::size_t restStart = withResource.find('\n', at - 1) + 1;
        cases.push_back({"a resource fork after the data stays in the part", withResource + "after\n", nullptr, data,
                         withResource.substr(restStart) + "after\n"});
    }
    // The data goes on after the delimiter line: none of it may be decoded.
    std::size_t cut = 0;
    for (int line = 0; line < 90; ++line) {
        if (line >= 60) {
            std::string before = decode(text.substr(0, cut), 4096).written;
            ASSERT_LT(before.size(), data.size());
            ASSERT_EQ(before, data.substr(0, before.size()));
            cases.push_back({"a delimiter line after line " + std::to_string(line),
                             text.substr(0, cut) + "--b\n" + text.substr(cut), "b", before, ""});
        }
        cut = text.find('\n', cut) + 1;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t blockSize : {1, 5, 64, 65, 66, 77, 4096}) {
            SCOPED_TRACE("blocks of " + std::to_string(blockSize));
            BinHexOutcome outcome = decode(c.body, blockSize, c.boundary);
            EXPECT_EQ(outcome.written, c.written);
            EXPECT_EQ(outcome.rest, c.rest);
        }
    }
}

}  // namespace
}  // namespace vexfold
