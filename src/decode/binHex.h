// binHex - the BinHex 4.0 decoder: text in; header, fork bytes and checks out
//
// feedBinHexText hands the decoder text from after the opening ':' in slices of any
// size; blanks and line breaks are skipped anywhere, the closing ':' ends the text
// and so does any other byte outside the 64-character alphabet (then damaged is
// set). nextBinHexEvent hands out, one at a time and in this order, what the text
// fed so far holds:
//   header     the header is complete: header (its CRC result in crcMatches)
//   forkBytes  bytes of the data fork, then of the resource fork: fork, bytes, size
//              (valid until the next call)
//   forkEnd    a fork and its CRC are complete: fork, crcMatches
//   finished   both forks are complete; text after them is ignored
//   needText   every byte fed so far is used up; once textEnded is set no more comes
// Run-length sequences (0x90 and a count) expand lazily into a fixed chunk, so memory
// stays the same whatever a count or a fork length claims, and no fork yields a
// byte beyond its declared length. The CRCs are CRC-16/XMODEM.
//
// QUIRKS: a run-length sequence with no byte before it repeats nothing; bits left
// over at the closing ':' are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexfold {

enum class BinHexFork : std::uint8_t { data, resource };
enum class BinHexEvent : std::uint8_t { needText, header, forkBytes, forkEnd, finished };
enum class BinHexStage : std::uint8_t { header, dataFork, dataCrc, resourceFork, resourceCrc, done };

struct BinHexHeader {
    char name[256];  // nameLength bytes and a NUL (the name itself may hold NULs)
    std::uint8_t nameLength;
    char type[4];
    char creator[4];
    std::uint16_t flags;
    std::uint32_t dataLength;
    std::uint32_t resourceLength;
};

// The header from its length byte to its CRC: 1 + name + 1 + 4 + 4 + 2 + 4 + 4 + 2.
inline constexpr std::size_t maxBinHexHeaderSize = 1 + 255 + 21;
inline constexpr std::size_t binHexChunkSize = 32 * 1024;

struct BinHexDecoder {
    // Text fed and not yet read.
    const char* text;
    std::size_t textLeft;
    bool textEnded;  // the closing ':' (or a damaging byte) was met
    bool damaged;    // a byte outside the alphabet ended the text
    // Six-bit groups to bytes.
    std::uint32_t bits;
    unsigned bitCount;
    // Run-length expansion.
    int lastByte;  // -1 before the first byte
    bool runMarker;
    unsigned repeatsLeft;
    // The structure.
    BinHexStage stage;
    std::uint64_t forkLeft;
    std::uint16_t crc;
    unsigned char headerBytes[maxBinHexHeaderSize];
    std::size_t headerHave;
    unsigned char crcBytes[2];
    unsigned crcHave;
    BinHexHeader header;
    // What the last event reports.
    BinHexFork fork;
    const unsigned char* bytes;
    std::size_t size;
    bool crcMatches;
    // Expanded bytes not yet handed out.
    std::size_t chunkStart;
    std::size_t chunkEnd;
    unsigned char chunk[binHexChunkSize];
};

// Prepares decoder for a new file (the text after its opening ':').
void startBinHex(BinHexDecoder& decoder);
// Hands over the next length bytes of text; they must stay valid until needText.
void feedBinHexText(BinHexDecoder& decoder, const char* text, std::size_t length);
// The next event (see above).
BinHexEvent nextBinHexEvent(BinHexDecoder& decoder);
// The number of leading characters of text[0..length) in the alphabet.
std::size_t binHexTextRun(const char* text, std::size_t length);
// CRC-16/XMODEM of length bytes, continuing from crc (0 to start).
std::uint16_t binHexCrc(std::uint16_t crc, const unsigned char* bytes, std::size_t length);

}  // namespace vexfold
