// safeName - the safe relative path for a file name that came from a message
//
// safeFileName keeps, of a name: '\' and '/' as separators (written '/'), the ASCII
// letters, digits and "-_^$~!#%&{}@`'()." and, above 127, the Unicode letters, marks
// and digits (categories L*, M*, N*) in NFC. Everything else is dropped: space,
// controls, symbols, format characters (bidirectional controls, zero-width
// characters), private use and unassigned code points. A name that is not valid
// UTF-8 loses every byte above 127. A leading drive prefix ("X:") goes, an absolute
// name keeps its last component only, a ".." directory becomes "XX", other directory
// components lose their leading dots and empty ones vanish. At most 200 bytes are
// kept besides the separators, never half a character. No component of the result
// begins with '.' except the last, and then the caller puts "part%d" before it; the
// same when the last component is empty.
//
// The categories and the normalisation come from utf8proc.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vexfold {

// Bytes an output file name may keep: letters, digits, "-_^$~!#%&{}@`'()" and '.'.
// The store's id filter is the same set without '.'.
inline constexpr std::array<bool, 256> safeNameTable = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = table[c - 'A' + 'a'] = true;
    for (const char* p = "-_^$~!#%&{}@`'()."; *p != 0; ++p)
        table[static_cast<unsigned char>(*p)] = true;
    return table;
}();
static_assert(safeNameTable['.'] && safeNameTable['`'] && !safeNameTable[' '] && !safeNameTable[':'] &&
              !safeNameTable['/'] && !safeNameTable['\\'] && !safeNameTable[0x7F] && !safeNameTable[0xE9]);

inline constexpr std::size_t maxFileNameBytes = 200;

// The safe form of name; numberedOut is set when the last component is empty or
// begins with '.', so that the next "part%d" has to go right before it.
std::string safeFileName(std::string_view name, bool& numberedOut);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view text);
// text itself when it is valid UTF-8, otherwise text without its bytes above 127.
std::string rawTextAsUtf8(std::string_view text);

}  // namespace vexfold
