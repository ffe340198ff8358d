// provenance - where the file being written comes from, for its --json event
#include "base/provenance.h"

namespace vexfold {

bool provenanceWanted = false;
std::vector<int> partPath;
std::vector<MessageFacts> openMessages;
PartFacts currentPart;

std::string partPathText() {
    std::string text;
    for (int number : partPath) {
        if (!text.empty())
            text += '.';
        text += std::to_string(number);
    }
    return text;
}

std::optional<std::string> factText(const char* value, std::size_t length) {
    if (value == nullptr)
        return std::nullopt;
    if (length > maxFactLength) {
        length = maxFactLength;
        // Back off the continuation bytes of a character that would be cut.
        while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80)
            --length;
    }
    return std::string(value, length);
}

}  // namespace vexfold
