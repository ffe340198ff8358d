// bodyReaderTest - delimiter lines, the boundary stack, text put back, the edges of
// the stream's blocks and position invariance
#include "reader/bodyReader.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/readerModel.h"
#include "support/streamFixture.h"

namespace vexfold {
namespace {

using test::streamOver;

// Reads the current part with readChar to -1, and checks that -1 sticks.
std::string readPart(BodyReader* reader) {
    // Collects every byte readChar hands out until it answers -1, the end of the current part.
    std::string part;
    for (int c = readChar(reader); c != -1; c = readChar(reader)) {
        // readChar must give bytes as 0 to 255 so that a 0xFF byte can never be mistaken for the
        // -1 that ends the part.
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 255);
        part += static_cast<char>(c);
    }
    // A further call past the end must still answer -1 and must not start reading the next part.
    EXPECT_EQ(readChar(reader), -1) << "-1 did not stick";
    return part;
}

// The unread bytes lie after blockStart in the reader's buffer, or in the stream's
// block (with the spare byte in front of it).
void expectUnreadInBlock(const BodyReader* reader) {
    // The reader is working from its own buffer exactly when blockStart points at that buffer;
    // otherwise it reads the stream's block in place.
    bool inBuffer = reader->blockStart == reader->buffer;
    // In the stream's block the lowest allowed position is one byte before the block, the spare
    // byte that lets a byte be put back in front of the view.
    const char* first = inBuffer ? reader->buffer : reader->stream->buffer - 1;
    const char* end =
        inBuffer ? reader->buffer + reader->bufferSize : reader->stream->buffer + reader->stream->capacity;
    // The checks below hold between any two calls: nothing unread is negative, the cursor never
    // runs before blockStart, and the unread bytes never pass the end of the memory they lie in.
    ASSERT_GE(reader->available, 0);
    ASSERT_GE(reader->blockStart, first);
    ASSERT_GE(reader->cursor, reader->blockStart);
    ASSERT_LE(reader->cursor + reader->available, end);
}

// One kind of action a script step performs on the reader, or checks against it.
enum class Op { Push, Restart, Unread, Part, Take, Consume, Depth };

struct Step {
    Op op;
    // For Push and Unread this is the argument; for Part and Take it is what the reader must hand
    // out.
    std::string text;  // boundary, text put back, or the expected part or bytes
    int value = 0;     // expected result of Consume and Depth
};

// A named input with the steps to run over it; a small capacity makes the stream's blocks short so
// that lines are cut at block edges.
struct ScriptCase {
    const char* name;
    std::string input;
    std::vector<Step> steps;
    std::size_t capacity = inputBlockSize;  // raw block of the stream
};

// Runs the steps of one case on a reader over its input.
void runScript(const ScriptCase& c) {
    SCOPED_TRACE(c.name);
    // The stream is given the case's capacity, so the same script can run over blocks of 4, 8, 16,
    // 128 or 1024 bytes.
    BodyReader* reader = createBodyReader(streamOver(c.input, c.capacity));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.op) {
        case Op::Push:
            pushBoundary(reader, step.text.c_str());
            break;
        case Op::Restart:
            restartLine(reader);
            break;
        case Op::Unread:
            unreadText(step.text.c_str(), reader);
            break;
        case Op::Part:
            EXPECT_EQ(readPart(reader), step.text);
            break;
        // Reads exactly as many bytes as the expected text holds, leaving the reader in the middle
        // of the part for an Unread that follows.
        case Op::Take: {
            std::string taken;
            for (std::size_t k = 0; k < step.text.size(); ++k)
                taken += static_cast<char>(readChar(reader));
            EXPECT_EQ(taken, step.text);
            break;
        }
        case Op::Consume:
            EXPECT_EQ(consumeBoundaryLine(reader), step.value);
            break;
        case Op::Depth:
            EXPECT_EQ(boundaryDepth(reader), step.value);
            break;
        }
        // The buffer invariants are checked after each step, so a step that leaves the cursor
        // outside its memory is caught at that step.
        expectUnreadInBlock(reader);
    }
    closeBodyReader(reader);
}

