// decodeModel - the body decoders over a whole part held in memory
//
// The reference the unit tests and decodeFuzz hold the streaming decoders to: each
// decodes one part, given as the bytes the reader delivers for it, a byte at a time,
// and says what is written, which canonical bytes the digest covers and whether a
// premature end is reported.
//
//   modelBase64, modelQuotedPrintable, modelPlain   one part each
//   digestOf                                       the digest text of bytes, in one call
#pragma once

#include <cstdlib>
#include <string>

#include "decode/md5.h"

namespace vexfold::model {

// What decoding one part should do: the bytes written, the bytes the digest covers, and
// whether it warns of a premature end.
struct DecodedModel {
    std::string written;
    std::string canonical;
    bool warned = false;
};

// The base64 value of ch by the alphabet of RFC 2045, 127 for every other byte.
inline int base64Value(int ch) {
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return 127;
}

// The hex value of ch, 127 for a byte that is not a hex digit.
inline int hexValue(int ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return 127;
}

// Reads a part held in memory one character at a time; -1 at its end, and again after.
struct PartCursor {
    const std::string& part;
    std::size_t at = 0;
    int next() { return at < part.size() ? static_cast<unsigned char>(part[at++]) : -1; }
};

// Base64, one group of four significant characters at a time; nothing after a pad.
inline DecodedModel modelBase64(const std::string& part, bool dropCarriageReturns) {
    DecodedModel result;
    result.written.reserve(part.size());
    result.canonical.reserve(part.size());
    PartCursor in{part};
    auto emit = [&](int byte) {
        if (!(dropCarriageReturns && byte == 13))
            result.written += static_cast<char>(byte);
    };
    auto nextValid = [&] {
        int ch;
        do
            ch = in.next();
        while (ch >= 0 && ch != '=' && base64Value(ch) == 127);
        return ch;
    };
    bool stopped = false;
    for (;;) {
        int ch1 = in.next();
        if (ch1 < 0)
            break;
        if (ch1 != '=' && base64Value(ch1) == 127)
            continue;
        if (stopped)
            continue;
        int ch2 = nextValid();
        int ch3 = nextValid();
        int ch4 = nextValid();
        if (ch2 < 0 || ch3 < 0 || ch4 < 0) {
            result.warned = true;
            break;
        }
        if (ch1 == '=' || ch2 == '=') {
            stopped = true;
            continue;
        }
        int s1 = base64Value(ch1), s2 = base64Value(ch2), s3 = base64Value(ch3), s4 = base64Value(ch4);
        int b1 = s1 * 4 + s2 / 16;
        emit(b1);
        result.canonical += static_cast<char>(b1);
        if (ch3 == '=') {
            stopped = true;
            continue;
        }
        int b2 = (s2 % 16) * 16 + s3 / 4;
        emit(b2);
        result.canonical += static_cast<char>(b2);
        if (ch4 == '=') {
            stopped = true;
            continue;
        }
        int b3 = (s3 % 4) * 64 + s4;
        emit(b3);
        result.canonical += static_cast<char>(b3);
    }
    return result;
}

// Quoted-printable: soft line breaks vanish, escapes by formula (also over non-digits),
// CR never written.
inline DecodedModel modelQuotedPrintable(const std::string& part) {
    DecodedModel result;
    result.written.reserve(part.size());
    result.canonical.reserve(part.size() + part.size() / 8);
    PartCursor in{part};
    for (;;) {
        int ch = in.next();
        if (ch < 0)
            break;
        if (ch == '=') {
            int ch2 = in.next();
            if (ch2 == '\n')
                continue;
            if (ch2 < 0)
                break;
            int ch3 = in.next();
            if (ch3 < 0)
                break;
            int byte = ((16 * hexValue(ch2)) % 256) | hexValue(ch3);
            if (byte != 13)
                result.written += static_cast<char>(byte);
            result.canonical += static_cast<char>(byte);
            continue;
        }
        result.written += static_cast<char>(ch);
        if (ch == '\n')
            result.canonical += '\r';
        result.canonical += static_cast<char>(ch);
    }
    return result;
}

// An unencoded body: written unchanged, line feeds digested as CR LF.
inline DecodedModel modelPlain(const std::string& part) {
    DecodedModel result;
    result.written = part;
    result.canonical.reserve(part.size() + part.size() / 8);
    for (char ch : part) {
        if (ch == '\n')
            result.canonical += '\r';
        result.canonical += ch;
    }
    return result;
}

// The 24-character digest text of bytes, in one MD5 call.
inline std::string digestOf(const std::string& bytes) {
    Md5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), bytes.size());
    char* digest = digestToBase64(&context);
    std::string text = digest;
    std::free(digest);
    return text;
}

}  // namespace vexfold::model
