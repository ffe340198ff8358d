// compressedRtf - the compressed RTF of a TNEF message body (LZFu): bytes in, RTF out
//
// The body is a 16-byte header (the size of what follows plus 12, the raw size, the
// type "LZFu" or "MELA", a CRC) and the contents. "MELA" contents are the RTF as it
// is. "LZFu" contents are runs of a control byte and eight tokens, its bits from the
// lowest: 0 a literal byte, 1 a big-endian reference of a 12-bit offset and a 4-bit
// length less two into a 4096-byte dictionary that starts with a fixed RTF preamble;
// every byte put out is also written into the dictionary. A reference to the
// dictionary's write position ends the data. Memory is the dictionary, whatever a
// size claims.
//
// QUIRKS: the raw size and the CRC are not checked: the bytes up to the end mark (or
// the end of the contents) are the body. Another type gives no bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexfold {

inline constexpr std::size_t rtfDictionarySize = 4096;
// The most one input byte can put out: a reference of length 17.
inline constexpr std::size_t maxRtfBytesPerStep = 17;

struct CompressedRtf {
    unsigned char header[16];
    unsigned headerHave;
    bool compressed;
    bool done;                   // the end mark, a bad header or the end of the contents
    std::uint64_t contentsLeft;  // by the header's size field
    unsigned control;            // the control byte, shifted as its bits are used
    unsigned controlBits;        // bits of it still unused
    int referenceHigh;           // the first byte of a reference, or -1
    std::uint16_t writePosition;
    unsigned char dictionary[rtfDictionarySize];
};

void startCompressedRtf(CompressedRtf& rtf);
// Decompresses from in[0..length) into out[0..outSize): returns how many input bytes
// were used and sets writtenOut. Stops early when out has less than
// maxRtfBytesPerStep bytes of room left, or at the end of the data.
std::size_t inflateCompressedRtf(CompressedRtf& rtf, const unsigned char* in, std::size_t length, unsigned char* out,
                                 std::size_t outSize, std::size_t& writtenOut);

}  // namespace vexfold
