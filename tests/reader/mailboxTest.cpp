// mailboxTest - splitting an mbox input into messages as its bytes stream by, against
// hand-made cases and the whole-input model
#include "reader/mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mailboxModel.h"
#include "support/streamFixture.h"

namespace vexfold {
namespace {

using test::streamOver;

// startMailbox must return true just when messages is non-empty: an accepted input gives at least
// one message, even an empty one, as "envelope without newline" shows.
struct SplitCase {
    const char* name;
    std::string input;
    std::vector<std::string> messages;  // empty: the input is no mailbox
};

// Reads each message in blocks of blockSize (or lines of at most lineSize-1 bytes
// when lineSize is set), checking that only a message's last block is short.
std::vector<std::string> readMessages(InputStream* in, std::size_t blockSize, std::size_t lineSize) {
    // Runs as a do-while because startMailbox already stands on the first message;
    // nextMailboxMessage moves on, and its false return ends the loop.
    std::vector<std::string> messages;
    // One byte more than either read size, so the same buffer serves block reads and lines with
    // their terminating zero.
    std::vector<char> block(std::max(blockSize, lineSize) + 1);
    do {
        std::string message;
        // Message numbers count from 1 and must follow the number of messages read so far.
        EXPECT_EQ(mailboxMessageIndex(in), static_cast<long>(messages.size() + 1));
        for (;;) {
            if (lineSize != 0) {
                // A null line ends the message, as readInputLine gives no line past the message's
                // end.
                if (readInputLine(in, block.data(), lineSize) == nullptr)
                    break;
                message += block.data();
                continue;
            }
            std::size_t got = readInputBlock(in, block.data(), blockSize);
            message.append(block.data(), got);
            // A short block marks the message's end; a full one may be followed by more.
            if (got < blockSize)
                break;
        }
        // Once a message is done, further reads give nothing until nextMailboxMessage; a line-only
        // reading has blockSize 0, so one byte is asked for instead.
        EXPECT_EQ(readInputBlock(in, block.data(), blockSize == 0 ? 1 : blockSize), 0u) << "bytes after the end";
        messages.push_back(message);
    } while (nextMailboxMessage(in));
    return messages;
}

std::string quotes(std::size_t count) { return std::string(count, '>'); }

// Names the boundary XY, so "--XY--" is the closing line the splitter looks for.
const std::string multipartHeader = "Content-Type: multipart/mixed; boundary=XY\n";

// Messages shown by length and first bytes: some are too long to print whole.
std::vector<std::string> shortened(const std::vector<std::string>& messages) {
    // Length, first 40 and last 40 bytes, which overlap for short messages; both sides go through
    // the same function, so they still compare equal.
    std::vector<std::string> shown;
    for (const std::string& m : messages)
        shown.push_back(std::to_string(m.size()) + ":" + m.substr(0, 40) + "..." +
                        m.substr(m.size() > 40 ? m.size() - 40 : 0));
    return shown;
}

// The rules these rows pin down: a "From " line starts a message only after an empty line, which
// is dropped with it; a quoted ">From" loses one '>'; inside an open multipart a candidate
// envelope is body text if the closing line comes before the next candidate.
const std::vector<SplitCase> splitCases = {
    {"header line first: no mailbox", "From: a@b\n\nbody\n", {}},
    {"short input: no mailbox", "From", {}},
    {"empty input: no mailbox", "", {}},
    {"one message", "From a@b Mon\nSubject: x\n\nbody\n", {"Subject: x\n\nbody\n"}},
    {"three messages", "From a\nA\n\nFrom b\nB\n\nFrom c\nC\n", {"A\n", "B\n", "C\n"}},
    {"From line without the empty line before it", "From a\nA\nFrom b\nB\n", {"A\nFrom b\nB\n"}},
    {"From line right after the envelope", "From a\nFrom b\n\nFrom c\n", {"From b\n", ""}},
    {"one empty line of two kept", "From a\nA\n\n\nFrom b\nB\n", {"A\n\n", "B\n"}},
    {"empty line at the end kept", "From a\nA\n\n", {"A\n\n"}},
    {"empty messages", "From a\n\nFrom b\n\nFrom c\n", {"", "", ""}},
    {"envelope without newline", "From a", {""}},
    {"From without its space", "From a\nA\n\nFrom\n", {"A\n\nFrom\n"}},
    {"From and space at the very end", "From a\nA\n\nFrom ", {"A\n", ""}},
    {"quoted From lines lose one '>'",
     "From a\n>From x\n>>From y\n>Fromz\n> From w\n>\n>",
     {"From x\n>From y\n>Fromz\n> From w\n>\n>"}},
    {"quoted From after an empty line", "From a\n\n>From b\n", {"\nFrom b\n"}},
    {"CR LF line ends", "From a\r\nA\r\n\r\nFrom b\r\nB\r\n", {"A\n", "B\n"}},
    {"long envelope lines", "From " + std::string(100000, 'x') + "\nA\n\nFrom " + std::string(70000, 'y'), {"A\n", ""}},
    {"long run of '>'",
     "From a\n" + quotes(70000) + "From x\n" + quotes(70000) + "x\n",
     {quotes(69999) + "From x\n" + quotes(70000) + "x\n"}},
    {"From line in a multipart closed before the next envelope is body text",
     "From a\n" + multipartHeader + "\n--XY\n\nFrom 1f3c Mon Sep 17 00:00:00 2001\nFrom: p\n\n--XY--\n\nFrom b\nB\n",
     {multipartHeader + "\n--XY\n\nFrom 1f3c Mon Sep 17 00:00:00 2001\nFrom: p\n\n--XY--\n", "B\n"}},
    {"boundary quoted on a continuation line, any case",
     "From a\nContent-type: multipart/mixed;\n\tBoundary = \"X Y\"\nSubject: s\n\n--X Y\n\nFrom p\n--X Y--",
     {"Content-type: multipart/mixed;\n\tBoundary = \"X Y\"\nSubject: s\n\n--X Y\n\nFrom p\n--X Y--"}},
    {"multipart without its closing line splits at the next envelope",
     "From a\n" + multipartHeader + "\n--XY\nA\n\nFrom b\nB\n",
     {multipartHeader + "\n--XY\nA\n", "B\n"}},
    {"closing line only after the next candidate",
     "From a\n" + multipartHeader + "\n--XY\n\nFrom p\nP\n\nFrom q\n--XY--\n",
     {multipartHeader + "\n--XY\n", "P\n", "--XY--\n"}},
    {"closing line already come",
     "From a\n" + multipartHeader + "\n--XY\n--XY--\n\nFrom b\n--XY--\n",
     {multipartHeader + "\n--XY\n--XY--\n", "--XY--\n"}},
    {"delimiter line is no closing line",
     "From a\n" + multipartHeader + "\n\nFrom b\n--XY\n--XY-\n",
     {multipartHeader + "\n", "--XY\n--XY-\n"}},
    {"boundary parameter in the body counts for nothing",
     "From a\nSubject: s\n\n" + multipartHeader + "\nFrom b\n--XY--\n",
     {"Subject: s\n\n" + multipartHeader, "--XY--\n"}},
};

// Each reading pairs a capacity with a block size, or with a line size when that is non-zero; {5,
// 0, 4} reads lines of at most 3 bytes over 5-byte blocks.
TEST(Mailbox, SplitsAtEveryBlockAndLineSize) {
    struct Reading {
        std::size_t capacity, blockSize, lineSize;
    };
    const std::vector<Reading> readings = {
        {inputBlockSize, 1024, 0}, {1, 1, 0}, {3, 7, 0}, {7, 3, 0}, {16, 5, 0}, {5, 0, 4}, {inputBlockSize, 0, 1024},
    };
    for (const SplitCase& c : splitCases) {
        for (const Reading& r : readings) {
            SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(r.capacity) + ", block " +
                         std::to_string(r.blockSize) + ", line " + std::to_string(r.lineSize));
            InputStream* in = streamOver(c.input, r.capacity);
            bool mailbox = startMailbox(in);
            EXPECT_EQ(mailbox, !c.messages.empty());
            if (mailbox) {
                EXPECT_EQ(shortened(readMessages(in, r.blockSize, r.lineSize)), shortened(c.messages));
            } else {
                // Nothing of an input that is no mailbox is lost to the look at its start.
                std::string all;
                char byte;
                while (readInputBlock(in, &byte, 1) == 1)
                    all += byte;
                EXPECT_EQ(all, c.input);
                // A rejected input has no current message, and its number is 0.
                EXPECT_EQ(mailboxMessageIndex(in), 0);
            }
            closeInputStream(in);
        }
    }
}

// The model gives the hand-made cases' messages, and one per raw span: offsets and
// lengths cover the input but for the envelope lines and the empty lines before them.
TEST(Mailbox, ModelSplitsTheCases) {
    // Rows and model must agree: the model is the reference for the random test below.
    for (const SplitCase& c : splitCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        for (const model::MailboxMessage& m : model::mailboxModel(c.input))
            messages.push_back(m.bytes);
        EXPECT_EQ(shortened(messages), shortened(c.messages));
    }
    // "From a\r\n" is 8 raw bytes, so message one lies at offset 8 with length 3, "A\r\n"; the
    // empty "\r\n" line before "From b" belongs to no message, and "From c" without a newline
    // leaves an empty last message at the input's end.
    std::string input = "From a\r\nA\r\n\r\nFrom b\nB\n\nFrom c";
    std::vector<model::MailboxMessage> split = model::mailboxModel(input);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(input.substr(split[0].offset, split[0].length), "A\r\n");
    EXPECT_EQ(input.substr(split[1].offset, split[1].length), "B\n");
    EXPECT_EQ(split[2].offset, input.size());
    EXPECT_EQ(split[2].length, 0u);
}

// Random mailboxes thick with the lines that matter, CR LF ends among them, read at
// several block sizes: the messages, their numbers, raw offsets and lengths are the
// model's.
TEST(Mailbox, RandomMailboxesMatchTheModel) {
    // "From", ">" and "-" carry no newline, so they join the next piece into new lines such as
    // ">From x" or "--XY--".
    const std::vector<std::string> pieces = {"\n",
                                             "\r\n",
                                             "From x\n",
                                             ">From y\n",
                                             ">>From z\n",
                                             ">\n",
                                             "text\n",
                                             "--XY\n",
                                             "--XY--\n",
                                             "--XY--x\n",
                                             multipartHeader,
                                             "Content-Type: text/plain;\n",
                                             " boundary=\"XY\"\n",
                                             "From \r\n",
                                             "From",
                                             ">",
                                             "-"};
    // A fixed-seed generator gives the same 300 inputs on every run.
    unsigned state = 2026;
    auto next = [&state] {
        state = state * 1103515245 + 12345;
        return (state >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 300; ++round) {
        // An envelope first makes every input a mailbox, so the model yields at least one message.
        std::string input = "From start\n";
        for (unsigned count = next() % 40; count > 0; --count)
            input += pieces[next() % pieces.size()];
        std::vector<model::MailboxMessage> expected = model::mailboxModel(input);
        ASSERT_FALSE(expected.empty());
        for (std::size_t capacity : {std::size_t{1}, std::size_t{5}, inputBlockSize}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", capacity " + std::to_string(capacity));
            InputStream* in = streamOver(input, capacity);
            ASSERT_TRUE(startMailbox(in));
            std::size_t n = 0;
            do {
                ASSERT_LT(n, expected.size());
                EXPECT_EQ(mailboxMessageIndex(in), static_cast<long>(n + 1));
                // The raw offset is known when the message starts; its length is checked only
                // after the message has been read through.
                EXPECT_EQ(messageOffset(in), expected[n].offset);
                std::string message;
                char block[3];
                // got starts at 3 so the loop runs once at least and stops at the first short
                // read.
                for (std::size_t got = 3; got == 3;) {
                    got = readInputBlock(in, block, 3);
                    message.append(block, got);
                }
                EXPECT_EQ(message, expected[n].bytes);
                EXPECT_EQ(messageLength(in), expected[n].length);
                ++n;
            } while (nextMailboxMessage(in));
            EXPECT_EQ(n, expected.size());
            closeInputStream(in);
        }
    }
}

// "From p\n" is 7 bytes and "\n--XY--\n" is 8, so within ends exactly limit bytes after the start
// of "From p" and keeps it inside the first message, while beyond ends one byte later and lets it
// split.
TEST(Mailbox, LooksAheadForTheClosingLineOneMebibyteAtMost) {
    const std::string header = "From a\n" + multipartHeader + "\n--XY\n\nFrom p\n";
    // Counted from the first byte of the "From p" line.
    const std::size_t limit = 1024 * 1024;  // from the "From p" line on
    // 7 + (limit - 15) + 8 = limit bytes.
    const std::string within = std::string(limit - 7 - 8, 'w') + "\n--XY--\n";
    // 7 + (limit - 14) + 8 = limit + 1 bytes, one past the look-ahead.
    const std::string beyond = std::string(limit - 7 - 7, 'b') + "\n--XY--\n";
    for (std::size_t capacity : {inputBlockSize, std::size_t{7}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        InputStream* in = streamOver(header + within + "\nFrom b\nB\n", capacity);
        ASSERT_TRUE(startMailbox(in));
        // substr(7) drops the "From a\n" envelope, which belongs to no message.
        EXPECT_EQ(readMessages(in, 4096, 0), (std::vector<std::string>{header.substr(7) + within, "B\n"}));
        EXPECT_EQ(model::mailboxModel(header + within + "\nFrom b\nB\n").size(), 2u);
        // Within the limit the inputs split into messages a and b; beyond it into a and p.
        EXPECT_EQ(model::mailboxModel(header + beyond).size(), 2u);
        closeInputStream(in);
        in = streamOver(header + beyond, capacity);
        ASSERT_TRUE(startMailbox(in));
        // "From p\n" becomes the envelope, so the second message is just the beyond text.
        EXPECT_EQ(readMessages(in, 4096, 0), (std::vector<std::string>{multipartHeader + "\n--XY\n", beyond}));
        closeInputStream(in);
    }
}

TEST(Mailbox, NextMessagePassesOverWhatWasLeftUnread) {
    InputStream* in = streamOver(
        "From a\nfirst line\n" + std::string(200000, 'z') + "\n>From x\n\nFrom b\nsecond\n\nFrom c\nthird\n", 4096);
    ASSERT_TRUE(startMailbox(in));
    char line[64];
    ASSERT_NE(readInputLine(in, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first line\n");
    // Passes over the unread rest of the first message.
    ASSERT_TRUE(nextMailboxMessage(in));
    ASSERT_TRUE(nextMailboxMessage(in));  // the second message is not read at all
    EXPECT_EQ(mailboxMessageIndex(in), 3);
    ASSERT_NE(readInputLine(in, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "third\n");
    // No envelope follows the third message, so there is no further message.
    EXPECT_FALSE(nextMailboxMessage(in));
    closeInputStream(in);
}

}  // namespace
}  // namespace vexfold
