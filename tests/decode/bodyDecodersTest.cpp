// bodyDecodersTest - the three body decoders on named cases and against plain references
//
// Bodies are read through a real BodyReader over an InputStream. The models in
// support/decodeModel.h decode a whole part held in memory and say what is written
// and which canonical bytes the digest covers; the random tests compare the fast
// decoders with them on bodies rich in '=', newlines, CRs, hyphens and
// invalid bytes, split into parts by delimiter lines and shifted to many offsets of
// the reader's buffer.
#include "decode/bodyDecoders.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reader/bodyReader.h"
#include "reader/inputStream.h"
#include "support/decodeModel.h"
#include "support/streamFixture.h"

namespace vexfold {
namespace {

enum class Encoding { Base64, QuotedPrintable, Plain };

const char* encodingName(Encoding encoding) {
    switch (encoding) {
    case Encoding::Base64:
        return "base64";
    case Encoding::QuotedPrintable:
        return "quoted-printable";
    case Encoding::Plain:
        return "plain";
    }
    return "?";
}

using Expected = model::DecodedModel;
using model::digestOf;
using test::readerOver;

// The model of encoding over one part.
Expected reference(Encoding encoding, const std::string& part, bool dropCarriageReturns) {
    switch (encoding) {
    case Encoding::Base64:
        return model::modelBase64(part, dropCarriageReturns);
    case Encoding::QuotedPrintable:
        return model::modelQuotedPrintable(part);
    case Encoding::Plain:
        return model::modelPlain(part);
    }
    return {};
}

// What a decoder call did: its output, its digest text (empty without one), its standard error.
struct Decoded {
    std::string written;
    std::string digest;
    std::string errors;
};

// Runs the decoder of encoding over the current part of reader.
Decoded decodePart(Encoding encoding, BodyReader* reader, bool withDigest, bool dropCarriageReturns) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    char* digest = nullptr;
    char** digestOut = withDigest ? &digest : nullptr;
    testing::internal::CaptureStderr();
    switch (encoding) {
    case Encoding::Base64:
        decodeBase64Body(reader, out, digestOut, dropCarriageReturns);
        break;
    case Encoding::QuotedPrintable:
        decodeQuotedPrintableBody(reader, out, digestOut);
        break;
    case Encoding::Plain:
        copyPlainBody(reader, out, digestOut);
        break;
    }
    Decoded result;
    result.errors = testing::internal::GetCapturedStderr();
    std::fclose(out);
    result.written.assign(buffer, size);
    std::free(buffer);
    if (digest != nullptr) {
        result.digest = digest;
        std::free(digest);
    }
    return result;
}

const std::string prematureEof = "vexfold: warning: Premature EOF\n";

// Checks one decoded part against what it should be.
void expectDecoded(const Decoded& decoded, const Expected& expected, bool withDigest) {
    EXPECT_EQ(decoded.written, expected.written);
    EXPECT_EQ(decoded.digest, withDigest ? digestOf(expected.canonical) : std::string());
    EXPECT_EQ(decoded.errors, expected.warned ? prematureEof : std::string());
}

struct DecoderCase {
    const char* name;
    Encoding encoding;
    bool dropCarriageReturns;
    std::string input;  // the whole input, which is the part
    std::string written;
    std::string canonical;  // what the digest covers
    bool warned;
};

const DecoderCase decoderCases[] = {
    // base64
    {"three bytes", Encoding::Base64, false, "QUJD", "ABC", "ABC", false},
    {"two pads", Encoding::Base64, false, "QQ==", "A", "A", false},
    {"one pad", Encoding::Base64, false, "QUI=", "AB", "AB", false},
    {"data after a pad is discarded", Encoding::Base64, false, "QUI=\nQUJD\nQUJD\n", "AB", "AB", false},
    {"pad in third place with a letter after it", Encoding::Base64, false, "QQ=x", "A", "A", false},
    {"pad first", Encoding::Base64, false, "=QUJDQUJD", "", "", false},
    {"pad second", Encoding::Base64, false, "Q=JDQUJD", "", "", false},
    {"only pads", Encoding::Base64, false, "====", "", "", false},
    {"empty base64", Encoding::Base64, false, "", "", "", false},
    {"ends inside a group", Encoding::Base64, false, "QUJDRA", "ABC", "ABC", true},
    {"ends after one character", Encoding::Base64, false, "QUJDR\n", "ABC", "ABC", true},
    {"lone pad at the end warns", Encoding::Base64, false, "QUJD\n=\n", "ABC", "ABC", true},
    {"lines, spaces and invalid bytes are skipped", Encoding::Base64, false, "Q U\nJ\n\n*D\xc3\x80QU\r\nJD", "ABCABC",
     "ABCABC", false},
    {"groups across line ends", Encoding::Base64, false, "QUJDQ\nUJDQUJ\nDQUJD\n", "ABCABCABCABC", "ABCABCABCABC",
     false},
    {"CR LF text with dropCarriageReturns", Encoding::Base64, true,
     "bGluZSBvbmUNCmxpbmUgdHdvDQo=", "line one\nline two\n", "line one\r\nline two\r\n", false},
    {"CR LF text kept without dropCarriageReturns", Encoding::Base64, false,
     "bGluZSBvbmUNCmxpbmUgdHdvDQo=", "line one\r\nline two\r\n", "line one\r\nline two\r\n", false},
    {"lone CR dropped but digested", Encoding::Base64, true, "YQ1i", "ab", "a\rb", false},
    {"CR in a padded group", Encoding::Base64, true, "DQ==", "", "\r", false},
    {"all byte values", Encoding::Base64, false, "AAEC/f7/", std::string("\x00\x01\x02\xfd\xfe\xff", 6),
     std::string("\x00\x01\x02\xfd\xfe\xff", 6), false},

    // quoted-printable
    {"escaped equals sign", Encoding::QuotedPrintable, false, "a=3Db", "a=b", "a=b", false},
    {"soft line break", Encoding::QuotedPrintable, false, "ab=\ncd", "abcd", "abcd", false},
    {"soft line break at the very end", Encoding::QuotedPrintable, false, "abc=\n", "abc", "abc", false},
    {"equals at the very end", Encoding::QuotedPrintable, false, "abc=", "abc", "abc", false},
    {"escape cut after one digit", Encoding::QuotedPrintable, false, "abc=4", "abc", "abc", false},
    {"escaped CR LF", Encoding::QuotedPrintable, false, "x=0D=0A", "x\n", "x\r\n", false},
    {"escaped CR alone", Encoding::QuotedPrintable, false, "=0d", "", "\r", false},
    {"line feeds digested as CR LF", Encoding::QuotedPrintable, false, "a\nb\n", "a\nb\n", "a\r\nb\r\n", false},
    {"trailing white space kept", Encoding::QuotedPrintable, false, "a \t\nb", "a \t\nb", "a \t\r\nb", false},
    {"literal CR kept", Encoding::QuotedPrintable, false, "a\rb", "a\rb", "a\rb", false},
    {"lower-case digits", Encoding::QuotedPrintable, false, "=c3=A9", "\xc3\xa9", "\xc3\xa9", false},
    {"two non-digits", Encoding::QuotedPrintable, false, "=GG", "\xff", "\xff", false},
    {"digit then non-digit", Encoding::QuotedPrintable, false, "=4G", "\x7f", "\x7f", false},
    {"non-digit then digit", Encoding::QuotedPrintable, false, "=G4", "\xf4", "\xf4", false},
    {"equals as first character of an escape", Encoding::QuotedPrintable, false, "==41",
     "\xf4"
     "1",
     "\xf4"
     "1",
     false},
    {"line feed as second character is consumed", Encoding::QuotedPrintable, false, "=A\nb",
     "\xff"
     "b",
     "\xff"
     "b",
     false},
    {"CR after equals is no soft break", Encoding::QuotedPrintable, false, "=\rA", "\xfa", "\xfa", false},
    {"empty quoted-printable", Encoding::QuotedPrintable, false, "", "", "", false},

    // unencoded
    {"line feed digested as CR LF", Encoding::Plain, false, "abc\nd", "abc\nd", "abc\r\nd", false},
    {"CR kept", Encoding::Plain, false, "a\rb\n", "a\rb\n", "a\rb\r\n", false},
    {"binary bytes", Encoding::Plain, false, std::string("\x00\xff=\n\x80", 5), std::string("\x00\xff=\n\x80", 5),
     std::string("\x00\xff=\r\n\x80", 6), false},
    {"empty plain", Encoding::Plain, false, "", "", "", false},
};

// Every test runs on the portable base64 path and, where the processor has AVX2, on
// the vector path, which must decode alike.
class BodyDecoders : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (useVectorBase64(GetParam()) != GetParam())
            GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override { useVectorBase64(true); }
};
INSTANTIATE_TEST_SUITE_P(Base64Paths, BodyDecoders, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "vector" : "portable"; });

