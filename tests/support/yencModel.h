// yencModel - yEnc data lines decoded one whole line at a time, for the unit tests
// and yencFuzz, which hold every kernel of the data decoder to it
//
// It reads a part as the body reader hands it out (CR LF already LF): a line that
// begins with "=y" is a keyword line, of which the decoder keeps the first
// textLineSize - 1 bytes; "=yend" ends the data, "=ybegin " ends it and the kept
// bytes are put back, any other carries nothing. In a data line a leading
// ".." is one dot, '=' escapes the next byte of its line (that byte minus 106, an
// '=' at the line's end escapes nothing), CR is not data, and every other byte is
// itself minus 42.
//
//   yencModel  the bytes of one part's data, how it ended, the keyword line that
//              ended it and the text the reader holds afterwards
//   crc32Of    CRC-32 of bytes, a bit at a time
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plaintext/common.h"
#include "plaintext/yencFile.h"

namespace vexfold::model {

struct YencModel {
    std::string bytes;  // every data byte
    YencEnd end = YencEnd::bodyEnd;
    std::string keywordLine;  // the "=yend" or "=ybegin " line as the decoder keeps it
    std::string rest;         // what the reader holds after the data
};

inline YencModel yencModel(std::string_view part) {
    YencModel model;
    std::size_t start = 0;
    while (start < part.size()) {
        std::size_t newline = part.find('\n', start);
        std::size_t next = newline == std::string_view::npos ? part.size() : newline + 1;
        std::string_view whole = part.substr(start, next - start);  // with its newline
        std::string_view line = part.substr(start, (newline == std::string_view::npos ? next : newline) - start);
        start = next;
        if (line.starts_with("=y")) {
            std::string kept(whole.substr(0, textLineSize - 1));
            if (kept.starts_with("=yend")) {
                model.end = YencEnd::trailer;
                model.keywordLine = kept;
                model.rest = part.substr(next);
                return model;
            }
            if (kept.starts_with("=ybegin ")) {
                model.end = YencEnd::nextBegin;
                model.keywordLine = kept;
                model.rest = kept + std::string(part.substr(next));
                return model;
            }
            continue;
        }
        if (line.starts_with(".."))
            line.remove_prefix(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '=') {
                if (++i < line.size())
                    model.bytes += static_cast<char>(line[i] - 106);
            } else if (line[i] != '\r') {
                model.bytes += static_cast<char>(line[i] - 42);
            }
        }
    }
    return model;
}

inline std::uint32_t crc32Of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? crc >> 1 ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

}  // namespace vexfold::model
