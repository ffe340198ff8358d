// binHex - the BinHex 4.0 decoder: text in; header, fork bytes and checks out
//
// Three stages, each pulling from the one before: text characters become 6-bit
// values and bytes (four characters, three bytes); 0x90 sequences expand into the
// chunk (0x90 0x00 is a literal 0x90, 0x90 n repeats the byte before it until it
// stands n times); the structure walks the expanded bytes through the header, the
// data fork and its CRC, the resource fork and its CRC. The chunk is refilled only
// once every byte in it is handed out, and a repeat that does not fit waits in
// repeatsLeft for the next fill. Four characters that make three bytes without a
// run marker go in one step.
#include "decode/binHex.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/report.h"

namespace vexfold {

namespace {

constexpr std::uint8_t invalidValue = 64;
constexpr std::uint8_t blankValue = 65;  // line breaks and blanks between characters
constexpr unsigned char runMarkerByte = 0x90;
constexpr std::size_t headerFixedSize = 22;  // the header without the name

constexpr std::array<std::uint8_t, 256> valueTable = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalidValue);
    constexpr char alphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    for (char blank : {' ', '\t', '\r', '\n'})
        table[static_cast<unsigned char>(blank)] = blankValue;
    return table;
}();
static_assert(valueTable['!'] == 0 && valueTable['0'] == 13 && valueTable['@'] == 22);
static_assert(valueTable['A'] == 23 && valueTable['`'] == 48 && valueTable['r'] == 63);
static_assert(valueTable['7'] == invalidValue && valueTable['O'] == invalidValue && valueTable[':'] == invalidValue);

// CRC-16/XMODEM (polynomial 0x1021, no reflection, start 0). crcTables[0] is the
// byte-at-a-time table; crcTables[k][b] is the CRC of byte b followed by k zero
// bytes, so eight bytes fold in with eight independent look-ups.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr CrcTables crcTables = [] {
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        tables[0][i] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            unsigned crc = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>(crc << 8 ^ tables[0][crc >> 8]);
        }
    }
    return tables;
}();
static_assert(crcTables[0][1] == 0x1021 && crcTables[1][1] == 0x3331);

std::uint32_t bigEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint16_t bigEndian16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Ends the text; a byte outside the alphabet marks it damaged.
void endText(BinHexDecoder& d, bool damaged) {
    d.textEnded = true;
    d.damaged = damaged;
    d.textLeft = 0;
}

// One byte out of the 6-bit stage into the run-length stage.
void expandByte(BinHexDecoder& d, unsigned byte, std::size_t& filled) {
    if (d.runMarker) {
        d.runMarker = false;
        if (byte == 0) {
            d.chunk[filled++] = runMarkerByte;
            d.lastByte = runMarkerByte;
        } else if (d.lastByte >= 0) {
            d.repeatsLeft = byte - 1;  // the byte already stands once
        }
    } else if (byte == runMarkerByte) {
        d.runMarker = true;
    } else {
        d.chunk[filled++] = static_cast<unsigned char>(byte);
        d.lastByte = static_cast<int>(byte);
    }
}

// Refills the chunk from pending repeats and the text; the number of bytes in it.
std::size_t fillChunk(BinHexDecoder& d) {
    std::size_t filled = 0;
    while (filled < binHexChunkSize) {
        if (d.repeatsLeft > 0) {
            std::size_t count = std::min<std::size_t>(d.repeatsLeft, binHexChunkSize - filled);
            std::memset(d.chunk + filled, d.lastByte, count);
            filled += count;
            d.repeatsLeft -= static_cast<unsigned>(count);
            continue;
        }
        if (d.textLeft == 0)
            break;
        // Characters until the chunk is full or a repeat is pending; each gives at most one byte.
        while (d.textLeft > 0 && filled < binHexChunkSize && d.repeatsLeft == 0) {
            // Four characters at once where they make three bytes that are not run markers.
            if (d.bitCount == 0 && !d.runMarker && d.textLeft >= 4 && binHexChunkSize - filled >= 3) {
                const auto* text = reinterpret_cast<const unsigned char*>(d.text);
                unsigned values[4] = {valueTable[text[0]], valueTable[text[1]], valueTable[text[2]],
                                      valueTable[text[3]]};
                if ((values[0] | values[1] | values[2] | values[3]) < invalidValue) {
                    std::uint32_t group = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
                    unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16),
                                              static_cast<unsigned char>(group >> 8),
                                              static_cast<unsigned char>(group)};
                    if (bytes[0] != runMarkerByte && bytes[1] != runMarkerByte && bytes[2] != runMarkerByte) {
                        std::memcpy(d.chunk + filled, bytes, 3);
                        filled += 3;
                        d.lastByte = bytes[2];
                        d.bits = group;
                        d.text += 4;
                        d.textLeft -= 4;
                        continue;
                    }
                }
            }
            unsigned char c = static_cast<unsigned char>(*d.text);
            ++d.text;
            --d.textLeft;
            std::uint8_t value = valueTable[c];
            if (value >= invalidValue) {
                if (value == blankValue)
                    continue;
                endText(d, c != ':');
                break;
            }
            d.bits = (d.bits << 6 | value) & 0xFFFFFF;
            d.bitCount += 6;
            if (d.bitCount >= 8) {
                d.bitCount -= 8;
                expandByte(d, (d.bits >> d.bitCount) & 0xFF, filled);
            }
        }
    }
    return filled;
}

