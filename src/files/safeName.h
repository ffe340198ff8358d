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

#include <string>
#include <string_view>

namespace vexfold {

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
