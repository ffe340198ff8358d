// crc32 - the CRC-32 through libdeflate (runtime-dispatched carry-less multiply folding)
#include "decode/crc32.h"

#include <libdeflate.h>

namespace vexfold {

std::uint32_t updateCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    return libdeflate_crc32(crc, data, length);
}

}  // namespace vexfold
