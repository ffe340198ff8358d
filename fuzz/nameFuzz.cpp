// nameFuzz - libFuzzer entry for the output file name sanitiser
//
// The first byte's bits: 1 also creates the file with createOutputFile, 2 leaves a
// pending description for it, 4 asks for a binary file, 8 sets -f. The rest, up to
// a NUL, is the name from the message. The sanitised name holds only safe
// characters and '/', never begins with '/', has no ".." component before a '/',
// keeps at most 200 characters besides the separators, is no longer than the name
// given and is left as it is by a second pass; the created file bears that name
// (or the next "part%d"), and nothing lands outside the output directory.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "files/outputFile.h"
#include "fuzzSupport.h"

namespace {

using vexfold::fuzz::check;

// The invariants of one sanitised name.
void checkSanitised(const std::string& given, const std::string& name, bool kept) {
    check(kept == !name.empty() && name.size() <= given.size(), "sanitised name longer or result wrong");
    check(name.empty() || name[0] != '/', "sanitised name is absolute");
    std::size_t counted = 0, component = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '/') {
            check(name.compare(component, i - component, "..") != 0, "a \"..\" component before a separator");
            component = i + 1;
        } else {
            check(vexfold::safeNameTable[static_cast<unsigned char>(name[i])], "an unsafe character kept");
            ++counted;
        }
    }
    check(counted <= 200, "more than 200 characters kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    vexfold::fuzz::enterScratch();
    std::string given(reinterpret_cast<const char*>(data + 1), size - 1);
    given.resize(std::strlen(given.c_str()));
    std::string name = given;
    bool kept = vexfold::sanitizeFileName(name.data());
    name.resize(std::strlen(name.c_str()));
    checkSanitised(given, name, kept);
    std::string again = name;
    vexfold::sanitizeFileName(again.data());
    check(std::strcmp(again.c_str(), name.c_str()) == 0, "a second pass changes the sanitised name");
    if ((data[0] & 1) != 0) {
        std::FILE* description = (data[0] & 2) != 0 ? std::fopen(vexfold::pendingDescriptionName, "w") : nullptr;
        if (description != nullptr)
            std::fclose(description);
        vexfold::overwriteFiles = (data[0] & 8) != 0;
        std::FILE* out = vexfold::createOutputFile(given.data(), "application/octet-stream",
                                                   (data[0] & 4) != 0 ? vexfold::binaryOutputFlag : 0);
        std::string expected = kept ? name : "part" + std::to_string(vexfold::unnamedFileCount);
        check(vexfold::lastOutputName != nullptr && expected == vexfold::lastOutputName,
              "the file is not named by the sanitised name");
        if (out != nullptr)
            vexfold::closeOutputFile(out);
    }
    vexfold::fuzz::wipeScratch();
    return 0;
}
