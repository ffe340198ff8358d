// decodeFuzz - libFuzzer entry for the body decoders and their MD5 digests
//
// The first byte picks the decoder (low 2 bits: base64, quoted-printable, plain, and
// base64 kept to its portable path; the first base64 takes the vector path where the
// processor has one),
// whether a digest is taken (bit 2), whether base64 drops carriage returns (bit 3)
// and the raw block size of the input layer (high bits); a second byte whose low 4
// bits are all set takes the rest 16 times over, so that outputs outgrow the
// decoders' staging buffers. The rest is a multipart body with the boundary "b";
// every part is decoded into memory and compared, with its digest, to a plain
// whole-part decoding of the bytes the reader model says the part holds.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode/bodyDecoders.h"
#include "decode/md5.h"
#include "fuzzSupport.h"
#include "readerModel.h"

namespace {

using vexfold::fuzz::check;

constexpr std::array<std::size_t, 16> blockSizes{1, 2, 3, 4, 5, 7, 64, 72, 73, 100, 1023, 1024, 1025, 4096, 65535, 65536};

// The 6-bit value of a base64 character; 127 for every other byte.
unsigned base64Value(int c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0' + 52);
    return c == '+' ? 62 : c == '/' ? 63 : 127;
}

// The value of a hex digit; 127 for every other byte.
unsigned hexValue(int c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return static_cast<unsigned>((c | 0x20) - 'a' + 10);
    return 127;
}

// What a decoder writes and what its digest covers.
struct Decoded {
    std::string written;
    std::string digested;
};

// Base64 one group at a time: groups of four significant characters, stop after a pad.
Decoded decodeBase64(std::string_view part, bool dropCarriageReturns) {
    Decoded out;
    std::size_t at = 0;
    auto next = [&]() -> int { return at < part.size() ? static_cast<unsigned char>(part[at++]) : -1; };
    auto significant = [&]() {
        int c = next();
        while (c != -1 && c != '=' && base64Value(c) == 127)
            c = next();
        return c;
    };
    auto write = [&](unsigned byte) {
        if (!(dropCarriageReturns && byte == 13))
            out.written += static_cast<char>(byte);
    };
    bool stopped = false;
    for (int c1 = next(); c1 != -1; c1 = next()) {
        if ((c1 != '=' && base64Value(c1) == 127) || stopped)
            continue;
        int c2 = significant(), c3 = significant(), c4 = significant();
        if (c2 == -1 || c3 == -1 || c4 == -1)
            break;
        stopped = c1 == '=' || c2 == '=' || c3 == '=' || c4 == '=';
        if (c1 == '=' || c2 == '=')
            continue;
        unsigned s2 = base64Value(c2), s3 = base64Value(c3);
        unsigned bytes[3] = {(base64Value(c1) * 4 + s2 / 16) & 255, ((s2 % 16) * 16 + s3 / 4) & 255,
                             ((s3 % 4) * 64 + base64Value(c4)) & 255};
        int count = c3 == '=' ? 1 : c4 == '=' ? 2 : 3;
        for (int i = 0; i < count; ++i) {
            write(bytes[i]);
            out.digested += static_cast<char>(bytes[i]);
        }
    }
    return out;
}

// Quoted-printable one character at a time: soft breaks vanish, escapes by formula, CR never written.
Decoded decodeQuotedPrintable(std::string_view part) {
    Decoded out;
    for (std::size_t at = 0; at < part.size(); ++at) {
        char c = part[at];
        if (c != '=') {
            out.written += c;
            out.digested += c == '\n' ? "\r\n" : std::string(1, c);
        } else if (at + 1 < part.size() && part[at + 1] == '\n') {
            ++at;
        } else if (at + 2 < part.size()) {
            auto byte = static_cast<char>(((16 * hexValue(static_cast<unsigned char>(part[at + 1]))) & 255) |
                                          hexValue(static_cast<unsigned char>(part[at + 2])));
            if (byte != '\r')
                out.written += byte;
            out.digested += byte;
            at += 2;
        } else {
            break;  // an escape cut short by the end of the part
        }
    }
    return out;
}

// Unencoded: written as it is, line feeds digested as CR LF.
Decoded copyPlain(std::string_view part) {
    Decoded out{std::string(part), {}};
    for (char c : part)
        out.digested += c == '\n' ? "\r\n" : std::string(1, c);
    return out;
}

// The 24-character digest of bytes, in one piece.
std::string digestOf(const std::string& bytes) {
    vexfold::Md5Context context;
    vexfold::MD5Init(&context);
    vexfold::MD5Update(&context, bytes.data(), bytes.size());
    char* text = vexfold::digestToBase64(&context);
    std::string digest(text);
    std::free(text);
    return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int decoder = data[0] & 3;
    const bool withDigest = (data[0] & 4) != 0, dropCarriageReturns = (data[0] & 8) != 0;
    std::string body;
    for (int copies = (data[1] & 15) == 15 ? 16 : 1; copies > 0; --copies)
        body.append(reinterpret_cast<const char*>(data + 2), size - 2);
    vexfold::BodyReader* reader = vexfold::fuzz::readerOver(body.data(), body.size(), blockSizes[data[0] >> 4]);
    vexfold::fuzz::ReaderModel model = vexfold::fuzz::modelOver(body);
    vexfold::pushBoundary(reader, "b");
    vexfold::restartLine(reader);
    vexfold::fuzz::modelPushBoundary(model, "b");
    vexfold::fuzz::modelRestartLine(model);
    while (vexfold::readChar(reader) != -1) {
    }
    vexfold::fuzz::modelReadPart(model);
    for (;;) {
        int closed = vexfold::consumeBoundaryLine(reader);
        check(closed == vexfold::fuzz::modelConsumeBoundaryLine(model), "a decoder did not stop at the part's end");
        if (closed != 0)
            break;
        std::string part = vexfold::fuzz::modelReadPart(model);
        char* written = nullptr;
        std::size_t length = 0;
        std::FILE* out = open_memstream(&written, &length);
        char* digest = nullptr;
        char** digestOut = withDigest ? &digest : nullptr;
        Decoded expected;
        if (decoder == 0 || decoder == 3) {
            vexfold::useVectorBase64(decoder == 0);
            vexfold::decodeBase64Body(reader, out, digestOut, dropCarriageReturns);
            expected = decodeBase64(part, dropCarriageReturns);
        } else if (decoder == 1) {
            vexfold::decodeQuotedPrintableBody(reader, out, digestOut);
            expected = decodeQuotedPrintable(part);
        } else {
            vexfold::copyPlainBody(reader, out, digestOut);
            expected = copyPlain(part);
        }
        std::fclose(out);
        check(std::string_view(written, length) == expected.written, "decoded bytes differ from the reference decoder");
        check(!withDigest || (digest != nullptr && digestOf(expected.digested) == digest),
              "digest differs from the reference decoder");
        std::free(written);
        std::free(digest);
    }
    vexfold::closeBodyReader(reader);
    return 0;
}
