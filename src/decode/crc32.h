// crc32 - the CRC-32 of ISO-HDLC (polynomial 0xEDB88320 reflected, as zlib and
// yEnc's pcrc32/crc32 use it)
//
// updateCrc32 takes any number of pieces of any length; the result is that of one
// call over their concatenation. Start from 0. Long pieces are folded 256 bytes a
// step with the 512-bit carry-less multiply where the processor has it; the rest
// is libdeflate's, which folds with the 128-bit one where it can and falls back to
// tables elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexfold {

// The CRC of the bytes so far (crc) extended by data[0..length).
std::uint32_t updateCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length);

}  // namespace vexfold
