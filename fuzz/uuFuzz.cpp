// uuFuzz - libFuzzer entry for uuencode decoding
//
// After the first byte, every line goes through decodeUuLine and must give the
// byte count of its first character, each byte by the formula, characters missing
// from the line taken as 0. Then the same text, cut at NUL bytes, becomes the
// pieces of a file in a scratch store and goes through joinStoredPieces, which must go
// through them (0) or stop early (1), and leave no stored file behind when it went
// through. Bits of the first byte: 1, the first cut is the description "0"; 2, one
// more piece is counted than given; the rest, how many times more each piece holds
// its cut, so that the output outgrows the decoder's staging buffer.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decode/uu.h"
#include "files/partialStore.h"
#include "fuzzSupport.h"
#include "plaintext/joinPieces.h"

namespace {

using vexfold::fuzz::check;

constexpr std::size_t maxPieces = 12;

// The bytes one line carries, by the formula over 6-bit values (code - 32) mod 64.
std::string expectedBytes(std::string_view line) {
    auto value = [&](std::size_t i) {
        return i < line.size() ? (static_cast<unsigned char>(line[i]) - 32u) & 63u : 0u;
    };
    std::string bytes;
    unsigned count = line.empty() ? 0 : value(0);
    for (unsigned k = 0; k < count; ++k) {
        std::size_t group = 1 + k / 3 * 4;
        unsigned p = value(group), q = value(group + 1), r = value(group + 2), s = value(group + 3);
        unsigned byte = k % 3 == 0 ? p << 2 | q >> 4 : k % 3 == 1 ? q << 4 | r >> 2 : r << 6 | s;
        bytes += static_cast<char>(byte & 255);
    }
    return bytes;
}

// Decodes every line (cut at newlines, kept, and at NUL bytes) and compares.
void checkLines(std::string_view text) {
    std::string written;
    std::string expected;
    while (!text.empty()) {
        std::size_t end = text.find_first_of(std::string_view("\n\0", 2));
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string line(text.substr(0, end));
        line.resize(line.find('\0') != std::string::npos ? line.find('\0') : line.size());
        unsigned char bytes[vexfold::maxUuLineBytes];
        written.append(reinterpret_cast<const char*>(bytes), vexfold::decodeUuLine(line.c_str(), bytes));
        expected += expectedBytes(line);
        text.remove_prefix(end);
    }
    check(written == expected, "decodeUuLine differs from the formula");
}

// True when directory (ending in '/') is gone or holds nothing.
bool storeCleared(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return true;
    int entries = 0;
    while (readdir(listing) != nullptr)
        ++entries;
    closedir(listing);
    return entries == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    checkLines(text);
    vexfold::fuzz::enterScratch();
    const char* found = vexfold::partialDirectoryFor({vexfold::StoreKind::file, "fuzz"});
    check(found != nullptr, "no store directory");
    std::string directory(found);
    std::vector<std::string_view> cuts;
    for (std::size_t start = 0; cuts.size() < maxPieces + 1;) {
        std::size_t end = text.find('\0', start);
        cuts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    int piece = (data[0] & 1) != 0 ? 0 : 1;
    for (std::string_view cut : cuts) {
        std::FILE* file = std::fopen((directory + std::to_string(piece++)).c_str(), "w");
        check(file != nullptr, "cannot store a piece");
        for (int copies = 1 + (data[0] >> 2); copies > 0; --copies)
            std::fwrite(cut.data(), 1, cut.size(), file);
        check(std::ferror(file) == 0 && std::fclose(file) == 0, "cannot store a piece");
    }
    int total = piece - 1 + ((data[0] & 2) != 0 ? 1 : 0);
    if (total >= 1) {
        int result = vexfold::joinStoredPieces(directory.c_str(), total);
        check(result == 0 || result == 1, "joinStoredPieces gives neither 0 nor 1");
        check(result != 0 || storeCleared(directory), "stored files left after decoding");
    }
    vexfold::fuzz::wipeScratch();
    return 0;
}
