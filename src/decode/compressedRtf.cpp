// compressedRtf - the compressed RTF of a TNEF message body (LZFu): bytes in, RTF out
#include "decode/compressedRtf.h"

#include <cstring>

namespace vexfold {

namespace {

// The dictionary's first bytes, before any data.
constexpr char rtfPreamble[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
// The preamble fills dictionary bytes 0 to 206, so decoding starts writing at 207; the assert
// keeps that count checked against the text.
static_assert(sizeof rtfPreamble - 1 == 207);

constexpr std::uint32_t typeCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t typeUncompressed = 0x414C454D;  // "MELA"

std::uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Puts out one byte and writes it into the dictionary.
void emit(CompressedRtf& rtf, unsigned char byte, unsigned char* out, std::size_t& written) {
    // There is always room here: inflateCompressedRtf takes an input byte only while out still has
    // maxRtfBytesPerStep bytes free.
    out[written++] = byte;
    rtf.dictionary[rtf.writePosition] = byte;
    // The dictionary is a ring: after position 4095 the next byte goes to 0.
    rtf.writePosition = (rtf.writePosition + 1) % rtfDictionarySize;
}

}  // namespace

void startCompressedRtf(CompressedRtf& rtf) {
    // Zeroing clears the header count and leaves controlBits at 0, so the first contents byte is
    // read as a control byte.
    std::memset(&rtf, 0, sizeof rtf);
    rtf.referenceHigh = -1;
    std::memcpy(rtf.dictionary, rtfPreamble, sizeof rtfPreamble - 1);
    rtf.writePosition = sizeof rtfPreamble - 1;
}

std::size_t inflateCompressedRtf(CompressedRtf& rtf, const unsigned char* in, std::size_t length, unsigned char* out,
                                 std::size_t outSize, std::size_t& writtenOut) {
    std::size_t used = 0;
    std::size_t written = 0;
    if (rtf.headerHave < sizeof rtf.header) {
        while (rtf.headerHave < sizeof rtf.header && used < length)
            rtf.header[rtf.headerHave++] = in[used++];
        if (rtf.headerHave < sizeof rtf.header) {
            writtenOut = 0;
            return used;
        }
        std::uint32_t size = littleEndian32(rtf.header);
        std::uint32_t type = littleEndian32(rtf.header + 8);
        rtf.compressed = type == typeCompressed;
        // The size field counts the 12 header bytes after it, so a size of 100 leaves 88 contents
        // bytes; a size of 12 or less leaves none and the data ends at once.
        rtf.contentsLeft = size > 12 ? size - 12 : 0;
        rtf.done = rtf.contentsLeft == 0 || (type != typeCompressed && type != typeUncompressed);
    }
    // The room check comes before each byte because one reference can put out 17 bytes; the caller
    // calls again with the unused input and more room.
    while (!rtf.done && used < length && outSize - written >= maxRtfBytesPerStep) {
        unsigned char byte = in[used++];
        if (--rtf.contentsLeft == 0)
            rtf.done = true;  // after this byte
        if (!rtf.compressed) {
            out[written++] = byte;
            continue;
        }
        // A reference's two bytes may arrive in different calls, so the first one waits in
        // referenceHigh.
        if (rtf.referenceHigh >= 0) {
            unsigned word = static_cast<unsigned>(rtf.referenceHigh) << 8 | byte;
            rtf.referenceHigh = -1;
            // For the bytes 0x12 0x34 the word is 0x1234: offset 0x123, count 4 + 2 = 6.
            unsigned offset = word >> 4;
            if (offset == rtf.writePosition) {
                rtf.done = true;
                break;
            }
            unsigned count = (word & 0xF) + 2;
            // Copying one byte at a time through emit lets a reference overlap what it writes:
            // offset writePosition - 1 with count 5 repeats the last byte five times.
            for (unsigned i = 0; i < count; ++i)
                emit(rtf, rtf.dictionary[(offset + i) % rtfDictionarySize], out, written);
            continue;
        }
        if (rtf.controlBits == 0) {
            rtf.control = byte;
            rtf.controlBits = 8;
            continue;
        }
        bool reference = (rtf.control & 1) != 0;
        rtf.control >>= 1;
        --rtf.controlBits;
        if (reference)
            rtf.referenceHigh = byte;
        else
            emit(rtf, byte, out, written);
    }
    // Bytes past used stay with the caller, who passes them in again on the next call.
    writtenOut = written;
    return used;
}

}  // namespace vexfold
