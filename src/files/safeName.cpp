// safeName - the safe relative path for a file name that came from a message
//
// The name is cut into components at every separator; each component keeps its safe
// characters and is normalised to NFC (then filtered once more, so that the result is
// stable under a second pass). While the components are joined again, a directory
// ".." becomes "XX", directories lose their leading dots, and the byte limit is kept.
#include "files/safeName.h"

#include <utf8proc.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vexfold {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Letters, marks and digits: the characters above 127 a name may keep.
bool keepsCodePoint(utf8proc_int32_t codePoint) {
    utf8proc_category_t category = utf8proc_category(codePoint);
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_NO;
}

// Beyond the byte limit, a component is read on only until normalisation can no
// longer change what the limit keeps: up to the next ASCII character (nothing
// composes across one), at most this far.
constexpr std::size_t readPastLimit = 4096;

// Appends the characters of component (no separators in it) that a name keeps.
// Without utf8, every byte above 127 is dropped.
void appendSafe(std::string& out, std::string_view component, bool utf8) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(component.data());
    std::size_t size = component.size();
    for (std::size_t i = 0; i < size && out.size() < maxFileNameBytes + readPastLimit;) {
        auto byte = static_cast<unsigned char>(component[i]);
        if (byte < 0x80) {
            if (out.size() > maxFileNameBytes)
                break;
            if (safeNameTable[byte])
                out += static_cast<char>(byte);
            ++i;
            continue;
        }
        utf8proc_int32_t codePoint = -1;
        utf8proc_ssize_t length =
            utf8 ? utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(size - i), &codePoint) : 1;
        if (length <= 0)
            length = 1;
        if (codePoint >= 0 && keepsCodePoint(codePoint))
            out.append(component.data() + i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
    }
}

// The safe characters of component, in NFC.
std::string safeComponent(std::string_view component, bool utf8) {
    std::string kept;
    appendSafe(kept, component, utf8);
    if (isAscii(kept))
        return kept;
    utf8proc_uint8_t* composed = nullptr;
    utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(kept.data()), static_cast<utf8proc_ssize_t>(kept.size()),
                     &composed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0)
        return kept;
    std::string normal;
    appendSafe(normal, std::string_view(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length)),
               true);
    std::free(composed);
    return normal;
}

// The length of the longest start of text within limit bytes that ends between two
// characters.
std::size_t prefixWithin(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        utf8proc_int32_t codePoint;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(size - i), &codePoint);
        if (length <= 0)
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string rawTextAsUtf8(std::string_view text) {
    if (isValidUtf8(text))
        return std::string(text);
    std::string ascii;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x80)
            ascii += c;
    }
    return ascii;
}

std::string safeFileName(std::string_view name, bool& numberedOut) {
    if (name.size() >= 2 && name[1] == ':')  // a drive prefix, whatever the letter
        name.remove_prefix(2);
    if (!name.empty() && isSeparator(name[0])) {
        // An absolute name keeps its last component only.
        std::size_t last = 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (isSeparator(name[i]))
                last = i;
        }
        name.remove_prefix(last + 1);
    }
    bool utf8 = isValidUtf8(name);

    std::string result;
    std::size_t kept = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        std::string component = safeComponent(name.substr(start, end - start), utf8);
        bool directory = end < name.size();
        if (directory) {
            if (component == "..")
                component = "XX";
            component.erase(0, component.find_first_not_of('.'));
        }
        component.resize(prefixWithin(component, maxFileNameBytes - kept));
        kept += component.size();
        result += component;
        if (!directory) {
            numberedOut = component.empty() || component[0] == '.';
            return result;
        }
        if (!component.empty())
            result += '/';
        start = end + 1;
    }
}

}  // namespace vexfold