TEST_P(BodyDecoders, NamedCases) {
    for (const DecoderCase& row : decoderCases) {
        for (bool withDigest : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (withDigest ? ", with digest" : ", without digest"));
            BodyReader* reader = readerOver(row.input);
            Decoded decoded = decodePart(row.encoding, reader, withDigest, row.dropCarriageReturns);
            expectDecoded(decoded, Expected{row.written, row.canonical, row.warned}, withDigest);
            EXPECT_EQ(readChar(reader), -1);
            closeBodyReader(reader);
        }
    }
}

TEST_P(BodyDecoders, EmptyPartHasTheDigestOfNothing) {
    for (Encoding encoding : {Encoding::Base64, Encoding::QuotedPrintable, Encoding::Plain}) {
        SCOPED_TRACE(encodingName(encoding));
        BodyReader* reader = readerOver("");
        EXPECT_EQ(decodePart(encoding, reader, true, true).digest, "1B2M2Y8AsgTpgAmY7PhCfg==");
        closeBodyReader(reader);
    }
}

TEST_P(BodyDecoders, PartsEndAtDelimiterLines) {
    // The newline before a delimiter line belongs to it: "abc=" then the delimiter is
    // an escape cut short, and "QUJDRA" warns.
    const std::string input = "--b\nQUJD\n--b\nab=\n--b\nQUJDRA\n--b--\n";
    const Expected expected[] = {{"ABC", "ABC", false}, {"ab", "ab", false}, {"ABC", "ABC", true}};
    const Encoding encodings[] = {Encoding::Base64, Encoding::QuotedPrintable, Encoding::Base64};
    BodyReader* reader = readerOver(input);
    pushBoundary(reader, "b");
    restartLine(reader);
    EXPECT_EQ(readChar(reader), -1);
    for (int part = 0; part < 3; ++part) {
        SCOPED_TRACE("part " + std::to_string(part + 1));
        ASSERT_EQ(consumeBoundaryLine(reader), 0);
        expectDecoded(decodePart(encodings[part], reader, true, false), expected[part], true);
    }
    EXPECT_EQ(consumeBoundaryLine(reader), 1);
    closeBodyReader(reader);
}