// Small builders keep the case tables short; consume and depth carry only an expected number, and
// restart needs no argument, so it is one shared step.
Step push(std::string boundary) { return {Op::Push, std::move(boundary)}; }
Step part(std::string expected) { return {Op::Part, std::move(expected)}; }
Step unread(std::string text) { return {Op::Unread, std::move(text)}; }
Step take(std::string expected) { return {Op::Take, std::move(expected)}; }
Step consume(int expected) { return {Op::Consume, "", expected}; }
Step depth(int expected) { return {Op::Depth, "", expected}; }
const Step restart{Op::Restart, ""};

// A boundary longer than 70 characters, for the cases that show the reader keeps only its first
// 70.
const std::string boundary75 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567xy()+";
// The first 70 characters of boundary75: the part of it that the reader compares against a
// delimiter line.
const std::string boundary70 = boundary75.substr(0, 70);

TEST(BodyReader, DelimiterLines) {
    // Several cases rely on this boundary being longer than 70 characters, so its length is
    // checked first.
    ASSERT_EQ(boundary75.size(), 75u);
    // Across these cases consumeBoundaryLine answers 0 when a delimiter line opens another part at
    // the same depth, and 1 when it closes a level or when input ended, in which case depth drops
    // or, at the end of input, stays.
    const std::vector<ScriptCase> cases = {
        {"empty input without boundary", "", {part(""), part(""), depth(0)}},
        {"plain input without boundary", "ab\n--B\ncd\n", {part("ab\n--B\ncd\n")}},
        {"part ends before the newline",
         "abcde\n--B\n",
         {push("B"), part("abcde"), consume(0), part(""), consume(1), depth(1)}},
        {"CR before the newline belongs to the part", "abcde\r\r\n--B\n", {push("B"), part("abcde\r"), consume(0)}},
        {"closing delimiter", "a\n--B--\nepilogue\n", {push("B"), part("a"), consume(1), depth(0), part("epilogue\n")}},
        {"closing with text after it", "a\n--B--x\nepi", {push("B"), part("a"), consume(1), depth(0), part("epi")}},
        {"closing with trailing blanks", "a\n--B-- \t \nepi", {push("B"), part("a"), consume(1), part("epi")}},
        {"closing as the last bytes", "a\n--B--", {push("B"), part("a"), consume(1), depth(0), part("")}},
        {"prefix match opens a part", "a\n--Bx\nb\n--B--\n", {push("B"), part("a"), consume(0), part("b"), consume(1)}},
        {"blank before the hyphens opens a part",
         "a\n--B --\nb",
         {push("B"), part("a"), consume(0), part("b"), consume(1), depth(1)}},
        {"case matters", "a\n--b\nc", {push("B"), part("a\n--b\nc")}},
        {"truncated delimiter at the end is data", "a\n--BOUND", {push("BOUNDARY"), part("a\n--BOUND"), consume(1)}},
        {"two delimiters in a row",
         "a\n--B\n--B\nc",
         {push("B"), part("a"), consume(0), part(""), consume(0), part("c")}},
        {"empty boundary",
         "a\n--x\nb\n----\nc",
         {push(""), part("a"), consume(0), part("b"), consume(1), depth(0), part("c")}},
        {"75-character boundary kept as 70",
         "a\n--" + boundary75 + "\nb\n--" + boundary70 + "--\nc",
         {push(boundary75), part("a"), consume(0), part("b"), consume(1), part("c")}},
        {"closing test after 70 characters",
         "a\n--" + boundary75 + "--\nb",
         {push(boundary75), part("a"), consume(0), part("b")}},
        {"inner multipart ends at the outer delimiter",
         "x\n--A\ny\n--A--\n",
         {push("A"), push("B"), part("x"), consume(1), depth(1), part(""), consume(0), part("y"), consume(1),
          depth(0)}},
        {"inner reusing the outer boundary yields no part",
         "x\n--B\ny",
         {push("B"), push("B"), part("x"), consume(1), depth(1), part(""), consume(0), part("y")}},
        {"inner closes, outer goes on",
         "x\n--B\ny\n--B--\nz\n--A--\n",
         {push("A"), push("B"), part("x"), consume(0), part("y"), consume(1), depth(1), part("z"), consume(1), depth(0),
          part("")}},
        {"end of input with two boundaries",
         "x",
         {push("A"), push("B"), part("x"), consume(1), depth(1), part(""), consume(1), depth(1), part("")}},
        {"delimiter at the start after restartLine",
         "--B\nx\n--B--\n",
         {push("B"), restart, part(""), consume(0), part("x"), consume(1), part("")}},
        {"restartLine delivers its newline as preamble",
         "pre\n--B\nx",
         {push("B"), restart, part("\npre"), consume(0), part("x")}},
        {"first line is data without restartLine", "--B\nx", {push("B"), part("--B\nx")}},
        {"restartLine while stopped finds the delimiter again",
         "a\n--B\nb",
         {push("B"), part("a"), restart, part("\n"), consume(0), part("b")}},
        {"restartLine after the end of input", "x", {push("B"), part("x"), restart, part("\n"), consume(1)}},
        {"push while stopped keeps the stop",
         "a\n--A\nb",
         {push("A"), part("a"), push("B"), part(""), consume(1), consume(0), part("b")}},
        {"text put back while stopped",
         "abc\n--B\nd",
         {push("B"), part("abc"), unread("XY"), part("XY"), consume(0), part("d")}},
        {"text put back is read up to its newline while stopped",
         "abc\n--B\n",
         {push("B"), part("abc"), unread("X\nY"), part("X")}},
        {"texts put back read last first", "rest", {unread("B\n"), unread("A\n"), part("A\nB\nrest")}},
        {"delimiter inside text put back",
         "tail",
         {push("B"), unread("a\n--B\nb"), part("a"), consume(0), part("btail")}},
        // A newline put back after the end must not be skipped as a delimiter line.
        {"newline put back after the end of input",
         "x",
         {push("LONGBOUNDARY"), part("x"), unread("a\nb"), part("a"), consume(1), depth(1), part("")}},
    };
    // Each case gets a fresh reader, so one case's stack or put-back text cannot leak into the
    // next.
    for (const ScriptCase& c : cases)
        runScript(c);
}

