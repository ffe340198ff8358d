// subjectFuzz - libFuzzer entry for piece numbers in Subject lines
//
// The input is the Subject value. A numbering found has a part from 0 to its total
// and a name that is not empty; a name comes from the first line, made of letters,
// digits and - + & _ . only; a reply or a missing Subject gives no name.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzSupport.h"
#include "plaintext/splitFiles.h"

namespace {

using vexfold::fuzz::check;

// Letters, digits and - + & _ . (ASCII only).
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("-+&_.", c) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string subject(reinterpret_cast<const char*>(data), size);
    std::string firstLine(subject.c_str(), std::strcspn(subject.c_str(), "\n"));
    vexfold::SubjectMatch match = vexfold::partFromSubject(subject.c_str());
    check(!match.found || (match.hasName && !match.name.empty()), "a numbering found without a name");
    check(!match.found || (match.part >= 0 && match.part <= match.total), "a part outside 0 to the total");
    check(match.hasName || (match.name.empty() && !match.found), "a name reported without hasName");
    check(firstLine.find(match.name) != std::string::npos, "a name not taken from the first line");
    for (char c : match.name)
        check(isNameCharacter(c), "a name with a character that names do not hold");
    check(!vexfold::partFromSubject(nullptr).hasName, "a missing Subject gives a name");
    return 0;
}
