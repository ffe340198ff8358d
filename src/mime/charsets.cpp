// charsets - text in a named character set converted to UTF-8
#include "mime/charsets.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "base/memory.h"
#include "files/safeName.h"

namespace vexfold {

namespace {

constexpr std::size_t longestCharsetName = 64;
constexpr std::size_t keptConverters = 8;

const iconv_t noConverter = reinterpret_cast<iconv_t>(-1);

struct Converter {
    std::string charset;
    iconv_t handle;  // noConverter for a charset iconv does not know
};

// The converters of the run, closed when it ends.
struct ConverterCache {
    std::vector<Converter> entries;
    ~ConverterCache() {
        for (const Converter& entry : entries) {
            if (entry.handle != noConverter)
                ::iconv_close(entry.handle);
        }
    }
};
ConverterCache cache;
std::vector<Converter>& converters = cache.entries;

// Letters, digits and the punctuation of registered charset names.
bool isCharsetNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
}

bool sameCharsetName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNoCaseN(a.data(), b.data(), a.size()) == 0;
}

// The converter from charset to UTF-8, or noConverter.
iconv_t converterFor(std::string_view charset) {
    if (charset.empty() || charset.size() > longestCharsetName)
        return noConverter;
    for (char c : charset) {
        if (!isCharsetNameCharacter(c))
            return noConverter;
    }
    for (const Converter& known : converters) {
        if (sameCharsetName(known.charset, charset))
            return known.handle;
    }
    std::string name(charset);
    iconv_t handle = ::iconv_open("UTF-8", name.c_str());
    if (converters.size() == keptConverters) {
        if (converters.front().handle != noConverter)
            ::iconv_close(converters.front().handle);
        converters.erase(converters.begin());
    }
    converters.push_back({name, handle});
    return handle;
}

// Appends text without its NUL bytes.
void appendWithoutNul(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c != '\0')
            out += c;
    }
}

}  // namespace

void appendAsUtf8(std::string& out, std::string_view charset, std::string_view bytes) {
    iconv_t handle = converterFor(charset);
    if (handle == noConverter) {
        bool utf8 = isValidUtf8(bytes);
        out.reserve(out.size() + bytes.size());
        for (char c : bytes) {
            if (c != '\0' && (utf8 || static_cast<unsigned char>(c) < 0x80))
                out += c;
        }
        return;
    }
    ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char chunk[256];
    for (;;) {
        char* converted = chunk;
        std::size_t room = sizeof chunk;
        std::size_t result = inLeft > 0 ? ::iconv(handle, &in, &inLeft, &converted, &room)
                                        : ::iconv(handle, nullptr, nullptr, &converted, &room);
        int error = errno;
        appendWithoutNul(out, std::string_view(chunk, static_cast<std::size_t>(converted - chunk)));
        if (result != static_cast<std::size_t>(-1)) {
            if (inLeft == 0 && converted == chunk)
                return;  // the shift state is back to its start too
            continue;
        }
        if (error == E2BIG)
            continue;
        if (error != EILSEQ || inLeft == 0)
            return;  // an incomplete character at the end
        ++in;        // an invalid sequence loses its first byte
        --inLeft;
    }
}

}  // namespace vexfold
