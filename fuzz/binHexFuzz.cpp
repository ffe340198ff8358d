// binHexFuzz - libFuzzer entry for the BinHex 4.0 decoder against a plain model
//
// The input's first byte sets the size of the slices (1 to 256) in which the rest,
// the text after the opening ':', is fed to the decoder. The model decodes the same
// text in one go with no chunking: characters to bytes, the whole run-length
// expansion into one buffer, then the header and the forks cut from it by their
// declared lengths. The decoder's events must give the same header, the same bytes
// of each fork (never more than its length declares), the same CRC results, in
// the order header, data fork, its end, resource fork, its end, finished.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/binHex.h"
#include "fuzzSupport.h"

namespace {

using vexfold::fuzz::check;

// What a decode gives.
struct Decoded {
    bool header = false;
    bool headerCrc = false;
    std::string name;
    std::uint32_t dataLength = 0;
    std::uint32_t resourceLength = 0;
    std::string fork[2];
    bool ended[2] = {false, false};
    bool crcMatches[2] = {false, false};
    bool finished = false;
};

std::uint32_t bigEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t crcOf(const std::string& bytes, std::size_t at, std::size_t length) {
    return vexfold::binHexCrc(0, reinterpret_cast<const unsigned char*>(bytes.data()) + at, length);
}

Decoded model(const std::string& text) {
    static const std::string alphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string bytes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    int last = -1;
    bool marker = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        std::size_t value = alphabet.find(c);
        if (value == std::string::npos)
            break;
        bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount < 8)
            continue;
        bitCount -= 8;
        unsigned byte = bits >> bitCount & 0xFF;
        if (marker) {
            marker = false;
            if (byte == 0) {
                bytes += '\x90';
                last = 0x90;
            } else if (last >= 0) {
                bytes.append(byte - 1, static_cast<char>(last));
            }
        } else if (byte == 0x90) {
            marker = true;
        } else {
            bytes += static_cast<char>(byte);
            last = static_cast<int>(byte);
        }
    }
    Decoded d;
    if (bytes.empty() || bytes.size() < 22u + static_cast<unsigned char>(bytes[0]))
        return d;
    std::size_t n = static_cast<unsigned char>(bytes[0]);
    d.header = true;
    d.name = bytes.substr(1, n);
    d.dataLength = bigEndian(bytes, n + 12, 4);
    d.resourceLength = bigEndian(bytes, n + 16, 4);
    d.headerCrc = crcOf(bytes, 0, n + 20) == bigEndian(bytes, n + 20, 2);
    std::size_t at = n + 22;
    for (int fork = 0; fork < 2; ++fork) {
        std::size_t length = fork == 0 ? d.dataLength : d.resourceLength;
        d.fork[fork] = bytes.substr(at, length);
        if (bytes.size() < at + length + 2)
            return d;
        d.ended[fork] = true;
        d.crcMatches[fork] = crcOf(bytes, at, length) == bigEndian(bytes, at + length, 2);
        at += length + 2;
    }
    d.finished = true;
    return d;
}

Decoded decode(const std::string& text, std::size_t slice) {
    static vexfold::BinHexDecoder decoder;
    vexfold::startBinHex(decoder);
    Decoded d;
    std::size_t fed = 0;
    for (;;) {
        vexfold::BinHexEvent event = vexfold::nextBinHexEvent(decoder);
        if (event == vexfold::BinHexEvent::needText) {
            if (fed == text.size() || decoder.textEnded)
                return d;
            std::size_t count = std::min(slice, text.size() - fed);
            vexfold::feedBinHexText(decoder, text.data() + fed, count);
            fed += count;
            continue;
        }
        check(!d.finished, "an event after finished");
        switch (event) {
        case vexfold::BinHexEvent::header:
            check(!d.header, "a second header");
            d.header = true;
            d.headerCrc = decoder.crcMatches;
            d.name.assign(decoder.header.name, decoder.header.nameLength);
            d.dataLength = decoder.header.dataLength;
            d.resourceLength = decoder.header.resourceLength;
            break;
        case vexfold::BinHexEvent::forkBytes: {
            int fork = decoder.fork == vexfold::BinHexFork::data ? 0 : 1;
            check(d.header && !d.ended[fork] && (fork == 0 || d.ended[0]), "fork bytes out of order");
            d.fork[fork].append(reinterpret_cast<const char*>(decoder.bytes), decoder.size);
            check(d.fork[fork].size() <= (fork == 0 ? d.dataLength : d.resourceLength),
                  "more fork bytes than the header declares");
            break;
        }
        case vexfold::BinHexEvent::forkEnd: {
            int fork = decoder.fork == vexfold::BinHexFork::data ? 0 : 1;
            check(d.header && !d.ended[fork] && (fork == 0 || d.ended[0]), "a fork end out of order");
            d.ended[fork] = true;
            d.crcMatches[fork] = decoder.crcMatches;
            break;
        }
        case vexfold::BinHexEvent::finished:
            check(d.ended[1], "finished before both forks ended");
            d.finished = true;
            return d;
        default:
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t slice = std::size_t{data[0]} + 1;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Decoded expected = model(text);
    Decoded got = decode(text, slice);
    check(got.header == expected.header, "header seen differs from the model");
    check(got.headerCrc == expected.headerCrc && got.name == expected.name, "header differs from the model");
    check(got.dataLength == expected.dataLength && got.resourceLength == expected.resourceLength,
          "fork lengths differ from the model");
    for (int fork = 0; fork < 2; ++fork) {
        check(got.fork[fork] == expected.fork[fork], "fork bytes differ from the model");
        check(got.ended[fork] == expected.ended[fork], "fork end differs from the model");
        check(got.crcMatches[fork] == expected.crcMatches[fork], "fork CRC result differs from the model");
    }
    check(got.finished == expected.finished, "finished differs from the model");
    return 0;
}
