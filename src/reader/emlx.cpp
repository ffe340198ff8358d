// emlx - Apple Mail's files of one message each
#include "reader/emlx.h"

#include <cstdint>

namespace vexfold {

namespace {

// Room for the length line: blanks and digits enough for any file size.
constexpr std::size_t lengthLineMost = 64;
constexpr std::uint64_t lengthMost = UINT64_MAX / 10 - 1;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool startEmlx(InputStream* in) {
    const char* bytes = nullptr;
    std::size_t count = peekRawBytes(in, lengthLineMost, &bytes);
    std::size_t at = 0;
    while (at < count && isBlank(bytes[at]))
        ++at;
    std::size_t digitsFrom = at;
    std::uint64_t length = 0;
    for (; at < count && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
        if (length > lengthMost)
            return false;
        length = length * 10 + static_cast<std::uint64_t>(bytes[at] - '0');
    }
    if (at == digitsFrom)
        return false;
    while (at < count && (isBlank(bytes[at]) || bytes[at] == '\r'))
        ++at;
    if (at == count || bytes[at] != '\n')
        return false;
    limitInput(in, at + 1, length);
    return true;
}

}  // namespace vexfold
