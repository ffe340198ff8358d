// tnefTest - the TNEF decoder against the whole-buffer model at every slice size, on
// streams built here field by field; damage, truncation and hostile lengths
#include "decode/tnef.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/tnefModel.h"

namespace vexfold {
namespace {

using test::tnefDecoded;
using test::tnefModel;

// Values are written low byte first: u16(0x1234) is "\x34\x12", and u32 puts the low 16 bits
// before the high.
std::string u16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }
std::string sumOf(const std::string& data) {
    // The checksum is the sum of the bytes as unsigned values, kept to 16 bits. "ab" gives 97 + 98
    // = 195, written as "\xC3\x00".
    unsigned sum = 0;
    for (char c : data)
        sum += static_cast<unsigned char>(c);
    return u16(sum & 0xFFFF);
}
const std::string signature = u32(0x223E9F78) + u16(1);

std::string attribute(int level, std::uint32_t id, const std::string& data) {
    // An attribute is a level byte, a u32 id, a u32 data length, the data, and a two-byte
    // checksum. attribute(1, id, "s") is therefore 1 + 4 + 4 + 1 + 2 = 12 bytes.
    return std::string(1, static_cast<char>(level)) + u32(id) + u32(static_cast<std::uint32_t>(data.size())) + data +
           sumOf(data);
}
std::string padded(std::string data) {
    // padded rounds up to a multiple of 4: "abcde" gains three zero bytes to make 8, and a 4-byte
    // value gains (4 - 0) % 4 = 0.
    data.append((4 - data.size() % 4) % 4, '\0');
    return data;
}
std::string binaryProperty(unsigned id, const std::string& value) {
    // A binary property is its type, id, a count of 1, the value length and the padded value.
    return u16(0x0102) + u16(id) + u32(1) + u32(static_cast<std::uint32_t>(value.size())) + padded(value);
}

// Properties of every shape: fixed, variable, multi-valued, named by number and name.
const std::string propertyList =
    u32(5) + u16(0x0003) + u16(0x0E21) + u32(7) +                                       // PtypInteger32
    binaryProperty(0x3701, "abcde") +                                                   // PtypBinary, padded
    u16(0x101F) + u16(0x3A00) + u32(2) + u32(2) + "x\0" + "\0\0" + u32(4) + "yz\0\0" +  // multi-valued string
    u16(0x0040) + u16(0x8001) + std::string(16, 'g') + u32(0) + u32(0x8233) + std::string(8, 't') +  // named by id
    u16(0x001E) + u16(0x8002) + std::string(16, 'g') + u32(1) + u32(6) + padded(std::string("n\0m\0\0\0", 6)) + u32(1) +
    u32(3) + padded("ab\0");

struct Stream {
    const char* name;
    std::string bytes;
};

std::vector<Stream> streams() {
    // The 3000 data bytes give the cut cases room to stop partway through a long attribute.
    std::string data(3000, 'd');
    std::string message = signature + attribute(1, 0x00089006, u32(0x10000)) + attribute(1, 0x0002800C, "body\0") +
                          attribute(1, 0x00069003, propertyList) + attribute(2, 0x00069002, std::string(14, 'r')) +
                          attribute(2, 0x0006800F, data) + attribute(2, 0x00069005, propertyList);
    std::string badSum = attribute(2, 0x0006800F, "xyz");
    // The last byte of an attribute is the checksum's high byte. Flipping its low bit breaks the
    // checksum while leaving the data intact.
    badSum[badSum.size() - 1] ^= 1;
    return {
        {"a whole message", message},
        {"empty input", ""},
        {"wrong signature", u32(0x223E9F79) + u16(1) + attribute(1, 0x8004, "s")},
        {"signature alone", signature},
        {"checksum mismatch", signature + badSum + attribute(1, 0x8004, "s")},
        {"cut in the attribute header", signature + attribute(1, 0x8004, "s").substr(0, 5)},
        {"cut in the data", message.substr(0, message.size() - 1500)},
        {"cut before the checksum", signature + attribute(1, 0x8004, "subject").substr(0, 16)},
        {"cut in a property value", message.substr(0, message.size() - propertyList.size() / 2)},
        {"unknown property type",
         signature + attribute(2, 0x00069005, u32(2) + u16(0x0099) + u16(1) + u32(0) + binaryProperty(0x3701, "q"))},
        {"value longer than its attribute",
         signature + attribute(2, 0x00069005, u32(1) + u16(0x0102) + u16(0x3701) + u32(1) + u32(100) + "short")},
        {"bytes after the last property", signature + attribute(2, 0x00069005, u32(0) + "left")},
        {"more properties than the attribute holds",
         signature + attribute(1, 0x00069003, u32(9) + u16(3) + u16(1) + u32(0))},
        {"a 4 GiB length claim", signature + std::string(1, '\2') + u32(0x0006800F) + u32(0xFFFFFFFF) + data},
        {"a 4 GiB value claim", signature + std::string(1, '\2') + u32(0x00069005) + u32(0xFFFFFFF0) + u32(1) +
                                    u16(0x0102) + u16(0x3701) + u32(1) + u32(0xFFFFFF00) + data},
    };
}

TEST(Tnef, MatchesTheModelInEverySliceSize) {
    for (const Stream& stream : streams()) {
        SCOPED_TRACE(stream.name);
        std::string expected = tnefModel(stream.bytes);
        // A slice of 1 << 20 is larger than every stream here, so that size feeds each stream in
        // one call.
        for (std::size_t slice : {1, 2, 3, 5, 9, 64, 4096, 1 << 20}) {
            SCOPED_TRACE(slice);
            EXPECT_EQ(tnefDecoded(stream.bytes, slice), expected);
        }
    }
}

// The model itself, pinned on small streams written out by hand.
TEST(Tnef, ReportsWhatTheStreamHolds) {
    std::string props = u32(2) + u16(0x0003) + u16(0x0E21) + u32(7) + binaryProperty(0x3701, "abcde");
    std::string stream = signature + attribute(1, 0x0002800C, "hi") + attribute(2, 0x00069005, props);
    // The Z line reads "1 0" after the intact checksum and "0 0" after the flipped one below. Each
    // property appears as a P line, its value as a B line, and E closes it.
    std::string expected =
        "A 1 2800c 2\nB 2:hi\nZ 1 0\n"
        "A 2 69005 " +
        std::to_string(props.size()) +
        "\n"
        "P 3 e21 4\nB 4:" +
        u32(7) + "\nE\nP 102 3701 5\nB 5:abcde\nE\nZ 1 0\nF complete\n";
    EXPECT_EQ(tnefDecoded(stream, 1), expected);
    EXPECT_EQ(tnefModel(stream), expected);

    std::string bad = attribute(1, 0x0002800C, "hi");
    // XOR with 0x40 changes the checksum's high byte, so the sum no longer matches.
    bad.back() ^= 0x40;
    EXPECT_EQ(tnefDecoded(signature + bad, 7), "A 1 2800c 2\nB 2:hi\nZ 0 0\nF complete\n");
    // Eleven bytes hold the level, id, length and "hi" (1 + 4 + 4 + 2) but no checksum. The data
    // still comes out, followed by truncated and no Z line.
    EXPECT_EQ(tnefDecoded(signature + bad.substr(0, 11), 7), "A 1 2800c 2\nB 2:hi\nF truncated\n");
    // Three bytes that do not start with signature end the stream as notTnef.
    EXPECT_EQ(tnefDecoded("MZ\x90", 7), "F notTnef\n");
}

// Bytes stream through as they come: a claim of 4 GiB costs nothing before its bytes.
TEST(Tnef, LongAttributesStreamThrough) {
    TnefDecoder d;
    startTnef(d);
    std::string head = signature + std::string(1, '\2') + u32(0x0006800F) + u32(0xFFFFFFFF);
    std::string block(1 << 20, 'b');
    // Only the header of an attribute claiming 0xFFFFFFFF bytes is fed. attributeStart reports
    // that claim in d.length.
    feedTnefBytes(d, reinterpret_cast<const unsigned char*>(head.data()), head.size());
    EXPECT_EQ(nextTnefEvent(d), TnefEvent::attributeStart);
    EXPECT_EQ(d.length, 0xFFFFFFFFu);
    EXPECT_EQ(nextTnefEvent(d), TnefEvent::needBytes);
    for (int i = 0; i < 8; ++i) {
        feedTnefBytes(d, reinterpret_cast<const unsigned char*>(block.data()), block.size());
        // Each 1 MiB block comes back as one attributeBytes event of exactly its size. The 8 MiB
        // fed is far below the claim, so the decoder hands bytes on instead of waiting for the
        // whole length.
        ASSERT_EQ(nextTnefEvent(d), TnefEvent::attributeBytes);
        EXPECT_EQ(d.size, block.size());
        EXPECT_EQ(nextTnefEvent(d), TnefEvent::needBytes);
    }
    endTnefBytes(d);
    EXPECT_EQ(nextTnefEvent(d), TnefEvent::finished);
    EXPECT_EQ(d.end, TnefEnd::truncated);
}

}  // namespace
}  // namespace vexfold
