// binHexTest - the BinHex decoder against the plain encoder, text from an independent
// encoder, the one-go model, run-length sequences, damage and hostile lengths
#include "decode/binHex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/binHexModel.h"
#include "support/binHexReference.h"

namespace vexfold {
namespace {

using reference::binHexLines;
using reference::binHexStream;
using reference::binHexText;
using reference::runLengthCoded;

// Everything the decoder reports for one text.
struct Decoded {
    // Set on the header event, when headerCrc copies the decoder's crcMatches.
    bool header = false;
    bool headerCrc = false;
    std::string name;
    std::uint32_t dataLength = 0;
    std::uint32_t resourceLength = 0;
    std::string data;
    std::string resource;
    std::vector<bool> forkCrcs;  // one per forkEnd, in order
    bool finished = false;
    // Read from the decoder once feeding stops.
    bool damaged = false;
};

// Decodes text (from after its opening ':') fed in slices of slice bytes.
Decoded decode(std::string_view text, std::size_t slice = 1 << 20) {
    auto decoder = std::make_unique<BinHexDecoder>();
    BinHexDecoder& d = *decoder;
    startBinHex(d);
    Decoded out;
    // The bound is at <= size, so one empty slice is still fed when the size is a multiple of
    // slice. For text of 6 bytes in slices of 3 it feeds at 0, 3 and 6, and empty text is fed
    // once. Feeding stops as soon as the finish event is seen.
    for (std::size_t at = 0; at <= text.size() && !out.finished; at += slice) {
        std::string_view piece = text.substr(at, slice);
        feedBinHexText(d, piece.data(), piece.size());
        // After each slice, every event the decoder has is taken until it asks for more text.
        for (BinHexEvent event = nextBinHexEvent(d); event != BinHexEvent::needText && !out.finished;
             event = nextBinHexEvent(d)) {
            switch (event) {
            case BinHexEvent::header:
                out.header = true;
                // crcMatches is reused at each fork end, so the header's result must be copied
                // here.
                out.headerCrc = d.crcMatches;
                out.name.assign(d.header.name, d.header.nameLength);
                out.dataLength = d.header.dataLength;
                out.resourceLength = d.header.resourceLength;
                break;
            case BinHexEvent::forkBytes:
                (d.fork == BinHexFork::data ? out.data : out.resource)
                    .append(reinterpret_cast<const char*>(d.bytes), d.size);
                break;
            case BinHexEvent::forkEnd:
                out.forkCrcs.push_back(d.crcMatches);
                break;
            case BinHexEvent::finished:
                out.finished = true;
                break;
            // Never reached here: the loop condition ends on needText.
            case BinHexEvent::needText:
                break;
            }
        }
    }
    out.damaged = d.damaged;
    return out;
}

// The text after the opening ':'.
std::string body(const std::string& text) { return text.substr(1); }

// Bytes from 0 up, with runs of every length 1 to 300 of 0x00, 0x90 and 0xFF between.
std::string sample(std::size_t size) {
    // Piece i is the byte i * 7 followed by i % 300 copies of 0x00, 0x90 or 0xFF by turn. For
    // example, i = 2 gives byte 14 and two 0xFF, and i = 3 gives byte 21 and three 0x00. 0x90 is
    // the run-length marker, so its runs also test escaping.
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += static_cast<char>(i * 7);
        bytes.append(i % 300, "\x00\x90\xff"[i % 3]);
    }
    // Cuts the last run, so the size is exact.
    bytes.resize(size);
    return bytes;
}

TEST(BinHexDecoder, RoundTripsThroughThePlainEncoder) {
    const struct {
        const char* name;
        std::string data;
        std::string resource;
    } cases[] = {
        {"empty file", "", ""},
        {"one byte", "x", ""},
        {"sizes around a group", sample(127), ""},
        {"128 bytes", sample(128), ""},
        {"129 bytes", sample(129), ""},
        {"every byte value",
         [] {
             std::string all;
             for (int i = 0; i < 256; ++i)
                 all += static_cast<char>(i);
             return all;
         }(),
         ""},
        {"runs larger than a chunk", std::string(200000, '\x90') + std::string(70000, 'a'), ""},
        {"both forks", sample(5000), sample(3000)},
        {"only a resource fork", "", sample(1000)},
    };
    for (const auto& row : cases) {
        std::string text = body(binHexText("file.bin", row.data, row.resource));
        // Slices of 1, 3, 64, 65 and the whole text put the cuts at every kind of place in a line
        // and a group.
        for (std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{65}, text.size()}) {
            SCOPED_TRACE(std::string(row.name) + ", slices of " + std::to_string(slice));
            Decoded out = decode(text, slice);
            EXPECT_TRUE(out.header && out.headerCrc && out.finished && !out.damaged);
            EXPECT_EQ(out.name, "file.bin");
            EXPECT_EQ(out.data, row.data);
            EXPECT_EQ(out.resource, row.resource);
            // Both fork ends are reported with matching CRCs even when a fork is empty.
            EXPECT_EQ(out.forkCrcs, (std::vector<bool>{true, true}));
        }
    }
}

