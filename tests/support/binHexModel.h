// binHexModel - BinHex 4.0 text decoded in one go, and the decoder's events in the
// same form, for the unit tests and the fuzz target
//
// The model takes the text after the opening ':' whole: characters to bytes up to
// the first byte that is neither blank nor in the alphabet, the whole run-length
// expansion into one buffer, then the header and the forks cut from it by their
// declared lengths. Both give one line a happening: "H n:name data resource crc" the
// header (its fork lengths, crc 1 when its CRC matched), "D n:bytes" and "R n:bytes"
// the bytes of the data and the resource fork (the decoder's slices joined), "E crc"
// a fork and its CRC end, and last "F" when both forks ended, else "T damaged": the
// text ended (damaged 1 when a byte outside the alphabet, not the closing ':', ended it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "decode/binHex.h"

namespace vexfold::test {

namespace binHexModelDetail {

inline std::uint32_t bigEndian(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// CRC-16/XMODEM, a bit at a time.
inline std::uint16_t crc16(const std::string& bytes, std::size_t at, std::size_t length) {
    unsigned crc = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        crc ^= unsigned{static_cast<unsigned char>(bytes[i])} << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1 ^ 0x1021) & 0xFFFF : crc << 1 & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

inline std::string counted(const std::string& bytes) { return std::to_string(bytes.size()) + ":" + bytes; }

inline std::string headerLine(const std::string& name, std::uint32_t data, std::uint32_t resource, bool crc) {
    return "H " + counted(name) + " " + std::to_string(data) + " " + std::to_string(resource) + " " +
           (crc ? "1" : "0") + "\n";
}

}  // namespace binHexModelDetail

// The events of text (from after the opening ':'), decoded whole.
inline std::string binHexModel(const std::string& text) {
    using namespace binHexModelDetail;
    static const std::string alphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string bytes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    int last = -1;
    bool marker = false;
    bool damaged = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        std::size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            damaged = c != ':';
            break;
        }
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
    std::string ended = damaged ? "T 1\n" : "T 0\n";
    if (bytes.empty() || bytes.size() < 22u + static_cast<unsigned char>(bytes[0]))
        return ended;
    std::size_t n = static_cast<unsigned char>(bytes[0]);
    std::uint32_t lengths[2] = {bigEndian(bytes, n + 12, 4), bigEndian(bytes, n + 16, 4)};
    std::string log =
        headerLine(bytes.substr(1, n), lengths[0], lengths[1], crc16(bytes, 0, n + 20) == bigEndian(bytes, n + 20, 2));
    std::size_t at = n + 22;
    for (int fork = 0; fork < 2; ++fork) {
        std::size_t length = lengths[fork];
        if (length > 0 && at < bytes.size())
            log += (fork == 0 ? "D " : "R ") + counted(bytes.substr(at, length)) + "\n";
        if (bytes.size() < at + length + 2)
            return log + ended;
        log += crc16(bytes, at, length) == bigEndian(bytes, at + length, 2) ? "E 1\n" : "E 0\n";
        at += length + 2;
    }
    return log + "F\n";
}

// The decoder's events over text fed in slices of slice characters, in the model's form.
inline std::string binHexDecoded(const std::string& text, std::size_t slice) {
    using namespace binHexModelDetail;
    static BinHexDecoder decoder;
    BinHexDecoder& d = decoder;
    startBinHex(d);
    std::string log;
    std::string bytes;
    char fork = 'D';
    auto flush = [&] {
        if (!bytes.empty())
            log += std::string(1, fork) + " " + counted(bytes) + "\n";
        bytes.clear();
    };
    std::size_t fed = 0;
    for (;;) {
        BinHexEvent event = nextBinHexEvent(d);
        if (event != BinHexEvent::forkBytes && event != BinHexEvent::needText)
            flush();
        switch (event) {
        case BinHexEvent::needText: {
            if (fed == text.size() || d.textEnded) {
                flush();
                return log + (d.damaged ? "T 1\n" : "T 0\n");
            }
            std::size_t count = std::min(slice, text.size() - fed);
            feedBinHexText(d, text.data() + fed, count);
            fed += count;
            break;
        }
        case BinHexEvent::header:
            log += headerLine(std::string(d.header.name, d.header.nameLength), d.header.dataLength,
                              d.header.resourceLength, d.crcMatches);
            break;
        case BinHexEvent::forkBytes: {
            char now = d.fork == BinHexFork::data ? 'D' : 'R';
            if (now != fork)
                flush();
            fork = now;
            bytes.append(reinterpret_cast<const char*>(d.bytes), d.size);
            break;
        }
        case BinHexEvent::forkEnd:
            log += d.crcMatches ? "E 1\n" : "E 0\n";
            break;
        case BinHexEvent::finished:
            return log + "F\n";
        }
    }
}

}  // namespace vexfold::test
