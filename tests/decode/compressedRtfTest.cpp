// compressedRtfTest - compressed RTF: the format description's own example in every
// slice size, the uncompressed form, the end mark, a bad type and a cut stream
#include "decode/compressedRtf.h"

#include <gtest/gtest.h>

#include <string>

namespace vexfold {
namespace {

// Decompresses in slices of slice bytes, into an output buffer of outSize.
std::string inflate(const std::string& in, std::size_t slice, std::size_t outSize = 4096) {
    CompressedRtf rtf;
    startCompressedRtf(rtf);
    std::string out;
    std::string buffer(outSize, '\0');
    for (std::size_t at = 0; at < in.size() && !rtf.done;) {
        std::size_t length = std::min(slice, in.size() - at);
        std::size_t written = 0;
        std::size_t used = inflateCompressedRtf(rtf, reinterpret_cast<const unsigned char*>(in.data()) + at, length,
                                                reinterpret_cast<unsigned char*>(buffer.data()), outSize, written);
        out.append(buffer, 0, written);
        at += used;
    }
    return out;
}

// "{\rtf1\ansi\ansicpg1252\pard hello world}" CR LF, compressed with references into
// the preamble and into itself, as the format's description gives it.
const std::string example(
    "\x2d\x00\x00\x00\x2b\x00\x00\x00\x4c\x5a\x46\x75\xf1\xc5\xc7\xa7\x03\x00\x0a\x00\x72\x63\x70\x67\x31\x32\x35"
    "\x42\x32\x0a\xf3\x20\x68\x65\x6c\x09\x00\x20\x62\x77\x05\xb0\x6c\x64\x7d\x0a\x80\x0f\xa0",
    49);
const std::string exampleText = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";

TEST(CompressedRtf, DecompressesTheExampleInEverySlice) {
    for (std::size_t slice : {1, 2, 3, 16, 17, 49}) {
        SCOPED_TRACE(slice);
        EXPECT_EQ(inflate(example, slice), exampleText);
        EXPECT_EQ(inflate(example, slice, maxRtfBytesPerStep), exampleText);
    }
}

TEST(CompressedRtf, EdgesOfTheStream) {
    std::string raw = "{\\rtf1 plain}";
    std::string uncompressed = std::string("\x19\x00\x00\x00\x0d\x00\x00\x00MELA\0\0\0\0", 16) + raw;
    EXPECT_EQ(inflate(uncompressed, 5), raw);
    // Bytes after the end mark are padding.
    EXPECT_EQ(inflate(example + "junk", 3), exampleText);
    // A type that is neither gives nothing; a cut stream what came before the cut.
    std::string other = example;
    other[8] = 'X';
    EXPECT_EQ(inflate(other, 7), "");
    EXPECT_EQ(inflate(example.substr(0, 36), 7), "{\\rtf1\\ansi\\ansicpg1252\\pard hel");
}

}  // namespace
}  // namespace vexfold