// The edges of the stream's blocks, which the reader reads in place: CR LF pairs
// and delimiter lines cut by them, text put back and restartLine at a view's start.
TEST(BodyReader, BlockEdges) {
    // 128 bytes fill one 128-byte block exactly, so the newline before the delimiter line is the
    // first byte of the second block.
    const std::string a128(128, 'a');
    const std::string r100(100, 'r');
    // Each case gives its own capacity so the CR, the newline or the put-back text falls right on
    // a block edge.
    const std::vector<ScriptCase> cases = {
        {"CR LF split across blocks ends the part",
         "abc\r\n--B\nd",
         {push("B"), part("abc"), consume(0), part("d")},
         4},
        {"CR at a block end before another byte", "abc\rx\n--B\n", {push("B"), part("abc\rx"), consume(0)}, 4},
        {"CR at a block end before CR LF", "abc\r\r\nz", {part("abc\r\nz")}, 4},
        {"CR at a block end and the end of input", "abc\r", {push("B"), part("abc\r"), consume(1)}, 4},
        {"CR LF pairs closing up a block",
         "a\r\nb\r\n--B\r\nc\r\r\n",
         {push("B"), part("a\nb"), consume(0), part("c\r\n")},
         16},
        {"delimiter on the first byte of a block",
         a128 + "\n--B\n" + r100,
         {push("B"), part(a128), consume(0), part(r100)},
         128},
        {"restartLine at the start of a block",
         a128 + "\n--B\n" + r100,
         {push("B"), part(a128), restart, part("\n"), consume(0), part(r100)},
         128},
        {"text put back right after a block is taken",
         std::string(16, 'a') + "bcdefghijklmnopqtail",
         {take(std::string(16, 'a') + "b"), unread("XYZ"), part("XYZcdefghijklmnopqtail")},
         16},
        {"text put back over the bytes just read",
         "abcdefgh\n--B\nrest",
         {push("B"), take("abcde"), unread("XYZ\n"), part("XYZ\nfgh"), consume(0), part("rest")},
         1024},
        {"delimiter put back right after a block is taken",
         std::string(8, 'a') + "bcdefgh\n--B\nrest",
         {push("B"), take(std::string(8, 'a') + "b"), unread("\n--B\nx"), part(""), consume(0), part("xcdefgh"),
          consume(0), part("rest")},
         8},
    };
    for (const ScriptCase& c : cases)
        runScript(c);
}