// Takes up to want bytes of the chunk into dest; the number taken.
std::size_t takeBytes(BinHexDecoder& d, unsigned char* dest, std::size_t want) {
    std::size_t count = std::min(want, d.chunkEnd - d.chunkStart);
    std::memcpy(dest, d.chunk + d.chunkStart, count);
    d.chunkStart += count;
    return count;
}

// Reads the fields of a complete header; true when its CRC matches.
bool parseHeader(BinHexDecoder& d) {
    const unsigned char* p = d.headerBytes;
    BinHexHeader& h = d.header;
    h.nameLength = p[0];
    std::memcpy(h.name, p + 1, h.nameLength);
    h.name[h.nameLength] = '\0';
    p += 1 + h.nameLength + 1;  // the name and the version byte
    std::memcpy(h.type, p, 4);
    std::memcpy(h.creator, p + 4, 4);
    h.flags = bigEndian16(p + 8);
    h.dataLength = bigEndian32(p + 10);
    h.resourceLength = bigEndian32(p + 14);
    std::size_t covered = d.headerHave - 2;
    return binHexCrc(0, d.headerBytes, covered) == bigEndian16(d.headerBytes + covered);
}

}  // namespace

std::uint16_t binHexCrc(std::uint16_t crc, const unsigned char* bytes, std::size_t length) {
    const auto& t = crcTables;
    for (; length >= 8; bytes += 8, length -= 8) {
        crc = static_cast<std::uint16_t>(t[7][(crc >> 8) ^ bytes[0]] ^ t[6][(crc & 0xFF) ^ bytes[1]] ^ t[5][bytes[2]] ^
                                         t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^
                                         t[0][bytes[7]]);
    }
    for (; length > 0; ++bytes, --length)
        crc = static_cast<std::uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ *bytes) & 0xFF]);
    return crc;
}

std::size_t binHexTextRun(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length && valueTable[static_cast<unsigned char>(text[i])] < invalidValue)
        ++i;
    return i;
}

void startBinHex(BinHexDecoder& d) {
    d.text = nullptr;
    d.textLeft = 0;
    d.textEnded = false;
    d.damaged = false;
    d.bits = 0;
    d.bitCount = 0;
    d.lastByte = -1;
    d.runMarker = false;
    d.repeatsLeft = 0;
    d.stage = BinHexStage::header;
    d.forkLeft = 0;
    d.crc = 0;
    d.headerHave = 0;
    d.crcHave = 0;
    d.header = {};
    d.fork = BinHexFork::data;
    d.bytes = nullptr;
    d.size = 0;
    d.crcMatches = false;
    d.chunkStart = 0;
    d.chunkEnd = 0;
}

void feedBinHexText(BinHexDecoder& d, const char* text, std::size_t length) {
    if (d.textEnded)
        return;
    d.text = text;
    d.textLeft = length;
}

BinHexEvent nextBinHexEvent(BinHexDecoder& d) {
    for (;;) {
        if (d.stage == BinHexStage::done)
            return BinHexEvent::finished;
        if (d.chunkStart == d.chunkEnd) {
            d.chunkStart = 0;
            d.chunkEnd = fillChunk(d);
            if (d.chunkEnd == 0)
                return BinHexEvent::needText;
        }
        switch (d.stage) {
        case BinHexStage::header: {
            std::size_t need = d.headerHave == 0 ? 1 : headerFixedSize + d.headerBytes[0];
            d.headerHave += takeBytes(d, d.headerBytes + d.headerHave, need - d.headerHave);
            if (d.headerHave < headerFixedSize + d.headerBytes[0])
                continue;
            d.crcMatches = parseHeader(d);
            d.stage = BinHexStage::dataFork;
            d.forkLeft = d.header.dataLength;
            d.crc = 0;
            return BinHexEvent::header;
        }
        case BinHexStage::dataFork:
        case BinHexStage::resourceFork: {
            if (d.forkLeft == 0) {
                d.stage = d.stage == BinHexStage::dataFork ? BinHexStage::dataCrc : BinHexStage::resourceCrc;
                d.crcHave = 0;
                continue;
            }
            std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(d.forkLeft, d.chunkEnd - d.chunkStart));
            d.fork = d.stage == BinHexStage::dataFork ? BinHexFork::data : BinHexFork::resource;
            d.bytes = d.chunk + d.chunkStart;
            d.size = count;
            d.chunkStart += count;
            d.forkLeft -= count;
            d.crc = binHexCrc(d.crc, d.bytes, count);
            return BinHexEvent::forkBytes;
        }
        case BinHexStage::dataCrc:
        case BinHexStage::resourceCrc:
            d.crcHave += static_cast<unsigned>(takeBytes(d, d.crcBytes + d.crcHave, 2 - d.crcHave));
            if (d.crcHave < 2)
                continue;
            d.crcMatches = bigEndian16(d.crcBytes) == d.crc;
            if (d.stage == BinHexStage::dataCrc) {
                d.fork = BinHexFork::data;
                d.stage = BinHexStage::resourceFork;
                d.forkLeft = d.header.resourceLength;
                d.crc = 0;
            } else {
                d.fork = BinHexFork::resource;
                d.stage = BinHexStage::done;
            }
            return BinHexEvent::forkEnd;
        default:
            panic("unknown BinHex stage");
        }
    }
}

}  // namespace vexfold