// Texts whole, cut, damaged and hostile, fed in slices of every size: the decoder's
// events are those of the one-go model. The model is pinned on the encoder's text.
TEST(BinHexDecoder, MatchesTheModelInEverySliceSize) {
    std::string good = body(binHexText("f.bin", sample(70000), sample(300)));
    std::string damaged = good;
    // '7' is outside the BinHex alphabet, so the text is damaged halfway.
    damaged[damaged.size() / 2] = '7';
    std::string flipped = binHexStream("g", "payload", "rsrc");
    // Flips the 0x20 bit of the last resource byte: the two CRC bytes follow it.
    flipped[flipped.size() - 3] ^= 0x20;
    // A header claiming 10 data and 5 resource bytes, then 'x' and 2000 sequences of 0x90 0xFF
    // that keep repeating it.
    std::string endless = runLengthCoded(reference::binHexHeader("rep", 10, 5)) + "x";
    for (int i = 0; i < 2000; ++i)
        endless += std::string("\x90\xff", 2);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"whole", good},
        {"without the closing colon", good.substr(0, good.find(':'))},
        {"cut in the data fork", good.substr(0, 3000)},
        {"cut in the header", good.substr(0, 9)},
        {"a byte outside the alphabet", damaged},
        {"a flipped resource byte", body(binHexLines(runLengthCoded(flipped)))},
        {"a run-length sequence first", body(binHexLines(std::string("\x90\x09", 2) + runLengthCoded(flipped)))},
        {"endless repeats", body(binHexLines(endless))},
        {"a claim of 4 GiB", body(binHexLines(runLengthCoded(reference::binHexHeader("big", 0xFFFFFFFF, 1) + "12")))},
        {"text from an independent encoder", "#@KPE'a[,R4iG!\"849K8G(4iG!!!!!!!$!!!!!!)CQKPE'a[)(G[FQaN#X*b!!!\n!:\n"},
        {"nothing", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The one-go model's text is the reference, and the decoder fed in each slice size must
        // print the same.
        std::string expected = test::binHexModel(row.text);
        for (std::size_t slice : {1, 2, 3, 64, 65, 4096, 1 << 20}) {
            SCOPED_TRACE(slice);
            EXPECT_EQ(test::binHexDecoded(row.text, slice), expected);
        }
    }
    // Pins the model on a good file: the expected text lists the header, the 200 data bytes, a
    // fork end, the 3 resource bytes, a fork end and the finish.
    std::string data = sample(200), resource = sample(3);
    EXPECT_EQ(test::binHexModel(body(binHexText("f", data, resource))),
              "H 1:f 200 3 1\nD 200:" + data + "\nE 1\nR 3:" + resource + "\nE 1\nF\n");
}

TEST(BinHexDecoder, TextOfAnIndependentEncoder) {
    // "hello world\n" named hello.txt, type TEXT, creator ttxt, written by another encoder.
    Decoded out = decode("#@KPE'a[,R4iG!\"849K8G(4iG!!!!!!!$!!!!!!)CQKPE'a[)(G[FQaN#X*b!!!\n!:\n");
    EXPECT_TRUE(out.headerCrc && out.finished);
    EXPECT_EQ(out.name, "hello.txt");
    EXPECT_EQ(out.data, "hello world\n");
    EXPECT_EQ(out.forkCrcs, (std::vector<bool>{true, true}));
}

TEST(BinHexDecoder, CrcIsXmodem) {
    const char check[] = "123456789";
    // 0x31C3 is the published CRC-16/XMODEM check value for "123456789".
    EXPECT_EQ(binHexCrc(0, reinterpret_cast<const unsigned char*>(check), 9), 0x31C3);
    // Every length and split point against the polynomial a bit at a time.
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<unsigned char>(i * 89 + 7));
    // Polynomial 0x1021, start 0, most significant bit first, kept to 16 bits.
    auto bitwise = [&bytes](std::size_t length) {
        unsigned crc = 0;
        for (std::size_t i = 0; i < length; ++i) {
            crc ^= static_cast<unsigned>(bytes[i]) << 8;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) != 0 ? (crc << 1 ^ 0x1021) & 0xFFFF : crc << 1 & 0xFFFF;
        }
        return static_cast<std::uint16_t>(crc);
    };
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        EXPECT_EQ(binHexCrc(0, bytes.data(), length), bitwise(length)) << "length " << length;
        std::size_t split = length / 3;
        // Passing the CRC of the first part as the start of the second must give the CRC of the
        // whole. This holds for every split at length / 3.
        EXPECT_EQ(binHexCrc(binHexCrc(0, bytes.data(), split), bytes.data() + split, length - split), bitwise(length))
            << "length " << length;
    }
}

