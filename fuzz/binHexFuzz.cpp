// binHexFuzz - libFuzzer entry for the BinHex 4.0 decoder against the one-go model
//
// The input's first byte sets the size of the slices (1 to 256) in which the rest,
// the text after the opening ':', is fed to the decoder. Its events, with the bytes
// of each fork joined, must be those of the model (tests/support/binHexModel.h),
// which decodes the text in one go and cuts the forks by their declared lengths: the
// same header, the same bytes of each fork (never more than its length declares), the
// same CRC results and end, in the order header, data fork, its end, resource fork,
// its end, finished.
#include <cstdint>
#include <string>

#include "fuzzSupport.h"
#include "support/binHexModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t slice = std::size_t{data[0]} + 1;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    vexfold::fuzz::check(vexfold::test::binHexDecoded(text, slice) == vexfold::test::binHexModel(text),
                         "BinHex events differ from the model");
    return 0;
}
