// charsets - text in a named character set converted to UTF-8
//
// appendAsUtf8 converts with the C library's iconv. Whatever converts is kept: an
// invalid sequence loses its first byte and the conversion goes on after it, an
// incomplete character at the end is dropped. An empty or unknown charset name (or
// one that cannot be a charset name: too long, or with characters no charset name
// has) leaves the bytes as they are when they are valid UTF-8 and keeps only the
// bytes below 128 otherwise. NUL bytes are never appended. Converters are opened once
// per charset name and kept for the run (a few at most).
#pragma once

#include <string>
#include <string_view>

namespace vexfold {

// Appends bytes, text in charset, converted to UTF-8, to out.
void appendAsUtf8(std::string& out, std::string_view charset, std::string_view bytes);

}  // namespace vexfold
