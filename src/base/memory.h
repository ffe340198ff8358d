// memory - allocation that never fails, and ASCII case-insensitive comparison
//
// allocOrDie, reallocOrDie and copyString never return null: when the allocator
// fails they print "Memory exhausted" on standard error and exit with status 1.
// installMemoryPolicy makes operator new do the same, so no std::bad_alloc ever
// escapes. Blocks are released with std::free by whoever owns them.
//
// compareNoCase and compareNoCaseN fold only 'a'..'z' onto 'A'..'Z'; bytes above
// 0x7F compare as they are. Callers only test the result for zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexfold {

// Maps each byte to itself, except 'a'..'z' to 'A'..'Z'.
inline constexpr std::array<std::uint8_t, 256> caseFoldTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<std::uint8_t>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    return table;
}();
static_assert(caseFoldTable['q'] == 'Q' && caseFoldTable['Q'] == 'Q' && caseFoldTable[0xE9] == 0xE9);

// A new block of size bytes; never null.
void* allocOrDie(std::size_t size);
// block (or null) resized to size bytes, contents kept up to the smaller size; never null.
void* reallocOrDie(void* block, std::size_t size);
// A new NUL-terminated copy of text; never null.
char* copyString(const char* text);

// Folded a minus folded b at the first difference or at the end of a; 0 when equal.
int compareNoCase(const char* a, const char* b);
// As compareNoCase, looking at no more than n characters; 0 when n is 0.
int compareNoCaseN(const char* a, const char* b, std::size_t n);

// The decimal number at the start of text as strtol reads it (leading white space,
// an optional sign, digits; 0 without digits), saturated at the limits of int.
int decimalValue(const char* text);

// Prints "Memory exhausted" and exits with status 1; never returns.
[[noreturn]] void dieOutOfMemory();
// Routes operator new failures to dieOutOfMemory; called once at program start.
void installMemoryPolicy();

}  // namespace vexfold
