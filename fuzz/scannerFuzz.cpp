// scannerFuzz - libFuzzer entry for the plain-text scanner
//
// The first byte's bits: 1 sets extractText, 2 makes the first line of the rest the
// Subject value. The rest is the body, scanned in a scratch directory (output and
// store) that is emptied after every input; the scan gives 0 or its receiver's
// 0 or 1, and writes nothing outside the output directory.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzzSupport.h"
#include "plaintext/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    vexfold::fuzz::enterScratch();
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string subject;
    if ((data[0] & 2) != 0) {
        std::size_t newline = body.find('\n');
        subject = body.substr(0, newline == std::string_view::npos ? body.size() : newline + 1);
        body.remove_prefix(subject.size());
    }
    vexfold::BodyReader* reader = vexfold::fuzz::readerOver(body.data(), body.size());
    int result =
        vexfold::scanForEncodedText(reader, (data[0] & 2) != 0 ? subject.c_str() : nullptr, (data[0] & 1) != 0);
    vexfold::closeBodyReader(reader);
    vexfold::fuzz::check(result == 0 || result == 1, "the scan gives neither 0 nor 1");
    vexfold::fuzz::wipeScratch();
    return 0;
}