TEST_P(BodyDecoders, EscapesAndGroupsAcrossBufferRefills) {
    // The reader refills its 1024-byte buffer; every tail lands on every position around the edge.
    const struct {
        Encoding encoding;
        const char* tail;
    } rows[] = {
        {Encoding::QuotedPrintable, "=41=42"},  {Encoding::QuotedPrintable, "=\nxy"},
        {Encoding::QuotedPrintable, "=0D=0Ax"}, {Encoding::QuotedPrintable, "=G1=4"},
        {Encoding::Base64, "QUJDQUJD"},         {Encoding::Base64, "QU\nJDQQ=="},
        {Encoding::Plain, "ab\ncd\r"},
    };
    for (const auto& row : rows) {
        for (std::size_t shift = 1010; shift <= 1030; ++shift) {
            SCOPED_TRACE(std::string(encodingName(row.encoding)) + " " + row.tail + ", shift " + std::to_string(shift));
            std::string input = std::string(shift, row.encoding == Encoding::Base64 ? '*' : 'a') + row.tail;
            BodyReader* reader = readerOver(input);
            expectDecoded(decodePart(row.encoding, reader, true, false), reference(row.encoding, input, false), true);
            closeBodyReader(reader);
        }
    }
}

TEST_P(BodyDecoders, Base64StopsAtEveryUnusualByteInALongRun) {
    // One byte outside the alphabet at every place of a long run, in lines of 76
    // and unbroken; a pad ends the data where it falls, "--" after a newline
    // ends the part when it opens a delimiter line.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string run;
    for (int i = 0; i < 300; ++i)
        run += alphabet[(i * 7 + i / 64) % 64];
    std::string lines;
    for (std::size_t at = 0; at < run.size(); at += 76)
        lines += run.substr(at, 76) + "\n";
    for (const std::string& body : {run, lines}) {
        for (const char* unusual : {"=", "\n", "*", "\xff", "\n-", "\n--", "\n--b"}) {
            for (std::size_t place = 0; place <= 100; ++place) {
                SCOPED_TRACE(std::string(body == run ? "one run" : "lines") + ", \"" + unusual + "\" at " +
                             std::to_string(place));
                std::string input = "--b\n" + body.substr(0, place) + unusual + body.substr(place) + "\n--b--\n";
                std::string part = input.substr(4, input.find("\n--b", 3) - 4);
                BodyReader* reader = readerOver(input);
                pushBoundary(reader, "b");
                restartLine(reader);
                EXPECT_EQ(readChar(reader), -1);
                ASSERT_EQ(consumeBoundaryLine(reader), 0);
                expectDecoded(decodePart(Encoding::Base64, reader, true, false), model::modelBase64(part, false), true);
                closeBodyReader(reader);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A random body over an alphabet chosen for encoding: many of the bytes the byte path
// must handle, and stretches the bulk path can take. No '#', so no delimiter line of
// the boundary "#@" can occur inside.
std::string randomBody(Encoding encoding, std::mt19937& random, std::size_t length) {
    static const std::string base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const std::string unusual = std::string("=\n\r -*\t\x80\xff\x00", 11);
    static const std::string qpText = "abcXYZ019 \t=\n\r-gG\x7f\xe9";
    static const std::string hexDigits = "0123456789ABCDEFabcdef";
    std::uniform_int_distribution<int> percent(0, 99);
    // Rare pads leave long bodies to the bulk path; frequent ones stop base64 early.
    int unusualPercent = std::uniform_int_distribution<int>(0, 2)(random) * 6;
    std::string body;
    while (body.size() < length) {
        int roll = percent(random);
        switch (encoding) {
        case Encoding::Base64:
            if (roll < unusualPercent) {
                char ch = unusual[random() % unusual.size()];
                if (ch != '=' || percent(random) < 20)
                    body += ch;
            } else if (roll < 97) {
                body += base64Alphabet[random() % 64];
            } else {
                body += '\n';
            }
            break;
        case Encoding::QuotedPrintable:
            if (roll < 15) {
                body += '=';
                body += hexDigits[random() % hexDigits.size()];
                body +=
                    percent(random) < 90 ? hexDigits[random() % hexDigits.size()] : qpText[random() % qpText.size()];
            } else {
                body += qpText[random() % qpText.size()];
            }
            break;
        case Encoding::Plain:
            body += roll < 5 ? '\n' : roll < 10 ? '-' : roll < 12 ? '\r' : static_cast<char>(random() % 256);
            if (body.back() == '#')
                body.back() = '=';
            break;
        }
    }
    // The input stream turns CR LF into LF; keep bodies as the reader delivers them,
    // and remember that a delimiter line follows the body.
    std::string delivered;
    for (std::size_t i = body.size(); i-- > 0;) {
        bool beforeLineFeed = delivered.empty() || delivered.back() == '\n';
        if (!(body[i] == '\r' && beforeLineFeed))
            delivered += body[i];
    }
    return std::string(delivered.rbegin(), delivered.rend());
}

// Decodes every part of input (preamble, then parts between "#@" delimiter lines) and
// compares each with the reference.
void checkParts(Encoding encoding, const std::string& input, const std::vector<std::string>& bodies,
                bool dropCarriageReturns, std::size_t capacity) {
    BodyReader* reader = readerOver(input, capacity);
    pushBoundary(reader, "#@");
    restartLine(reader);
    while (readChar(reader) >= 0) {
    }
    for (std::size_t part = 0; part < bodies.size(); ++part) {
        SCOPED_TRACE("part " + std::to_string(part + 1));
        ASSERT_EQ(consumeBoundaryLine(reader), 0);
        expectDecoded(decodePart(encoding, reader, true, dropCarriageReturns),
                      reference(encoding, bodies[part], dropCarriageReturns), true);
    }
    EXPECT_EQ(consumeBoundaryLine(reader), 1);
    closeBodyReader(reader);
}

TEST_P(BodyDecoders, MatchTheReferencesOnRandomPartsAtEveryOffset) {
    std::mt19937 random(20240611);
    for (Encoding encoding : {Encoding::Base64, Encoding::QuotedPrintable, Encoding::Plain}) {
        for (std::size_t offset = 0; offset <= 1100; offset += offset < 80 || offset > 940 ? 1 : 37) {
            SCOPED_TRACE(std::string(encodingName(encoding)) + ", offset " + std::to_string(offset));
            std::vector<std::string> bodies;
            for (int part = 0; part < 3; ++part)
                bodies.push_back(randomBody(encoding, random, random() % (part == 0 ? 40 : 2500)));
            std::string input = offset == 0 ? "" : std::string(offset - 1, 'x') + "\n";
            for (const std::string& body : bodies)
                input += "--#@\n" + body + "\n";
            // The last part ends at the closing delimiter or at the end of the input.
            bool closed = offset % 2 == 0;
            if (closed)
                input += "--#@--\n";
            else
                input.pop_back();
            bool dropCarriageReturns = offset % 3 == 0;
            std::size_t capacity = offset % 5 == 0 ? 7 : inputBlockSize;
            checkParts(encoding, input, bodies, dropCarriageReturns, capacity);
            if (HasFailure())
                return;
        }
    }
}

TEST_P(BodyDecoders, MatchTheReferencesOnLargeBodies) {
    // Bodies far larger than the output stages, with long runs for the bulk paths.
    std::mt19937 random(77);
    std::string binary;
    for (int i = 0; i < 300000; ++i)
        binary += static_cast<char>(random() % 4 == 0 ? '\r' : random() % 256);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (std::size_t at = 0; at + 3 <= binary.size(); at += 3) {
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(binary[at + i]); };
        base64 += alphabet[b(0) >> 2];
        base64 += alphabet[(b(0) & 3) << 4 | b(1) >> 4];
        base64 += alphabet[(b(1) & 15) << 2 | b(2) >> 6];
        base64 += alphabet[b(2) & 63];
        if (at % 57 == 54)
            base64 += '\n';
    }
    // Lines of up to 400 characters with rare escapes, hard or soft line ends.
    std::string quoted;
    while (quoted.size() < 300000) {
        for (std::size_t column = random() % 400; column > 0; --column)
            quoted += random() % 50 == 0 ? "=3D" : random() % 8 == 0 ? " " : "q";
        quoted += random() % 2 == 0 ? "=\n" : "\n";
    }
    const struct {
        const char* name;
        Encoding encoding;
        const std::string& body;
        bool dropCarriageReturns;
    } rows[] = {
        {"base64", Encoding::Base64, base64, false},
        {"base64 dropping CRs", Encoding::Base64, base64, true},
        {"quoted-printable", Encoding::QuotedPrintable, quoted, false},
        {"plain", Encoding::Plain, binary, false},
    };
    // The digest of a long body is computed on a second thread, and inline where the
    // process may use one processor only.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    for (const cpu_set_t* processors : {&allowed, &one}) {
        SCOPED_TRACE(processors == &one ? "one processor" : "all processors");
        ASSERT_EQ(sched_setaffinity(0, sizeof *processors, processors), 0);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            std::string body = row.body;
            if (row.encoding == Encoding::Plain) {
                // Keep the body as delivered: no CR before a line feed.
                for (std::size_t i = 0; i + 1 < body.size(); ++i)
                    if (body[i] == '\r' && body[i + 1] == '\n')
                        body[i] = 'r';
            }
            BodyReader* reader = readerOver(body);
            expectDecoded(decodePart(row.encoding, reader, true, row.dropCarriageReturns),
                          reference(row.encoding, body, row.dropCarriageReturns), true);
            closeBodyReader(reader);
        }
    }
    sched_setaffinity(0, sizeof allowed, &allowed);
}

}  // namespace
}  // namespace vexfold