TEST(BinHexDecoder, RunLengthSequences) {
    // Each row: the bytes of the data fork as coded, and what they expand to.
    const struct {
        const char* name;
        std::string coded;
        std::string expanded;
    } cases[] = {
        {"a count repeats the byte before it", std::string("a\x90\x05", 3), "aaaaa"},
        {"0x90 0x00 is the byte 0x90", std::string("\x90\x00", 2), "\x90"},
        {"an escaped 0x90 repeats too", std::string("\x90\x00\x90\x04", 4), std::string(4, '\x90')},
        {"sequences follow one another", std::string("b\x90\x03\x90\x03", 5), "bbbbb"},
        {"a count of 1 adds nothing", std::string("c\x90\x01", 3), "c"},
        {"a count of 2", std::string("d\x90\x02z", 4), "ddz"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The header declares the expanded size, since fork lengths count decoded bytes, not coded
        // ones.
        std::string stream = runLengthCoded(reference::binHexHeader("r", row.expanded.size(), 0)) + row.coded;
        std::string tail;
        // The CRCs cover the expanded data and the empty resource fork, not the coded bytes.
        reference::appendCrc(tail, row.expanded);
        reference::appendCrc(tail, "");
        Decoded out = decode(body(binHexLines(stream + runLengthCoded(tail))));
        EXPECT_EQ(out.data, row.expanded);
        EXPECT_EQ(out.forkCrcs, (std::vector<bool>{true, true}));
    }
}

TEST(BinHexDecoder, SequenceWithNothingBeforeItRepeatsNothing) {
    std::string stream = binHexStream("n", "", "");
    // A sequence with no byte before it must yield nothing, or the header that follows would be
    // shifted and fail its CRC.
    Decoded out = decode(body(binHexLines(std::string("\x90\x09", 2) + runLengthCoded(stream))));
    EXPECT_TRUE(out.headerCrc && out.finished);
}

TEST(BinHexDecoder, DamageIsReported) {
    std::string good = body(binHexText("f", "payload", "rsrc"));
    {
        SCOPED_TRACE("a byte outside the alphabet ends the text");
        std::string text = good;
        text[20] = '7';
        Decoded out = decode(text);
        EXPECT_TRUE(out.damaged);
        EXPECT_FALSE(out.finished);
    }
    {
        SCOPED_TRACE("the closing colon ends the text early without damage");
        // Ten characters and then ':' end the text before a whole header has arrived, and this is
        // not counted as damage.
        Decoded out = decode(good.substr(0, 10) + ":");
        EXPECT_FALSE(out.damaged || out.header || out.finished);
    }
    std::string stream = binHexStream("f", "payload", "rsrc");
    const struct {
        const char* name;
        std::size_t at;  // the stream byte flipped
        bool headerCrc;
        std::vector<bool> forkCrcs;
    } flips[] = {
        {"header", 3, false, {true, true}},
        {"data fork", stream.size() - 2 - 4 - 2 - 3, true, {false, true}},
        {"resource fork", stream.size() - 3, true, {true, false}},
    };
    for (const auto& row : flips) {
        SCOPED_TRACE(row.name);
        std::string bad = stream;
        bad[row.at] ^= 0x20;
        Decoded out = decode(body(binHexLines(runLengthCoded(bad))));
        EXPECT_EQ(out.headerCrc, row.headerCrc);
        EXPECT_EQ(out.forkCrcs, row.forkCrcs);
    }
}

TEST(BinHexDecoder, NoForkGoesBeyondItsDeclaredLength) {
    // A header that claims 4 GiB - 1 bytes, then a short fork; and a header of 10 bytes
    // followed by endless repeats: the first yields what is there, the second 10 bytes.
    std::string claim = reference::binHexHeader("big", 0xFFFFFFFF, 0xFFFFFFFF) + "12345";
    // The declared length is reported as claimed, and the five bytes present come out. The text
    // ends before the fork does, so the finish never comes.
    Decoded huge = decode(body(binHexLines(runLengthCoded(claim))));
    EXPECT_EQ(huge.dataLength, 0xFFFFFFFFu);
    EXPECT_EQ(huge.data, "12345");
    EXPECT_FALSE(huge.finished);

    std::string endless = runLengthCoded(reference::binHexHeader("rep", 10, 0)) + "x";
    for (int i = 0; i < 100000; ++i)
        endless += std::string("\x90\xff", 2);
    Decoded out = decode(body(binHexLines(endless)));
    // Output stops at the declared 10 bytes, however many repeats follow.
    EXPECT_EQ(out.data, std::string(10, 'x'));
    EXPECT_EQ(out.forkCrcs, (std::vector<bool>{false, false}));  // the CRCs are repeats too
    EXPECT_TRUE(out.finished);
}

TEST(BinHexDecoder, LongNameAndEarlyEnd) {
    // 255 is the largest name a one-byte length can hold.
    std::string name;
    for (int i = 0; i < 255; ++i)
        name += static_cast<char>('a' + i % 26);
    Decoded whole = decode(body(binHexText(name, "abc")));
    EXPECT_EQ(whole.name, name);
    EXPECT_EQ(whole.data, "abc");
    std::string stream = binHexStream(name, "abc", "");
    // 200 coded bytes end inside the 255-character name. No header is reported, and the cut is not
    // damage.
    Decoded cut = decode(body(binHexLines(runLengthCoded(stream).substr(0, 200))));
    EXPECT_FALSE(cut.header);
    EXPECT_FALSE(cut.damaged);
}

}  // namespace
}  // namespace vexfold
