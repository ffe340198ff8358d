// crc32 - the CRC-32 of ISO-HDLC (polynomial 0xEDB88320 reflected, as zlib and
// yEnc's pcrc32/crc32 use it)
//
// updateCrc32 takes any number of pieces of any length; the result is that of one
// call over their concatenation. Start from 0. The work is libdeflate's, which
// folds the data with carry-less multiplies where the processor has them and
// falls back to tables elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexfold {

// The CRC of the bytes so far (crc) extended by data[0..length).
std::uint32_t updateCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length);

}  // namespace vexfold
