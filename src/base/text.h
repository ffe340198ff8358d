// text - character classes and prefix tests for lines of plain text
//
// The classes are ASCII only: bytes from 128 up belong to none, whatever the locale.
// beginsWith compares byte for byte, beginsWithNoCase folds only ASCII letters.
#pragma once

#include <cstddef>
#include <cstring>

#include "base/memory.h"

namespace vexfold {

// Character classes of plain-text scanning; bytes from 128 up belong to none.
inline constexpr bool isScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline constexpr bool isScanDigit(char c) { return c >= '0' && c <= '9'; }
inline constexpr bool isScanLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline constexpr bool isScanVisible(char c) { return c >= '!' && c <= '~'; }
// The value of a hex digit, or -1.
inline constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when text (NUL-terminated) begins with keyword, byte for byte.
template <std::size_t N>
bool beginsWith(const char* text, const char (&keyword)[N]) {
    return std::strncmp(text, keyword, N - 1) == 0;
}
// True when text begins with keyword, ASCII letters in any case.
template <std::size_t N>
bool beginsWithNoCase(const char* text, const char (&keyword)[N]) {
    return compareNoCaseN(text, keyword, N - 1) == 0;
}

// True for a line that introduces BinHex 4.0 text: encoders agree on its first words
// and word the rest each their own way.
inline bool isBinHexMarker(const char* line) { return beginsWith(line, "(This file must be converted"); }

}  // namespace vexfold