// A delimiter line cut by the end of a 1024-byte block: the bytes left move to the
// reader's buffer and the rest of the line is read behind them.
TEST(BodyReader, DelimiterSplitAcrossBlockReads) {
    // The newline positions straddle the point where the bytes left in the 1024-byte block stop
    // being enough to judge the delimiter line: at 951 there are 73 bytes from the newline on, at
    // 952 only 72.
    for (std::size_t newlineAt : {900u, 951u, 952u, 1000u, 1020u, 1021u, 1022u, 1023u}) {
        SCOPED_TRACE("newline at " + std::to_string(newlineAt));
        // The text after the delimiter is longer than a block, so reading it checks that the
        // reader goes back to the stream's blocks after using its buffer.
        const std::string next = "next" + std::string(2000, 'n');
        BodyReader* reader = createBodyReader(streamOver(std::string(newlineAt, 'a') + "\n--BOUNDARY\n" + next, 1024));
        pushBoundary(reader, "BOUNDARY");
        // The part ends before the newline that precedes the delimiter line, so it is just the run
        // of 'a' bytes.
        EXPECT_EQ(readPart(reader), std::string(newlineAt, 'a'));
        // 73 bytes in hand from the newline on are enough; 72 are not.
        if (newlineAt >= 1024 - lookAheadWindow)
            EXPECT_EQ(reader->cursor, reader->buffer) << "unread bytes not moved to the buffer";
        else
            EXPECT_EQ(reader->cursor, reader->stream->buffer + newlineAt) << "moved without need";
        // The delimiter is not a closing one, so it opens a new part at the same depth.
        EXPECT_EQ(consumeBoundaryLine(reader), 0);
        EXPECT_EQ(readPart(reader), next);
        closeBodyReader(reader);
    }
}

// A stopped reader answers -1 without touching its buffer or the stream.
TEST(BodyReader, StoppedReaderStaysStill) {
    // With boundary B the second line is a delimiter line, so the part is only "a".
    BodyReader* reader = createBodyReader(streamOver("a\n--B\nb"));
    pushBoundary(reader, "B");
    EXPECT_EQ(readChar(reader), 'a');
    EXPECT_EQ(readChar(reader), -1);
    // Snapshot of the reader's place once it has stopped, compared after the repeated calls below.
    const char* cursor = reader->cursor;
    std::int32_t available = reader->available;
    char line[16];
    // Both ways of reading must answer the end of the part again and again without moving the
    // cursor or taking more from the stream.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readChar(reader), -1);
        EXPECT_EQ(readBodyLine(line, sizeof line, reader), nullptr);
    }
    EXPECT_EQ(reader->cursor, cursor);
    EXPECT_EQ(reader->available, available);
    // The stopped cursor rests on the newline before the delimiter line, which is why that newline
    // is not part of the part.
    EXPECT_EQ(*reader->cursor, '\n');
    closeBodyReader(reader);
}

// The pieces readBodyLine must give: each line cut into pieces of size-1 bytes, newline kept.
std::vector<std::string> expectedPieces(const std::string& text, std::size_t size) {
    // A buffer of size holds size-1 bytes and the terminating NUL; with size 3, "short\n" comes
    // out as "sh", "or" and "t\n".
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        // Lines are cut at their own newline first, so a piece never joins the end of one line to
        // the start of the next.
        for (std::size_t at = start; at < end; at += size - 1)
            pieces.push_back(text.substr(at, std::min(size - 1, end - at)));
        start = end;
    }
    return pieces;
}

