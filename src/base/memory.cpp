// memory - allocation that never fails, and ASCII case-insensitive comparison
#include "base/memory.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vexfold {

// Reports exhaustion on stderr and exits with status 1; the allocators below and the new handler
// all end this way.
void dieOutOfMemory() {
    std::fputs("Memory exhausted\n", stderr);
    std::exit(1);
}

// With this handler installed, a failed operator new exits through dieOutOfMemory instead of
// throwing std::bad_alloc.
void installMemoryPolicy() { std::set_new_handler(dieOutOfMemory); }

void* allocOrDie(std::size_t size) {
    // A size of 0 asks for one byte, so a returned pointer is never null, even where malloc(0) may
    // give null.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        dieOutOfMemory();
    return block;
}

void* reallocOrDie(void* block, std::size_t size) {
    // Size 0 likewise becomes 1, so realloc never frees the block and returns null here.
    void* grown = std::realloc(block, size != 0 ? size : 1);
    if (grown == nullptr)
        dieOutOfMemory();
    return grown;
}

char* copyString(const char* text) {
    std::size_t size = std::strlen(text) + 1;
    // memcpy returns its destination, so the copy, terminating NUL included, is returned.
    return static_cast<char*>(std::memcpy(allocOrDie(size), text, size));
}

int compareNoCase(const char* a, const char* b) {
    auto* x = reinterpret_cast<const unsigned char*>(a);
    auto* y = reinterpret_cast<const unsigned char*>(b);
    // Stops at the end of a or at the first pair whose folded values differ.
    while (*x != 0 && caseFoldTable[*x] == caseFoldTable[*y]) {
        ++x;
        ++y;
    }
    return caseFoldTable[*x] - caseFoldTable[*y];
}

int compareNoCaseN(const char* a, const char* b, std::size_t n) {
    auto* x = reinterpret_cast<const unsigned char*>(a);
    auto* y = reinterpret_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        if (*x == 0 || caseFoldTable[*x] != caseFoldTable[*y])
            return caseFoldTable[*x] - caseFoldTable[*y];
    }
    return 0;
}

int decimalValue(const char* text) {
    auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Digits stop counting once value exceeds INT_MAX, so long runs cannot overflow:
        // "99999999999" stops at 9999999999 and is then clamped.
        if (value <= INT_MAX)
            value = value * 10 + (*p - '0');
    }
    if (negative)
        return value > static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

}  // namespace vexfold
