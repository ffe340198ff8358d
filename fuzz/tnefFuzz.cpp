// tnefFuzz - libFuzzer entry for the TNEF decoder against the whole-buffer model
//
// The input's first byte sets the size of the slices (1 to 256) in which the rest,
// a TNEF stream from its signature, is fed to the decoder. Its events, with the
// bytes of each attribute and value joined, must be those of the model
// (tests/support/tnefModel.h), which reads the stream whole: the same attributes,
// property values, checksum results and end, and never a byte past a value.
#include <cstdint>
#include <string>

#include "fuzzSupport.h"
#include "support/tnefModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t slice = std::size_t{data[0]} + 1;
    std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    vexfold::fuzz::check(vexfold::test::tnefDecoded(stream, slice) == vexfold::test::tnefModel(stream),
                         "TNEF events differ from the model");
    return 0;
}
