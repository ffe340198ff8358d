// readerFuzz - libFuzzer entry: the body reader driven by a script, held to its model
//
// Input: byte 0 chooses the raw block size of the input layer (low 3 bits); the
// reader reads those blocks in place, and where one ends its look-ahead moves bytes
// to its own buffer. The high bits of byte 0 and byte 1 give a shift, 0 to 1100
// filler bytes put in front of the text, so that every delimiter line can land on
// every offset around the block ends, the reader's 1024-byte buffer and its 72-byte
// window; byte 2 is the script length n; then n script bytes and the text to read.
// A script byte is an operation (low 3 bits) and an argument (high 5 bits):
// readChar, readBodyBytes, a plain run, pushBoundary, consumeBoundaryLine (only
// right after the part ended), restartLine, unreadBytes (no newline while stopped),
// read to the end of the part. After the script every part is read out. Every
// result and the depth must match the reader model, so each byte is delivered
// once, in order, and each part ends at its delimiter line.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzzSupport.h"
#include "support/readerModel.h"

namespace {

using vexfold::fuzz::check;

constexpr std::size_t maxShift = 1100;
constexpr std::array<std::size_t, 8> blockSizes{1, 2, 3, 5, 64, 73, 1024, 65536};
constexpr std::array<std::int32_t, 8> lineSizes{1, 2, 3, 4, 16, 74, 1024, 1100};
const std::array<std::string, 8> boundaries{"b", "", "B", "=_x", "bb", "--", "x y", std::string(75, 'L')};
const std::array<std::string, 8> putBackTexts{
    "\n", "x", "ab\n", "\n--b\n", "--b--", std::string("\0z", 2), "\n--=_x\n", std::string(1100, 'u')};

// The real reader and its model side by side.
struct Pair {
    vexfold::BodyReader* reader;
    vexfold::model::ReaderModel model;
    bool partEnded = false;  // the last read met the end of the part
};

// One readChar on both.
void readOne(Pair& pair) {
    int c = vexfold::readChar(pair.reader);
    check(c == vexfold::model::modelReadChar(pair.model), "readChar differs from the reader model");
    pair.partEnded = c == -1;
}

// One readBodyBytes of size on both; the model reads byte by byte.
void readLine(Pair& pair, std::int32_t size) {
    std::string line(static_cast<std::size_t>(size), '\0');
    std::int32_t stored = vexfold::readBodyBytes(line.data(), size, pair.reader);
    std::string expected;
    int c = 0;
    while (static_cast<std::int32_t>(expected.size()) < size - 1 && c != '\n') {
        c = vexfold::model::modelReadChar(pair.model);
        if (c == -1)
            break;
        expected += static_cast<char>(c);
    }
    check(line.compare(0, static_cast<std::size_t>(stored), expected) == 0 &&
              static_cast<std::size_t>(stored) == expected.size() && line[static_cast<std::size_t>(stored)] == '\0',
          "readBodyBytes differs from the reader model");
    pair.partEnded = c == -1;
}

// Takes up to limit bytes of the plain run; each must be the next byte of the model.
void takeRun(Pair& pair, std::size_t limit) {
    std::span<const unsigned char> run = vexfold::plainRun(pair.reader);
    std::size_t count = run.size() < limit ? run.size() : limit;
    std::string_view taken(reinterpret_cast<const char*>(run.data()), count);
    for (char c : taken)
        check(c != '\n' && vexfold::model::modelReadChar(pair.model) == static_cast<unsigned char>(c),
              "plain run differs from the reader model");
    vexfold::takePlainRun(pair.reader, count);
    pair.partEnded = pair.partEnded && count == 0;
}

// Reads both to the end of the part.
void readToEnd(Pair& pair) {
    do
        readOne(pair);
    while (!pair.partEnded);
}

// One script byte.
void step(Pair& pair, std::uint8_t command) {
    std::size_t argument = command >> 3;
    switch (command & 7) {
    case 0:
        readOne(pair);
        return;
    case 1:
        readLine(pair, lineSizes[argument % lineSizes.size()]);
        return;
    case 2:
        takeRun(pair, argument);
        return;
    case 3:
        vexfold::pushBoundary(pair.reader, boundaries[argument % boundaries.size()].c_str());
        vexfold::model::modelPushBoundary(pair.model, boundaries[argument % boundaries.size()]);
        break;
    case 4:
        if (!pair.partEnded)
            return;
        check(vexfold::consumeBoundaryLine(pair.reader) == vexfold::model::modelConsumeBoundaryLine(pair.model),
              "consumeBoundaryLine differs from the reader model");
        break;
    case 5:
        vexfold::restartLine(pair.reader);
        vexfold::model::modelRestartLine(pair.model);
        break;
    case 6: {
        const std::string& text = putBackTexts[argument % putBackTexts.size()];
        if (pair.model.metIndex < pair.model.boundaries.size() && text.find('\n') != std::string::npos)
            return;  // text put back while stopped holds no newline
        vexfold::unreadBytes(text.data(), text.size(), pair.reader);
        vexfold::model::modelUnread(pair.model, text);
        break;
    }
    default:
        readToEnd(pair);
        return;
    }
    pair.partEnded = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size - 3 < data[2])
        return 0;
    const std::uint8_t* script = data + 3;
    std::size_t shift = (static_cast<std::size_t>(data[0] >> 3) << 8 | data[1]) % (maxShift + 1);
    std::string text(shift, 'x');
    text.append(reinterpret_cast<const char*>(script + data[2]), size - 3 - data[2]);
    Pair pair{vexfold::fuzz::readerOver(text.data(), text.size(), blockSizes[data[0] % blockSizes.size()]),
              vexfold::model::modelOver(text)};
    for (std::size_t i = 0; i < data[2]; ++i) {
        step(pair, script[i]);
        check(vexfold::boundaryDepth(pair.reader) == static_cast<std::int32_t>(pair.model.boundaries.size()),
              "boundary depth differs from the reader model");
    }
    // Every part to its end, as nested multipart handlers would; the end of the input stops it.
    for (;;) {
        readToEnd(pair);
        if (pair.model.boundaries.empty())
            break;
        step(pair, 4);
        if (vexfold::model::modelPending(pair.model) == 0)
            break;
    }
    vexfold::closeBodyReader(pair.reader);
    return 0;
}
