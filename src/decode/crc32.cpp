// crc32 - slicing-by-8 CRC-32 over little- or big-endian loads of eight bytes
#include "decode/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace vexfold {

namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] is the byte-at-a-time table; tables[k][b] is the CRC of byte b followed
// by k zero bytes, so eight bytes fold in with eight look-ups.
constexpr CrcTables crcTables = [] {
    CrcTables tables{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        tables[0][b] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t b = 0; b < 256; ++b)
            tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
    }
    return tables;
}();
static_assert(crcTables[0][1] == 0x77073096u && crcTables[0][255] == 0x2D02EF8Du);

// Eight bytes from p as a little-endian number, whatever the machine's order.
inline std::uint64_t loadLittle64(const unsigned char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

}  // namespace

std::uint32_t updateCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    crc = ~crc;
    for (; length >= 8; data += 8, length -= 8) {
        std::uint64_t word = loadLittle64(data) ^ crc;
        crc = crcTables[7][word & 0xFF] ^ crcTables[6][(word >> 8) & 0xFF] ^ crcTables[5][(word >> 16) & 0xFF] ^
              crcTables[4][(word >> 24) & 0xFF] ^ crcTables[3][(word >> 32) & 0xFF] ^
              crcTables[2][(word >> 40) & 0xFF] ^ crcTables[1][(word >> 48) & 0xFF] ^ crcTables[0][word >> 56];
    }
    for (; length > 0; ++data, --length)
        crc = crcTables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace vexfold
