// uuFixture - a scratch output directory and store for the uu tests, reference
// uuencoder and xxencoder, and readers over literal bodies
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/partialStore.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"
#include "support/scratchDirectory.h"
#include "support/streamFixture.h"

namespace vexfold {

using test::readerOver;

// The scratch root holds "out" (the working directory, where output files go) and
// "store" (TMP).
class UuTest : public ScratchDirectoryTest {
protected:
    void SetUp() override {
        ScratchDirectoryTest::SetUp();
        if (const char* tmp = std::getenv("TMP"); tmp != nullptr)
            savedTmp = tmp;
        ASSERT_EQ(::setenv("TMP", (root + "/store").c_str(), 1), 0);
        resetDirectories();
    }

    void TearDown() override {
        if (!savedTmp.empty())
            ::setenv("TMP", savedTmp.c_str(), 1);
        else
            ::unsetenv("TMP");
        ScratchDirectoryTest::TearDown();
    }

    // Empties the output directory and the store, for the next row of a table.
    void resetDirectories() {
        ASSERT_EQ(::chdir(root.c_str()), 0);
        for (const char* name : {"out", "store"}) {
            std::filesystem::remove_all(root + "/" + name);
            ASSERT_EQ(::mkdir((root + "/" + name).c_str(), 0700), 0);
        }
        ASSERT_EQ(::chdir((root + "/out").c_str()), 0);
        unnamedFileCount = 0;
        foundSomething = false;
    }

    // The store directory of the split file name, created (ends in '/').
    std::string storeDirectory(const char* name) {
        const char* directory = partialDirectoryFor({StoreKind::file, name});
        EXPECT_NE(directory, nullptr);
        return directory != nullptr ? directory : "";
    }

    // The relative path of a store entry, as listTree shows it under "store".
    std::vector<std::string> storeEntries() { return listTree(root + "/store"); }
    std::vector<std::string> outputEntries() { return listTree(root + "/out"); }

    std::string savedTmp;
};

// "parts/<directory>/" of the split file name, as listTree shows it under "store".
inline std::string collectionEntry(const std::string& name) {
    return "parts/" + storeDirectoryName({StoreKind::file, name}) + "/";
}

// The character of a 6-bit value in uuencoded text (0 as a grave accent).
inline char uuCharacter(unsigned value) { return value == 0 ? '`' : static_cast<char>(value + 32); }

// One uuencoded line (with its newline) for up to 45 bytes, made independently of the decoder.
inline std::string uuLine(std::string_view bytes) {
    std::string line(1, uuCharacter(static_cast<unsigned>(bytes.size())));
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
        unsigned a = at(i), b = at(i + 1), c = at(i + 2);
        line += uuCharacter(a >> 2);
        line += uuCharacter((a << 4 | b >> 4) & 63);
        line += uuCharacter((b << 2 | c >> 6) & 63);
        line += uuCharacter(c & 63);
    }
    return line + "\n";
}

// The data lines of bytes, 45 bytes a line, without the zero-length line and "end".
inline std::string uuLines(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 45)
        text += uuLine(bytes.substr(i, 45));
    return text;
}

// The same line in the xxencode alphabet: each character's 6-bit value rewritten.
inline std::string xxLine(std::string_view bytes) {
    static constexpr char alphabet[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string line = uuLine(bytes);
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        line[i] = alphabet[(static_cast<unsigned char>(line[i]) - 32) & 63];
    return line;
}

inline std::string xxLines(std::string_view bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 45)
        text += xxLine(bytes.substr(i, 45));
    return text;
}

// count bytes in which every byte value turns up.
inline std::string sampleBytes(std::size_t count, unsigned seed = 7) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 37 + seed * 11 + i / 256) & 0xFF);
    return bytes;
}

}  // namespace vexfold
