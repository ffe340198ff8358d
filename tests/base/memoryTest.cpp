// Tests of the memory and text helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace vexfold {
namespace {

// The accented rows use 0xE9 and 0xC9, which differ only in the 0x20 bit. Expecting them unequal
// shows that only ASCII letters fold. The underscore row pairs '_' (0x5F) with 0x7F, which also
// differ only in 0x20, so no OR-with-0x20 folding may reach non-letters.
TEST(CompareNoCase, FoldsOnlyAsciiLetters) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        bool equal;
    };
    const Row rows[] = {
        {"same text", "text/plain", "text/plain", true},
        {"case differs", "Multipart/MIXED", "multipart/mixed", true},
        {"longer second text", "text/plain", "text/plainx", false},
        {"longer first text", "text/plainx", "text/plain", false},
        {"accented letters keep their case", "caf\xe9", "CAF\xc9", false},
        {"accented letters equal", "caf\xe9", "CAF\xe9", true},
        {"underscore is not a letter", "a_b",
         "A\x7f"
         "B",
         false},
        {"both empty", "", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(compareNoCase(row.a, row.b) == 0, row.equal);
    }
    // A text that is a prefix of the other sorts first.
    EXPECT_LT(compareNoCase("text", "textplain"), 0);
    // Both texts start with 'a', so the order rests on '_' (0x5F) against 'Z'. A result above 0
    // means 'Z' folds to 0x5A, not to 'z' (0x7A), so letters compare as upper case.
    EXPECT_GT(compareNoCase("a_", "aZ"), 0);  // '_' sorts after every folded letter
}

// With n of 0 nothing is compared and any two texts are equal. "text" against "text/" with n of 5
// meets the end of the first text against '/' at the fifth place, and they are unequal. "abc"
// against "ABC" stops at their common end well inside n.
TEST(CompareNoCaseN, ComparesAtMostNCharacters) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        std::size_t n;
        bool equal;
    };
    const Row rows[] = {
        {"n of zero", "abc", "xyz", 0, true},
        {"keyword prefix", "multipart/mixed", "multipart/", 10, true},
        {"keyword prefix upper case", "MULTIPART/MIXED", "multipart/", 10, true},
        {"keyword upper case", "multipart/mixed", "MULTIPART/", 10, true},
        {"difference inside n", "message/x", "multipart/", 10, false},
        {"first text shorter than n", "text", "text/", 5, false},
        {"both end inside n", "abc", "ABC", 10, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(compareNoCaseN(row.a, row.b, row.n) == 0, row.equal);
    }
}

// Leading blanks and a sign are skipped and reading stops at the first non-digit. Values outside
// int clamp: "2147483648", one above INT_MAX for a 32-bit int, still reads as INT_MAX.
TEST(DecimalValue, ReadsLikeStrtolAndSaturates) {
    struct Row {
        const char* text;
        int value;
    };
    const Row rows[] = {
        {"42", 42},
        {"  \t+7\n", 7},
        {"-13abc", -13},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999999", INT_MIN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(decimalValue(row.text), row.value);
    }
}

// A null block grows like a fresh allocation, and the 16 bytes, terminator included, survive the
// move to 4096.
TEST(Allocation, ReallocOfNullAllocatesAndCopyStringCopies) {
    auto* block = static_cast<char*>(reallocOrDie(nullptr, 16));
    std::memcpy(block, "0123456789abcde", 16);
    block = static_cast<char*>(reallocOrDie(block, 4096));
    EXPECT_STREQ(block, "0123456789abcde");
    char* copy = copyString(block);
    EXPECT_NE(copy, block);
    EXPECT_STREQ(copy, block);
    std::free(copy);
    std::free(block);
}

// Half the address space cannot be granted, so the process is expected to exit with code 1 and
// print "Memory exhausted".
TEST(AllocationDeathTest, ExhaustedMemoryEndsTheProcess) {
    EXPECT_EXIT(allocOrDie(SIZE_MAX / 2), testing::ExitedWithCode(1), "Memory exhausted");
}

}  // namespace
}  // namespace vexfold
