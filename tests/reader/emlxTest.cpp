// emlxTest - the length line of an Apple Mail file ends the input after the
// message, in raw bytes, wherever the blocks of the layer fall
#include "reader/emlx.h"

#include <gtest/gtest.h>

#include <string>

#include "support/streamFixture.h"

namespace vexfold {
namespace {

using test::streamOver;

// One input with what startEmlx must return and every byte the layer then hands out; for a
// rejected input that is the whole raw input, so the look at the length line loses nothing.
struct EmlxCase {
    const char* name;
    std::string raw;
    bool isEmlx;
    std::string expected;  // what the layer hands out afterwards
};

// Every byte after startEmlx, read through readInputBlock.
std::string readRest(InputStream* in) {
    // Stops at the first read giving 0 bytes; with a 100-byte block the long message takes many
    // calls.
    std::string out;
    char block[100];
    while (std::size_t got = readInputBlock(in, block, sizeof block))
        out.append(block, got);
    return out;
}

TEST(Emlx, LengthLineBoundsTheMessage) {
    // Lines end in CR LF here but in LF alone in the expected text, so the announced length is the
    // raw size, CRs included, and the message stops exactly before "<plist/>".
    std::string longMessage;
    for (int i = 0; i < 300; ++i)
        longMessage += "line " + std::to_string(i) + "\r\n";
    // In "length in raw bytes" 6 covers "a\r\nb\r\n", which comes out as "a\nb\n"; in "CR LF cut
    // by the end" 2 covers only "a\r", so a CR whose LF lies past the bound is kept.
    const EmlxCase cases[] = {
        {"plain length", "12\nabcdefghijkl<?xml plist", true, "abcdefghijkl"},
        {"blanks and CR LF", "  5   \r\nhello<plist>", true, "hello"},
        {"length in raw bytes", "6\na\r\nb\r\nrest", true, "a\nb\n"},
        {"CR LF cut by the end", "2\na\r\nrest", true, "a\r"},
        {"shorter than announced", "30\nonly this", true, "only this"},
        {"empty message", "0\nno message", true, ""},
        {"long message", std::to_string(longMessage.size()) + "\n" + longMessage + "<plist/>", true,
         [&] {
             std::string out;
             for (int i = 0; i < 300; ++i)
                 out += "line " + std::to_string(i) + "\n";
             return out;
         }()},
        {"no digits", "x5\nhello", false, "x5\nhello"},
        {"text after the digits", "5 hello\nworld", false, "5 hello\nworld"},
        {"no line end", "12345", false, "12345"},
        {"length past any file", "123456789012345678901234567890\nx", false, "123456789012345678901234567890\nx"},
    };
    for (const EmlxCase& row : cases) {
        // Capacity 3 splits even the length line "12\n" across blocks; each capacity gets a fresh
        // stream over the same bytes.
        for (std::size_t capacity : {std::size_t{3}, std::size_t{64}, inputBlockSize}) {
            SCOPED_TRACE(std::string(row.name) + ", capacity " + std::to_string(capacity));
            InputStream* in = streamOver(row.raw, capacity);
            ASSERT_NE(in, nullptr);
            EXPECT_EQ(startEmlx(in), row.isEmlx);
            EXPECT_EQ(readRest(in), row.expected);
            closeInputStream(in);
        }
    }
}

}  // namespace
}  // namespace vexfold
