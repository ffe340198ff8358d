// pipelineFuzz - libFuzzer entry: one whole input through processMessage
//
// Runs in a scratch directory (output files, and the store under TMP) that is
// emptied after every input, so hostile names and pieces cannot pile up; an input
// of odd length sets extractText. The message gives 0 or 1 and writes nothing
// outside the output directory.
#include <cstdint>

#include "base/settings.h"
#include "files/pendingDescription.h"
#include "fuzzSupport.h"
#include "mime/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexfold::fuzz::enterScratch();
    vexfold::quietMode = true;
    vexfold::BodyReader* reader = vexfold::fuzz::readerOver(data, size);
    int result = vexfold::processMessage(reader, "text/plain", false, size % 2 == 1, vexfold::PartKind::message);
    vexfold::closeBodyReader(reader);
    vexfold::storeDescription();  // as the run ends
    vexfold::fuzz::check(result == 0 || result == 1, "a message gives neither 0 nor 1");
    vexfold::fuzz::wipeScratch();
    return 0;
}