TEST(BodyReader, ReadBodyLineInPieces) {
    const std::string longLine = std::string(3000, 'L') + "\n";
    // The text covers an empty line, a line much longer than any buffer, a CR inside a line and a
    // line of exactly 1024 bytes with its newline.
    const std::string text = "short\n\n" + longLine + "x\ry\n" + std::string(1023, 'e') + "\nlast";
    for (std::int32_t size : {2, 3, 1024}) {
        SCOPED_TRACE("size " + std::to_string(size));
        BodyReader* reader = createBodyReader(streamOver(text + "\n--B\nafter"));
        pushBoundary(reader, "B");
        // One byte past the size given to readBodyLine is set to '#' to show whether anything is
        // written beyond the stated size.
        std::vector<char> line(static_cast<std::size_t>(size) + 1, '#');
        std::vector<std::string> pieces;
        while (readBodyLine(line.data(), size, reader) != nullptr)
            pieces.emplace_back(line.data());
        EXPECT_EQ(line[static_cast<std::size_t>(size)], '#') << "written past the line buffer";
        EXPECT_EQ(pieces, expectedPieces(text, static_cast<std::size_t>(size)));
        // The pieces stop at the delimiter line, which then opens the next part.
        EXPECT_EQ(consumeBoundaryLine(reader), 0);
        ASSERT_NE(readBodyLine(line.data(), size, reader), nullptr);
        // The first line of the next part is cut to size-1 bytes like any other, so size 2 yields
        // just "a".
        EXPECT_EQ(std::string(line.data()), std::string("after").substr(0, static_cast<std::size_t>(size) - 1));
        closeBodyReader(reader);
    }
    // A reader with no boundary pushed, to see how a line longer than the buffer is resumed.
    BodyReader* reader = createBodyReader(streamOver(longLine));
    char line[1024];
    ASSERT_NE(readBodyLine(line, 1024, reader), nullptr);
    EXPECT_EQ(std::string(line), std::string(1023, 'L'));
    // Sizes 1 and 0 leave no room for a byte beside the NUL, so nothing is read.
    EXPECT_EQ(readBodyLine(line, 1, reader), nullptr);
    EXPECT_EQ(readBodyLine(line, 0, reader), nullptr);
    // The calls with size 1 and 0 consumed nothing: the next call goes on with the following 1023
    // bytes of the long line.
    ASSERT_NE(readBodyLine(line, 1024, reader), nullptr);
    EXPECT_EQ(std::string(line), std::string(1023, 'L'));
    closeBodyReader(reader);
}

// One case of putting text back: how much input there is, how much is read first and how long the
// text is, with the reader's buffer size expected afterwards.
struct UnreadCase {
    const char* name;
    std::size_t inputLength;  // bytes of the input, all 'x'
    std::size_t readFirst;    // bytes read before the text is put back
    std::size_t textLength;   // bytes put back, all 't'
    std::int32_t bufferSize;  // expected afterwards
};

TEST(BodyReader, UnreadTextGrowsToExactlyTheSum) {
    // The first three cases fit in a 1024-byte buffer; the others grow it to text plus 1 plus what
    // is still unread, so 1500 bytes put back with nothing unread give 1501.
    const std::vector<UnreadCase> cases = {
        {"room before the cursor", 2000, 500, 100, 1024},
        {"no room before the cursor: bytes move", 10, 3, 6, 1024},
        {"fills the room before the cursor exactly", 2000, 10, 9, 1024},
        {"grows to text plus 1 plus available", 2000, 1000, 1100, 1100 + 1 + 1000},
        {"grows with nothing unread", 1024, 1024, 1500, 1501},
        {"grows before anything was read", 0, 0, 3000, 3001},
    };
    for (const UnreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        BodyReader* reader = createBodyReader(streamOver(std::string(c.inputLength, 'x')));
        for (std::size_t i = 0; i < c.readFirst; ++i)
            ASSERT_EQ(readChar(reader), 'x');
        unreadText(std::string(c.textLength, 't').c_str(), reader);
        // The buffer size must be exactly the expected sum, neither smaller nor rounded up.
        EXPECT_EQ(reader->bufferSize, c.bufferSize);
        // At least one byte always stays in front of the cursor, which is the extra 1 in the grown
        // sizes.
        EXPECT_GT(reader->cursor, reader->blockStart);
        // The text put back comes first, followed by the input that was not yet read.
        EXPECT_EQ(readPart(reader), std::string(c.textLength, 't') + std::string(c.inputLength - c.readFirst, 'x'));
        closeBodyReader(reader);
    }
}

