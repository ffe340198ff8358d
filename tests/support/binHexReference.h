// binHexReference - a plain BinHex 4.0 encoder for the tests
//
// binHexStream builds the byte stream of a file (header, forks, CRC-16/XMODEM
// checks, the CRCs worked bit by bit), runLengthCoded compresses it with 0x90
// sequences and binHexLines turns bytes into text: ':' and 64-character lines up to
// the closing ':'. Each step is written the plain way, apart from the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexfold::reference {

inline constexpr char binHexAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";

// CRC-16/XMODEM, one bit at a time.
inline std::uint16_t crc16(std::string_view bytes) {
    unsigned crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= unsigned{byte} << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

inline void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (8 * i) & 0xFF);
}

inline void appendCrc(std::string& out, std::string_view covered) { appendBigEndian(out, crc16(covered), 2); }

// The header of a file: name, version 0, type, creator, flags, lengths, CRC.
inline std::string binHexHeader(std::string_view name, std::uint64_t dataLength, std::uint64_t resourceLength,
                                std::string_view type = "TEXT", std::string_view creator = "ttxt") {
    std::string header(1, static_cast<char>(name.size()));
    header += name;
    header += '\0';
    header += type;
    header += creator;
    appendBigEndian(header, 0x0100, 2);
    appendBigEndian(header, dataLength, 4);
    appendBigEndian(header, resourceLength, 4);
    appendCrc(header, header);
    return header;
}

// The whole byte stream of a file, before run-length coding.
inline std::string binHexStream(std::string_view name, std::string_view data, std::string_view resource) {
    std::string stream = binHexHeader(name, data.size(), resource.size());
    stream += data;
    appendCrc(stream, data);
    stream += resource;
    appendCrc(stream, resource);
    return stream;
}

// Runs of three or more equal bytes become the byte, 0x90 and the count (at most 255
// a sequence); 0x90 itself is written 0x90 0x00.
inline std::string runLengthCoded(std::string_view bytes) {
    std::string out;
    auto literal = [&out](unsigned char byte) {
        out += static_cast<char>(byte);
        if (byte == 0x90)
            out += '\0';
    };
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = 1;
        while (i + run < bytes.size() && bytes[i + run] == bytes[i])
            ++run;
        auto byte = static_cast<unsigned char>(bytes[i]);
        literal(byte);
        std::size_t left = run - 1;
        while (left >= 2) {
            std::size_t count = left + 1 > 255 ? 255 : left + 1;
            out += '\x90';
            out += static_cast<char>(count);
            left -= count - 1;
        }
        if (left == 1)
            literal(byte);
        i += run;
    }
    return out;
}

// The text of bytes: ':' first, lines of lineLength characters, ':' last.
inline std::string binHexLines(std::string_view bytes, std::size_t lineLength = 64) {
    std::string text = ":";
    auto put = [&](char c) {
        if (text.size() % (lineLength + 1) == lineLength)
            text += '\n';
        text += c;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        std::size_t characters = bytes.size() - i >= 3 ? 4 : bytes.size() - i + 1;
        for (std::size_t k = 0; k < characters; ++k)
            put(binHexAlphabet[group >> (18 - 6 * k) & 63]);
    }
    put(':');
    return text + "\n";
}

// The usual text of a file: run-length coded, 64-character lines.
inline std::string binHexText(std::string_view name, std::string_view data, std::string_view resource = {}) {
    return binHexLines(runLengthCoded(binHexStream(name, data, resource)));
}

}  // namespace vexfold::reference
