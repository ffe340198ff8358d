// crc32Test - the CRC-32 against its check values and a bit-at-a-time model, whole, in pieces and long
#include "decode/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace vexfold {
namespace {

// The CRC one bit at a time, straight from the reflected polynomial.
std::uint32_t bitwiseCrc(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::uint32_t crcOf(const std::string& data, std::uint32_t crc = 0) {
    return updateCrc32(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

TEST(Crc32Test, CheckValues) {
    EXPECT_EQ(crcOf(""), 0u);
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(crcOf("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

// Every length up to a few eight-byte steps, and every split point of one buffer.
TEST(Crc32Test, MatchesTheBitwiseModelWholeAndInPieces) {
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += static_cast<char>((i * 151 + 17) & 0xFF);
    for (std::size_t length = 0; length <= 40; ++length)
        EXPECT_EQ(crcOf(data.substr(0, length)), bitwiseCrc(data.substr(0, length))) << "length " << length;
    std::uint32_t whole = bitwiseCrc(data);
    for (std::size_t split = 0; split <= data.size(); split += 7)
        EXPECT_EQ(crcOf(data.substr(split), crcOf(data.substr(0, split))), whole) << "split at " << split;
}

// Lengths and start offsets that reach the wide folding loops and their tails.
TEST(Crc32Test, MatchesTheBitwiseModelOnLongUnalignedRuns) {
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += static_cast<char>((i * 7919 + (i >> 5)) & 0xFF);
    for (std::size_t offset = 0; offset < 17; offset += 3) {
        for (std::size_t length : {63u,  64u,  65u,  127u, 128u, 200u,  255u,  256u,  257u,  320u,
                                   511u, 512u, 513u, 575u, 767u, 1023u, 1024u, 2047u, 4096u, 4983u}) {
            std::string run = data.substr(offset, length);
            EXPECT_EQ(crcOf(run), bitwiseCrc(run)) << "offset " << offset << " length " << length;
            // Continued from the CRC of the bytes before it.
            EXPECT_EQ(crcOf(run, crcOf(data.substr(0, offset))), bitwiseCrc(data.substr(0, offset + length)))
                << "after " << offset << " bytes, length " << length;
        }
    }
}

}  // namespace
}  // namespace vexfold
