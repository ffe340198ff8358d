// fileName - the file name of a MIME part, decoded to UTF-8
//
// Every scan moves forward only: a parameter's sections are gathered in one pass over
// the header value and placed by number into a table as large as their count (a
// section numbered beyond the count can never be reached without a gap), and an
// encoded word that does not parse costs no more than the text up to its next '?'.
#include "mime/fileName.h"

#include <cstddef>
#include <vector>

#include "base/memory.h"
#include "base/text.h"
#include "files/safeName.h"
#include "mime/charsets.h"
#include "mime/headerBlock.h"

namespace vexfold {

namespace {

// One RFC 2231 section of a parameter: "name*N=value" or, encoded, "name*N*=value".
struct Section {
    std::size_t number;
    bool encoded;
    std::string value;
};

// Past any count of sections a header can hold; larger numbers saturate here.
constexpr std::size_t unreachableSection = static_cast<std::size_t>(1) << 40;

// The byte of the two hex digits at text, or -1.
int hexByte(const char* text) {
    int high = hexDigitValue(text[0]);
    int low = high < 0 ? -1 : hexDigitValue(text[1]);
    return low < 0 ? -1 : high * 16 + low;
}

// Reads the value at p (quoted, or a run up to white space, ';' or '(') into out;
// false when a quoted value is not closed within the header value.
bool readValue(const char* p, std::string& out) {
    if (*p != '"') {
        for (; !atHeaderValueEnd(p) && !isHeaderSpace(*p) && *p != ';' && *p != '('; ++p)
            out += *p;
        return true;
    }
    for (++p; *p != '"'; ++p) {
        if (*p == '\\')
            ++p;
        if (atHeaderValueEnd(p))
            return false;
        out += *p;
    }
    return true;
}

// Reads a section of attribute from the parameter at text: "attribute*=",
// "attribute*N=" or "attribute*N*=" and its value. False for anything else.
bool readSection(const char* text, std::string_view attribute, Section& out) {
    if (compareNoCaseN(text, attribute.data(), attribute.size()) != 0 || text[attribute.size()] != '*')
        return false;
    const char* p = text + attribute.size() + 1;
    out.number = 0;
    out.encoded = true;
    if (*p >= '0' && *p <= '9') {
        for (; *p >= '0' && *p <= '9'; ++p)
            out.number = out.number >= unreachableSection ? unreachableSection : out.number * 10 + (*p - '0');
        out.encoded = *p == '*';
        if (out.encoded)
            ++p;
    }
    p = skipCommentsAndSpace(p);
    if (p == nullptr || *p != '=')
        return false;
    p = skipCommentsAndSpace(p + 1);
    if (p == nullptr)
        return false;
    out.value.clear();
    return readValue(p, out.value);
}

// The position after the next ';' of a Content-Disposition value and the white
// space and comments after it, stepping over quoted strings and comments; null at
// the end of the value.
const char* nextDispositionParameter(const char* p) {
    while (*p != ';') {
        if (atHeaderValueEnd(p))
            return nullptr;
        if (*p == '"') {
            for (++p; *p != '"'; ++p) {
                if (*p == '\\')
                    ++p;
                if (atHeaderValueEnd(p))
                    return nullptr;
            }
            ++p;
        } else if (*p == '(') {
            p = skipCommentsAndSpace(p);
            if (p == nullptr)
                return nullptr;
        } else {
            ++p;
        }
    }
    return skipCommentsAndSpace(p + 1);
}

// Appends value to bytes, its %XX escapes decoded; a '%' without two hex digits
// after it stays as it is.
void appendPercentDecoded(std::string& bytes, std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        int byte = value[i] == '%' && i + 2 < value.size() ? hexByte(value.data() + i + 1) : -1;
        if (byte >= 0) {
            bytes += static_cast<char>(byte);
            i += 2;
        } else {
            bytes += value[i];
        }
    }
}

// The name that the sections spell, from section 0 up to the first missing one; none
// without a section 0.
std::optional<std::string> joinSections(const std::vector<Section>& sections) {
    std::vector<const Section*> slots(sections.size(), nullptr);
    for (const Section& section : sections) {
        if (section.number < slots.size() && slots[section.number] == nullptr)
            slots[section.number] = &section;
    }
    if (slots.empty() || slots[0] == nullptr)
        return std::nullopt;
    std::string_view first = slots[0]->value;
    std::string_view charset;
    if (slots[0]->encoded) {
        std::size_t quote = first.find('\'');
        std::size_t language = quote == std::string_view::npos ? quote : first.find('\'', quote + 1);
        if (language != std::string_view::npos) {
            charset = first.substr(0, quote);
            first.remove_prefix(language + 1);
        }
    }
    std::string bytes;
    for (std::size_t i = 0; i < slots.size() && slots[i] != nullptr; ++i) {
        std::string_view value = i == 0 ? first : std::string_view(slots[i]->value);
        if (slots[i]->encoded)
            appendPercentDecoded(bytes, value);
        else
            bytes += value;
    }
    std::string name;
    appendAsUtf8(name, charset, bytes);
    return name;
}

// A run of the value: raw text, or the bytes of adjacent encoded words of one charset.
struct Piece {
    bool encoded;
    std::string charset;
    std::string bytes;
};

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Appends the bytes of encoded text in the B or Q encoding.
void appendWordBytes(std::string& bytes, char encoding, std::string_view text) {
    if (encoding == 'Q' || encoding == 'q') {
        for (std::size_t i = 0; i < text.size(); ++i) {
            int byte = text[i] == '=' && i + 2 < text.size() ? hexByte(text.data() + i + 1) : -1;
            if (byte >= 0) {
                bytes += static_cast<char>(byte);
                i += 2;
            } else {
                bytes += text[i] == '_' ? ' ' : text[i];
            }
        }
        return;
    }
    unsigned accumulated = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int value = base64Value(c);
        if (value < 0)
            continue;
        accumulated = (accumulated << 6 | static_cast<unsigned>(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((accumulated >> bits) & 0xFF);
        }
    }
}

// Parses the encoded word at value[start] ("=?charset?E?text?="); on success fills
// word and returns the position after it, else returns npos.
std::size_t readEncodedWord(std::string_view value, std::size_t start, Piece& word) {
    std::size_t charsetStart = start + 2;
    std::size_t charsetEnd = value.find('?', charsetStart);
    if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= value.size() || value[charsetEnd + 2] != '?')
        return std::string_view::npos;
    char encoding = value[charsetEnd + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q')
        return std::string_view::npos;
    std::size_t textStart = charsetEnd + 3;
    std::size_t textEnd = value.find('?', textStart);
    if (textEnd == std::string_view::npos || textEnd + 1 >= value.size() || value[textEnd + 1] != '=')
        return std::string_view::npos;
    std::string_view charset = value.substr(charsetStart, charsetEnd - charsetStart);
    charset = charset.substr(0, charset.find('*'));  // an RFC 2231 language suffix
    word.encoded = true;
    word.charset.assign(charset);
    word.bytes.clear();
    appendWordBytes(word.bytes, encoding, value.substr(textStart, textEnd - textStart));
    return textEnd + 2;
}

bool isAllSpace(std::string_view text) {
    for (char c : text) {
        if (!isHeaderSpace(c))
            return false;
    }
    return true;
}

bool sameCharset(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compareNoCaseN(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string decodeEncodedWords(std::string_view value) {
    if (value.find("=?") == std::string_view::npos) {
        std::string name;
        appendAsUtf8(name, "", value);
        return name;
    }
    std::vector<Piece> pieces;
    Piece word;
    for (std::size_t i = 0; i < value.size();) {
        std::size_t after = value.compare(i, 2, "=?") == 0 ? readEncodedWord(value, i, word) : std::string_view::npos;
        if (after == std::string_view::npos) {
            if (pieces.empty() || pieces.back().encoded)
                pieces.push_back({false, {}, {}});
            pieces.back().bytes += value[i++];
            continue;
        }
        // White space between two encoded words goes.
        if (pieces.size() >= 2 && !pieces.back().encoded && pieces[pieces.size() - 2].encoded &&
            isAllSpace(pieces.back().bytes))
            pieces.pop_back();
        if (!pieces.empty() && pieces.back().encoded && sameCharset(pieces.back().charset, word.charset))
            pieces.back().bytes += word.bytes;
        else
            pieces.push_back(word);
        i = after;
    }

    std::string raw;
    for (const Piece& piece : pieces) {
        if (!piece.encoded)
            raw += piece.bytes;
    }
    bool rawIsUtf8 = isValidUtf8(raw);
    std::string name;
    for (const Piece& piece : pieces) {
        if (piece.encoded) {
            appendAsUtf8(name, piece.charset, piece.bytes);
            continue;
        }
        for (char c : piece.bytes) {
            if (c != '\0' && (rawIsUtf8 || static_cast<unsigned char>(c) < 0x80))
                name += c;
        }
    }
    return name;
}

std::optional<std::string> partFileName(const char* disposition, ParameterList parameters) {
    std::vector<Section> sections;
    Section section;
    if (disposition != nullptr) {
        for (const char* p = nextDispositionParameter(disposition); p != nullptr; p = nextDispositionParameter(p)) {
            if (readSection(p, "filename", section))
                sections.push_back(std::move(section));
        }
        if (std::optional<std::string> name = joinSections(sections))
            return name;
        if (const char* plain = dispositionFileName(disposition))
            return decodeEncodedWords(plain);
    }
    sections.clear();
    for (ParameterList entry = parameters; entry != nullptr && *entry != nullptr; ++entry) {
        if (readSection(*entry, "name", section))
            sections.push_back(std::move(section));
    }
    if (std::optional<std::string> name = joinSections(sections))
        return name;
    if (const char* plain = findParameter(parameters, "name"))
        return decodeEncodedWords(plain);
    return std::nullopt;
}

}  // namespace vexfold