// Many pushes: the tables grow 20 slots at a time and keep the earlier boundaries.
TEST(BodyReader, DeepBoundaryStack) {
    // The only delimiter line names b7, which is the eighth boundary pushed.
    BodyReader* reader = createBodyReader(streamOver("a\n--b7\nz"));
    // 45 pushes of the boundaries b0 to b44 make the tables grow past their first sizes.
    for (int i = 0; i < 45; ++i) {
        char boundary[8];
        std::snprintf(boundary, sizeof boundary, "b%d", i);
        pushBoundary(reader, boundary);
    }
    // Growing 20 slots at a time, 45 boundaries need 60 slots.
    EXPECT_EQ(reader->slotCount, 60);
    EXPECT_EQ(readPart(reader), "a");
    // The b7 delimiter matches only the eighth level, so each of the 37 inner levels above it
    // closes in turn and answers 1.
    for (int level = 45; level > 8; --level)
        EXPECT_EQ(consumeBoundaryLine(reader), 1);
    EXPECT_EQ(boundaryDepth(reader), 8);
    // Down at depth 8 the same line matches the innermost boundary and opens a part holding "z".
    EXPECT_EQ(consumeBoundaryLine(reader), 0);
    EXPECT_EQ(readPart(reader), "z");
    closeBodyReader(reader);
}

// --- Position invariance against the reader model ---

// Splits raw input as the multipart handler reads one multipart body after restartLine,
// by the reader model: the preamble, each part, then "<end>" and the epilogue.
std::vector<std::string> modelSplit(const std::string& raw, const std::string& boundary) {
    // The model follows the same calls as splitWith, so its output is the list the real reader
    // must produce.
    model::ReaderModel reader = model::modelOver(raw);
    model::modelPushBoundary(reader, boundary);
    model::modelRestartLine(reader);
    std::vector<std::string> out;
    out.push_back(model::modelReadPart(reader));
    // Parts are collected while each delimiter opens another one; a closing delimiter or the end
    // of input stops the loop.
    while (model::modelConsumeBoundaryLine(reader) == 0)
        out.push_back(model::modelReadPart(reader));
    // The marker separates the last part from the epilogue read after the multipart ends.
    out.push_back("<end>");
    out.push_back(model::modelReadPart(reader));
    return out;
}

// Ways of reading a part: byte by byte, by lines into buffers of 2, 3 or 1024 bytes, or by plain
// runs taken straight from the cursor.
enum class Method { Chars, Lines2, Lines3, Lines1024, Runs };

// Reads the current part by one of the ways the other stages use.
std::string readPartBy(BodyReader* reader, Method method) {
    std::string part;
    char line[1024];
    switch (method) {
    case Method::Chars:
        return readPart(reader);
    case Method::Lines2:
    case Method::Lines3:
    case Method::Lines1024: {
        std::int32_t size = method == Method::Lines2 ? 2 : method == Method::Lines3 ? 3 : 1024;
        // Joining the pieces gives back the part, since the pieces keep their newlines and are cut
        // only by the buffer size.
        while (readBodyLine(line, size, reader) != nullptr)
            part += line;
        return part;
    }
    case Method::Runs:
        for (;;) {
            // The run is read directly at the cursor, so it is appended before takePlainRun moves
            // past it.
            std::size_t run = plainRunLength(reader);
            part.append(reader->cursor, run);
            takePlainRun(reader, run);
            // After each run one byte goes through readChar, which handles the byte the run
            // stopped at and answers -1 where the part ends.
            int c = readChar(reader);
            if (c == -1)
                return part;
            part += static_cast<char>(c);
        }
    }
    return part;
}

// Reads one multipart body the way the multipart handler does, and closes the reader.
std::vector<std::string> splitWith(BodyReader* reader, const std::string& boundary, Method method) {
    // restartLine lets the very first line of the input be a delimiter line, as it would be after
    // the headers.
    pushBoundary(reader, boundary.c_str());
    restartLine(reader);
    std::vector<std::string> out;
    out.push_back(readPartBy(reader, method));
    while (consumeBoundaryLine(reader) == 0)
        out.push_back(readPartBy(reader, method));
    out.push_back("<end>");
    out.push_back(readPartBy(reader, method));
    // The reader is closed here, so each call needs a fresh reader.
    closeBodyReader(reader);
    return out;
}

