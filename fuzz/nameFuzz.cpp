// nameFuzz - libFuzzer entry for the file names of parts and the name sanitiser
//
// The first byte's bits: 1 also creates the file with createOutputFile, 2 leaves a
// pending description for it, 4 asks for a binary file, 8 sets -f, 16 takes the rest
// as the parameters of a Content-Disposition value and 32 as those of a Content-Type
// value, whose file name (RFC 2231 sections, encoded words, charsets) is decoded
// first. The rest, up to a NUL, is the name or the parameters. The decoded name is
// valid UTF-8 without NUL. The sanitised name is valid UTF-8 of safe ASCII
// characters, '/' and Unicode letters, marks and digits; it never begins with '/',
// has no empty component, no ".." component before a '/' and no component
// beginning with '.' (the last one only when it is to be numbered), keeps at most 200
// bytes besides the separators, and is left as it is by a second pass, also with
// "part1" put before its last component; the created file bears that name, and
// nothing lands outside the output directory.
#include <utf8proc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/settings.h"
#include "files/outputFile.h"
#include "files/safeName.h"
#include "fuzzSupport.h"
#include "mime/fileName.h"
#include "mime/parameters.h"

namespace {

using vexfold::fuzz::check;

// True when the code point at text is one a name may keep; advances text past it.
bool takeKeptCharacter(const std::string& name, std::size_t& i) {
    auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
        ++i;
        return vexfold::safeNameTable[byte];
    }
    utf8proc_int32_t codePoint;
    utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(name.data() + i),
                                               static_cast<utf8proc_ssize_t>(name.size() - i), &codePoint);
    check(length > 0, "the sanitised name is not valid UTF-8");
    i += static_cast<std::size_t>(length);
    utf8proc_category_t category = utf8proc_category(codePoint);
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_NO;
}

// The invariants of one sanitised name.
void checkSanitised(const std::string& name, bool numbered) {
    check(name.empty() || name[0] != '/', "sanitised name is absolute");
    std::size_t counted = 0, component = 0;
    for (std::size_t i = 0; i <= name.size();) {
        if (i == name.size() || name[i] == '/') {
            bool last = i == name.size();
            check(last || i > component, "an empty directory component");
            check(last || name.compare(component, i - component, "..") != 0, "a \"..\" component before a separator");
            check(i == component || name[component] != '.' || (last && numbered), "a component beginning with '.'");
            check(!last || numbered == (i == component || name[component] == '.'), "numbered wrongly");
            if (last)
                break;
            component = ++i;
            continue;
        }
        std::size_t start = i;
        check(takeKeptCharacter(name, i), "an unsafe character kept");
        counted += i - start;
    }
    check(counted <= vexfold::maxFileNameBytes, "more than 200 bytes kept");
}

// The decoded name of the parameters in rest, taken as the given kind of header.
std::optional<std::string> decodedName(const std::string& rest, bool disposition) {
    std::string value = (disposition ? "attachment; " : "application/octet-stream; ") + rest + "\n";
    if (disposition)
        return vexfold::partFileName(value.c_str(), nullptr);
    const char* type = value.c_str();
    vexfold::ParameterList list = vexfold::parseContentType(type);
    return vexfold::partFileName(nullptr, list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    vexfold::fuzz::enterScratch();
    std::string given(reinterpret_cast<const char*>(data + 1), size - 1);
    given.resize(std::strlen(given.c_str()));
    if ((data[0] & 48) != 0) {
        std::optional<std::string> name = decodedName(given, (data[0] & 16) != 0);
        if (!name)
            return 0;
        check(vexfold::isValidUtf8(*name), "the decoded name is not valid UTF-8");
        check(name->find('\0') == std::string::npos, "the decoded name holds a NUL");
        given = *name;
    }
    bool numbered;
    std::string name = vexfold::sanitizeFileName(given.c_str(), numbered);
    checkSanitised(name, numbered);
    bool numberedAgain;
    check(vexfold::sanitizeFileName(name.c_str(), numberedAgain) == name && numberedAgain == numbered,
          "a second pass changes the sanitised name");
    std::string withNumber = name;
    if (numbered)
        withNumber.insert(withNumber.rfind('/') + 1, "part1");
    check(vexfold::sanitizeFileName(withNumber.c_str(), numberedAgain) == withNumber && !numberedAgain,
          "a second pass changes the numbered name");
    if ((data[0] & 1) != 0) {
        std::FILE* description = (data[0] & 2) != 0 ? std::fopen(vexfold::pendingDescriptionName, "w") : nullptr;
        if (description != nullptr)
            std::fclose(description);
        vexfold::resetPendingDescription();
        vexfold::overwriteFiles = (data[0] & 8) != 0;
        std::FILE* out = vexfold::createOutputFile(given.c_str(), "application/octet-stream",
                                                   (data[0] & 4) != 0 ? vexfold::binaryOutputFlag : 0);
        std::string expected = name;
        if (numbered)
            expected.insert(expected.rfind('/') + 1, "part" + std::to_string(vexfold::unnamedFileCount));
        check(vexfold::lastOutputName != nullptr && expected == vexfold::lastOutputName,
              "the file is not named by the sanitised name");
        if (out != nullptr)
            vexfold::closeOutputFile(out);
    }
    vexfold::fuzz::wipeScratch();
    return 0;
}