// A multipart body with @ standing for the boundary.
std::string multipartBody(const std::string& boundary) {
    // Around its real delimiters the body holds lines that only look like them: half the boundary,
    // "-- x", "--", "-", a long hyphen line, a boundary followed by a blank or by 'x', trailing
    // blanks after the closing hyphens and a delimiter in the epilogue.
    std::string body = "\r\n--@\r\nContent-Type: text/plain\r\n\r\none\r\n--" +
                       boundary.substr(0, boundary.size() / 2) + "\n-- x\n--\n-\n--" + std::string(90, 'q') +
                       "\r\n\r\r\n--@\n--@ trailing\ntwo\n--@x\nthree" + std::string(200, 'z') +
                       "\n--@--  \r\nepilogue\n--@\nstill epilogue\n";
    // The search goes on after each boundary just put in, so only the original markers are
    // replaced.
    for (std::size_t at = body.find('@'); at != std::string::npos; at = body.find('@', at + boundary.size()))
        body.replace(at, 1, boundary);
    return body;
}

// A preamble of length bytes holding CRs, newlines and hyphens but no delimiter line.
std::string preamble(std::size_t length) {
    // The pattern never starts a line with two hyphens, so no prefix of it can be taken for a
    // delimiter line.
    const std::string pattern = "ab-\r\n-c\r\n\rd";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += pattern[i % pattern.size()];
    return text;
}

TEST(BodyReader, PositionInvariance) {
    const Method methods[] = {Method::Chars, Method::Lines2, Method::Lines3, Method::Lines1024, Method::Runs};
    for (const std::string& boundary : {std::string("BOUNDARY"), boundary75}) {
        const std::string body = multipartBody(boundary);
        // Each shift moves the body by one byte, so its delimiter lines and CR LF pairs land at
        // every offset of the blocks.
        for (std::size_t shift = 0; shift <= 1100; ++shift) {
            const std::string raw = preamble(shift) + body;
            const std::vector<std::string> expected = modelSplit(raw, boundary);
            // A 75-character boundary is not closed by --B75--: the 71st character is no hyphen.
            ASSERT_EQ(expected.size(), boundary.size() > 70 ? 9u : 7u);
            // Shifting through 5 methods and 4 capacities together brings up every pairing within
            // any 20 consecutive shifts.
            Method method = methods[shift % 5];
            // Capacities of 7 and 100 give blocks much shorter than a delimiter line, forcing the
            // reader to copy into its own buffer often.
            const std::size_t capacities[] = {inputBlockSize, 7, 1024, 100};
            std::size_t capacity = capacities[shift % 4];
            SCOPED_TRACE("boundary of " + std::to_string(boundary.size()) + ", shift " + std::to_string(shift) +
                         ", method " + std::to_string(static_cast<int>(method)) + ", capacity " +
                         std::to_string(capacity));
            ASSERT_EQ(splitWith(createBodyReader(streamOver(raw, capacity)), boundary, method), expected);
        }
    }
}

// A pipe whose reads come back short gives views of a few bytes each; the parts
// and their ends must be the same as from a file.
TEST(BodyReader, ShortPipeReads) {
    // The same preamble and body as a file would give, with the model's split as the expected
    // result.
    const std::string raw = preamble(300) + multipartBody("BOUNDARY");
    const std::vector<std::string> expected = modelSplit(raw, "BOUNDARY");
    for (Method method : {Method::Chars, Method::Lines3, Method::Lines1024, Method::Runs}) {
        SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)));
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // A second thread writes the input into the pipe a few bytes at a time, so each read the
        // reader makes returns short.
        std::thread writer(test::writeInDribs, std::cref(raw), ends[1]);
        EXPECT_EQ(splitWith(createBodyReader(openInputDescriptor(ends[0], true)), "BOUNDARY", method), expected);
        // The split has read to the end of the pipe by now, so the writer has finished and can be
        // joined.
        writer.join();
    }
}

}  // namespace
}  // namespace vexfold
