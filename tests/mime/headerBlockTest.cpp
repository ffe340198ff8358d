// headerBlockTest - header blocks read through a real reader, value skipping, and
// the classification of Content-Transfer-Encoding values
#include "mime/headerBlock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "reader/bodyReader.h"
#include "reader/inputStream.h"
#include "support/streamFixture.h"

namespace vexfold {
namespace {

using test::ReaderPtr;

// A reader over a temporary file holding bytes, as the program reads its inputs.
ReaderPtr readerOverFile(std::string_view bytes) { return ReaderPtr(test::readerOver(bytes)); }

// A reader that delivers text exactly as written: the file layer turns CR LF into
// LF, so text is put back in front of an empty input instead.
ReaderPtr readerOverRawText(const char* text) {
    // The descriptor on /dev/null gives the reader no bytes of its own, so all it delivers is the
    // text pushed back by unreadText, and none of it passes through the file layer that rewrites
    // CR LF.
    ReaderPtr reader(createBodyReader(openInputDescriptor(open("/dev/null", O_RDONLY), true)));
    unreadText(text, reader.get());
    return reader;
}

// Everything the reader still delivers in the current part.
std::string restOfPart(BodyReader* reader) {
    // Lines are gathered until readBodyLine returns nullptr, which marks the end of the current
    // part. An exhausted part gives an empty string, so a test can tell lines the header reader
    // consumed from lines it handed back.
    std::string rest;
    char line[1024];
    // Each call fills at most sizeof line bytes. Appending every returned piece in order keeps the
    // comparison whole, even where a line comes back in more than one call.
    while (readBodyLine(line, sizeof line, reader) != nullptr)
        rest += line;
    return rest;
}

// The text of a header value up to the end of its header (the first unfolded LF).
std::string valueText(const char* value) {
    std::string text;
    // A header ends at an LF whose next byte is neither a blank nor a tab, so folded lines stay in
    // the text. For "one\n two\nContent-Type: x" the loop passes the first LF and stops at the
    // second, returning "one\n two". Reading value[1] after an LF stays in bounds because at worst
    // it is the terminating NUL.
    for (; *value != '\0' && !(value[0] == '\n' && value[1] != ' ' && value[1] != '\t'); ++value)
        text += *value;
    return text;
}

// Checks a picked-out value against expected (null: none).
void expectValue(const char* field, const char* value, const char* expected) {
    // The field name is traced so that a failure names which of the picked-out header values
    // differed.
    SCOPED_TRACE(field);
    // A null expectation demands a null pointer. A missing value where one is expected is reported
    // as a failure of its own, so valueText is never handed null.
    if (expected == nullptr)
        EXPECT_EQ(value, nullptr);
    else if (value == nullptr)
        ADD_FAILURE() << "no value, expected \"" << expected << "\"";
    else
        EXPECT_EQ(valueText(value), expected);
}

// The message ends in two LFs, so each unknown encoding leaves the warning followed by an empty
// line on stderr. The cases compare captured stderr byte for byte against this text.
constexpr std::string_view unknownEncodingWarning = "vexfold: warning: ignoring unknown content transfer encoding\n\n";

// One row per input gives the block readHeaderBlock should return, the values it should pick out,
// the warnings on stderr and what the reader still delivers afterwards. The defaults mean no
// header, encoding none, an empty body and no warnings, so a row names only what it expects to
// find.
struct BlockCase {
    const char* name;
    std::string_view input;
    std::string_view block;
    const char* subject = nullptr;
    const char* contentType = nullptr;
    TransferEncoding encoding = TransferEncoding::none;
    const char* disposition = nullptr;
    const char* md5 = nullptr;
    std::string_view body = "";
    std::string_view warnings = "";
};

// In every row the block starts with an LF and holds the header lines as read. The empty line that
// ends a block is consumed and shows up in neither block nor body. A first line that is not a
// header, or a non-header line after headers, is handed back and reappears in body.
const BlockCase blockCases[] = {
    {.name = "empty first line: empty block, the line is consumed",
     .input = "\nSubject: body\n",
     .block = "\n",
     .body = "Subject: body\n"},
    {.name = "empty input", .input = "", .block = "\n"},
    {.name = "all five headers, others ignored",
     .input = "From: a@b\nSubject: Hello\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment\nContent-MD5: abc=\nX-Subject: no\n\nbody\n",
     .block = "\nFrom: a@b\nSubject: Hello\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment\nContent-MD5: abc=\nX-Subject: no\n",
     .subject = "Hello",
     .contentType = "text/plain",
     .encoding = TransferEncoding::base64,
     .disposition = "attachment",
     .md5 = "abc=",
     .body = "body\n"},
    {.name = "names in any case, no blank after the colon",
     .input = "SUBJECT:x\ncontent-type:\t(c) image/gif\ncontent-transfer-encoding:QUOTED-PRINTABLE\n\n",
     .block = "\nSUBJECT:x\ncontent-type:\t(c) image/gif\ncontent-transfer-encoding:QUOTED-PRINTABLE\n",
     .subject = "x",
     .contentType = "image/gif",
     .encoding = TransferEncoding::quotedPrintable},
    {.name = "a name must be followed directly by its colon",
     .input = "Subjects: a\nContent-Type-X: b\n\n",
     .block = "\nSubjects: a\nContent-Type-X: b\n"},
    {.name = "folded lines stay in the block and in the value",
     .input = "Subject: one\n two\nContent-Type:\n\tmultipart/mixed;\n boundary=x\n\nbody",
     .block = "\nSubject: one\n two\nContent-Type:\n\tmultipart/mixed;\n boundary=x\n",
     .subject = "one\n two",
     .contentType = "multipart/mixed;\n boundary=x",
     .body = "body"},
    {.name = "first line not a header: handed back to the body",
     .input = "Hello there\nSubject: x\n\n",
     .block = "\n",
     .body = "Hello there\nSubject: x\n\n"},
    {.name = "a blank before the colon: not a header line",
     .input = "Subject : x\n\nbody\n",
     .block = "\n",
     .body = "Subject : x\n\nbody\n"},
    {.name = "the first line is never a continuation",
     .input = " Subject: x\n\n",
     .block = "\n",
     .body = " Subject: x\n\n"},
    {.name = "a colon first: no name, not a header line", .input = ": x\n\n", .block = "\n", .body = ": x\n\n"},
    {.name = "a non-header line after headers ends the block",
     .input = "Subject: a\nnot a header\nmore\n",
     .block = "\nSubject: a\n",
     .subject = "a",
     .body = "not a header\nmore\n"},
    {.name = "a byte above 0x7E in the name: not a header line",
     .input = "Subject: a\nX-\xe9t\xe9: b\n\n",
     .block = "\nSubject: a\n",
     .subject = "a",
     .body = "X-\xe9t\xe9: b\n\n"},
    {.name = "the last header without a newline at the end of the input",
     .input = "Subject: last",
     .block = "\nSubject: last",
     .subject = "last"},
    {.name = "a later header with a value replaces the earlier one",
     .input = "Subject: one\nSubject: two\n\n",
     .block = "\nSubject: one\nSubject: two\n",
     .subject = "two"},
    {.name = "a later empty Content-Type keeps the earlier value",
     .input = "Content-Type: text/html\nContent-Type: (nothing here)\nContent-Type:\n\n",
     .block = "\nContent-Type: text/html\nContent-Type: (nothing here)\nContent-Type:\n",
     .contentType = "text/html"},
    {.name = "a later empty Content-Transfer-Encoding gives None",
     .input = "Content-Transfer-Encoding: base64\nContent-Transfer-Encoding:\n\n",
     .block = "\nContent-Transfer-Encoding: base64\nContent-Transfer-Encoding:\n",
     .encoding = TransferEncoding::none},
    {.name = "BASE64 in capitals",
     .input = "Content-Transfer-Encoding: BASE64\n\n",
     .block = "\nContent-Transfer-Encoding: BASE64\n",
     .encoding = TransferEncoding::base64},
    {.name = "8Bit: None without a warning",
     .input = "Content-Transfer-Encoding: 8Bit\n\n",
     .block = "\nContent-Transfer-Encoding: 8Bit\n"},
    {.name = "x-gzip64: None, a warning and an empty line",
     .input = "Content-Transfer-Encoding: x-gzip64\n\nbody\n",
     .block = "\nContent-Transfer-Encoding: x-gzip64\n",
     .body = "body\n",
     .warnings = unknownEncodingWarning},
    {.name = "base64 directly followed by ';': None with the warning",
     .input = "Content-Transfer-Encoding: base64;\n\n",
     .block = "\nContent-Transfer-Encoding: base64;\n",
     .warnings = unknownEncodingWarning},
    {.name = "one warning per unknown header, the last header counts",
     .input = "Content-Transfer-Encoding: x-gzip\nContent-Transfer-Encoding: x\nContent-Transfer-Encoding: base64\n\n",
     .block = "\nContent-Transfer-Encoding: x-gzip\nContent-Transfer-Encoding: x\nContent-Transfer-Encoding: base64\n",
     .encoding = TransferEncoding::base64,
     .warnings = "vexfold: warning: ignoring unknown content transfer encoding\n\n"
                 "vexfold: warning: ignoring unknown content transfer encoding\n\n"},
};

TEST(ReadHeaderBlock, Cases) {
    for (const BlockCase& row : blockCases) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh reader over a temporary file, so the input passes through the same
        // file layer the program reads with.
        ReaderPtr reader = readerOverFile(row.input);
        MessageHeaders headers{};
        // Capture starts before readHeaderBlock because encoding warnings are written while the
        // block is read. The captured text is collected right after, before the next row starts
        // capturing again.
        testing::internal::CaptureStderr();
        const char* block = readHeaderBlock(reader.get(), headers);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.warnings);
        EXPECT_EQ(block, row.block);
        expectValue("subject", headers.subject, row.subject);
        expectValue("contentType", headers.contentType, row.contentType);
        // The enum class values are compared as int so that a mismatch prints plain numbers.
        EXPECT_EQ(static_cast<int>(headers.transferEncoding), static_cast<int>(row.encoding));
        expectValue("contentDisposition", headers.contentDisposition, row.disposition);
        expectValue("contentMd5", headers.contentMd5, row.md5);
        // What is left in the part shows which lines the header reader consumed and which it
        // handed back.
        EXPECT_EQ(restOfPart(reader.get()), row.body);
    }
}

// CR LF reaches the header reader only when the file layer leaves it (CR CR LF);
// the CR LF line then ends the block and is read again as the body's first line.
TEST(ReadHeaderBlock, CrLfLeftInTheInput) {
    // Fed raw, each CR stays in front of its LF, so header values keep a trailing CR. The line
    // holding only CR LF is not empty, so it ends the block as a non-header line and comes back as
    // the body's first line.
    ReaderPtr reader = readerOverRawText("Subject: hi\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
    MessageHeaders headers{};
    const char* block = readHeaderBlock(reader.get(), headers);
    EXPECT_STREQ(block, "\nSubject: hi\r\nContent-Type: text/plain\r\n");
    EXPECT_EQ(valueText(headers.subject), "hi\r");
    EXPECT_EQ(valueText(headers.contentType), "text/plain\r");
    EXPECT_EQ(restOfPart(reader.get()), "\r\nbody\r\n");

    // Through the file, CR CR LF arrives as CR LF, which gives the same split: the block ends
    // before the CR LF line, and that line is returned with the body.
    ReaderPtr throughFile = readerOverFile("Subject: hi\r\r\n\r\r\nbody\n");
    block = readHeaderBlock(throughFile.get(), headers);
    EXPECT_STREQ(block, "\nSubject: hi\r\n");
    EXPECT_EQ(restOfPart(throughFile.get()), "\r\nbody\n");
}

// Header lines of every length around the piece and growth edges are read in pieces
// and kept whole; so is a long first line that is handed back to the body.
TEST(ReadHeaderBlock, LongLinesInPieces) {
    // Lengths take every value up to 1100, a band from 1880 to 2120 and four far larger ones. This
    // way each piece and growth boundary of the header reader falls inside some subject and some
    // filename.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 1100; ++length)
        lengths.push_back(length);
    for (std::size_t length = 1880; length <= 2120; ++length)
        lengths.push_back(length);
    lengths.insert(lengths.end(), {2999, 3000, 4321, 9000});
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        // The leading s keeps the subject non-empty even at length 0, so a Subject value is always
        // recorded. At length 1000 the subject is s followed by 1000 x's, 1001 bytes in all.
        std::string subject = std::string("s").append(length, 'x');
        std::string name(length, 'n');
        // The name parameter is folded onto a second line of the same Content-Type header, and
        // X-Last follows it. A long line must therefore be kept whole both as a header and as a
        // continuation, and it must not swallow the next header.
        std::string headerLines =
            "Subject: " + subject + "\nContent-Type: text/plain;\n name=\"" + name + "\"\nX-Last: 1\n";
        ReaderPtr reader = readerOverFile(headerLines + "\nbody\n");
        MessageHeaders headers{};
        EXPECT_EQ(readHeaderBlock(reader.get(), headers), "\n" + headerLines);
        EXPECT_EQ(valueText(headers.subject), subject);
        EXPECT_EQ(valueText(headers.contentType), "text/plain;\n name=\"" + name + "\"");
        EXPECT_EQ(restOfPart(reader.get()), "body\n");

        // This first line has no colon, so it is not a header. However long it is, the block stays
        // a single LF, and the whole line comes back to the body together with the line after it.
        std::string bodyLines = std::string("not a header ").append(length, 'b').append("\nnext\n");
        ReaderPtr bodyFirst = readerOverFile(bodyLines);
        EXPECT_STREQ(readHeaderBlock(bodyFirst.get(), headers), "\n");
        EXPECT_EQ(restOfPart(bodyFirst.get()), bodyLines);
    }
}

// Memory stays flat: a header (continuation lines included) keeps its first 64 KiB,
// the block its first 1 MiB; a cut header ends with an LF, what follows a cut is
// still told apart into headers, continuation lines and body, and each block that
// lost anything warns once.
TEST(ReadHeaderBlock, LongHeadersAndBlocksAreCut) {
    // The limits are 64 KiB per header and 1 MiB per block, the same bounds the warning text below
    // names.
    const std::size_t headerLimit = 64 * 1024, blockLimit = 1024 * 1024;
    const std::string warning =
        "vexfold: warning: header block too long: kept each header's first 64 KiB and the block's first 1 MiB\n";
    // The name, colon and blank take 8 bytes and the LF takes 1, hence length - 9 x's. For
    // example, header(65536) is exactly 65536 bytes.
    auto header = [](std::size_t length) {  // "X-Long: xxx...\n", length bytes in all
        return "X-Long: " + std::string(length - 9, 'x') + "\n";
    };
    // The result of readHeaderBlock always begins with an LF, so expected blocks are built the
    // same way.
    auto blockOf = [](const std::string& lines) { return std::string(1, '\n').append(lines); };
    std::string manyLines;
    // Headers of 1000 bytes are added until the text passes 1 MiB + 5000 bytes. The loop stops
    // after 1054 of them, at 1054000 bytes, beyond the block limit.
    for (int i = 0; manyLines.size() <= blockLimit + 5000; ++i)
        manyLines += header(1000);
    // Each row pairs the header lines put before a trailing Content-Type with the block expected
    // back. A cut header keeps headerLimit - 1 bytes plus an LF, 64 KiB in all. In the folded row,
    // the 65526-byte header plus " folded b" fills those bytes, the tab line is dropped as part of
    // the same header, and Subject still follows. The 1 MiB row keeps blockLimit - 2 bytes of the
    // LF-prefixed block plus an LF.
    const struct {
        const char* name;
        std::string headerLines;  // before "Content-Type: image/gif\n\nbody\n"
        std::string expectedBlock;
        bool contentTypeKept;
    } rows[] = {
        {"a header of exactly 64 KiB", header(headerLimit), blockOf(header(headerLimit)), true},
        {"one byte more", header(headerLimit + 1), blockOf(header(headerLimit + 1).substr(0, headerLimit - 1) + "\n"),
         true},
        {"its continuation lines go with it",
         header(headerLimit - 10) + " folded beyond the limit\n\tand more\nSubject: kept\n",
         blockOf((header(headerLimit - 10) + " folded beyond").substr(0, headerLimit - 1) + "\nSubject: kept\n"), true},
        {"a block beyond 1 MiB", manyLines, blockOf(manyLines).substr(0, blockLimit - 2) + "\n", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReaderPtr reader = readerOverFile(row.headerLines + "Content-Type: image/gif\n\nbody\n");
        MessageHeaders headers{};
        testing::internal::CaptureStderr();
        std::string block = readHeaderBlock(reader.get(), headers);
        std::string errors = testing::internal::GetCapturedStderr();
        // A row counts as cut when its expected block differs from the uncut one. The header of
        // exactly 64 KiB is not cut and must stay silent, while every other row must warn exactly
        // once.
        bool cut = row.expectedBlock != blockOf(row.headerLines);
        EXPECT_EQ(errors, cut ? warning : "");
        // The trailing Content-Type survives in both the block and headers only where the block
        // stayed under 1 MiB. Past the limit neither keeps it, yet the empty line still ends the
        // block, so the body reads as body and its LF.
        if (row.contentTypeKept) {
            EXPECT_EQ(block, row.expectedBlock + "Content-Type: image/gif\n");
            EXPECT_EQ(valueText(headers.contentType), "image/gif");
        } else {
            EXPECT_EQ(block, row.expectedBlock);
            EXPECT_EQ(headers.contentType, nullptr);
        }
        EXPECT_EQ(restOfPart(reader.get()), "body\n");
    }

    // After a cut header a body line still ends the block and is read again.
    ReaderPtr reader = readerOverFile(header(headerLimit * 3) + "\tcontinued\nnot a header\nbody\n");
    MessageHeaders headers{};
    testing::internal::CaptureStderr();
    // A 192 KiB header with a tab-folded continuation is cut to its first 64 KiB, continuation
    // included. The next line has no colon, so it still ends the block and is returned with the
    // body, and the warning appears only once.
    EXPECT_EQ(readHeaderBlock(reader.get(), headers),
              blockOf(header(headerLimit * 3).substr(0, headerLimit - 1) + "\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
    EXPECT_EQ(restOfPart(reader.get()), "not a header\nbody\n");
}

// A part that ends inside its header: the piece before the delimiter has no newline.
TEST(ReadHeaderBlock, PartEndsInsideTheHeader) {
    // With boundary B pushed, the reader ends each part at a B delimiter line. The part's second
    // line is not a header, so it is handed back and read as the part's body.
    ReaderPtr reader = readerOverFile("Subject: a\nlast line\n--B\nContent-Type: text/html\n--B--\n");
    pushBoundary(reader.get(), "B");
    MessageHeaders headers{};
    EXPECT_STREQ(readHeaderBlock(reader.get(), headers), "\nSubject: a\n");
    EXPECT_EQ(restOfPart(reader.get()), "last line");
    // consumeBoundaryLine gives 0 on the --B line here and 1 on the closing --B-- line further on.
    EXPECT_EQ(consumeBoundaryLine(reader.get()), 0);

    // The second part's only header line runs right up to the delimiter, so the block ends without
    // an LF. The value is still picked out, and the part has no body.
    EXPECT_STREQ(readHeaderBlock(reader.get(), headers), "\nContent-Type: text/html");
    EXPECT_EQ(valueText(headers.contentType), "text/html");
    EXPECT_EQ(restOfPart(reader.get()), "");
    EXPECT_EQ(consumeBoundaryLine(reader.get()), 1);
}

// NUL bytes: a body line handed back keeps them all, and one inside a header line
// hides no later header.
TEST(ReadHeaderBlock, NulBytes) {
    using namespace std::string_literals;
    // The input holds NUL bytes, so it is built as a std::string literal to keep them.
    ReaderPtr bodyFirst = readerOverFile("bin\0ary first line\nrest\0\n"s);
    MessageHeaders headers{};
    EXPECT_STREQ(readHeaderBlock(bodyFirst.get(), headers), "\n");
    char line[64];
    std::string body;
    // Bytes are read by count with readBodyBytes, because the C strings of readBodyLine would end
    // at the first NUL. A return of 0 ends the part.
    for (std::int32_t n; (n = readBodyBytes(line, sizeof line, bodyFirst.get())) != 0;)
        body.append(line, static_cast<std::size_t>(n));
    EXPECT_EQ(body, "bin\0ary first line\nrest\0\n"s);

    ReaderPtr inHeader = readerOverFile("X-Junk: a\0b\nContent-Type: image/gif\n\nbody"s);
    // In the block the NUL comes back as a blank, so the block reads on as one C string and the
    // later Content-Type is still found.
    EXPECT_STREQ(readHeaderBlock(inHeader.get(), headers), "\nX-Junk: a b\nContent-Type: image/gif\n");
    EXPECT_EQ(valueText(headers.contentType), "image/gif");
}

// expectedOffset is where skipCommentsAndSpace should stop, counted from the start of the text. It
// is -1 where the call should return nullptr because only blanks and comments remain before the
// header ends.
struct SkipCase {
    const char* name;
    const char* text;
    int expectedOffset;  // -1: none
};

TEST(SkipCommentsAndSpace, Cases) {
    // Offsets count skipped bytes. In "(a (b) c) x" the nested comment takes 9 bytes and the blank
    // 1, so x is at 10. In (a\) b) x the escaped parenthesis does not close the comment, which
    // ends at the second ), leaving x at 8.
    const SkipCase cases[] = {
        {"nothing to skip", "x", 0},
        {"the six white space characters", " \t\x0b\x0c\r x", 6},
        {"a folded LF", "\n x", 2},
        {"a folded LF with a tab", "\n\tx", 2},
        {"an unfolded LF ends the header", " \nx", -1},
        {"CR LF at the end of the block", "\r\n", -1},
        {"empty text", "", -1},
        {"nested comments", "(a (b) c) x", 10},
        {"a backslash escapes a parenthesis", "(a\\) b) x", 8},
        {"a backslash escapes a backslash", "(a\\\\) x", 6},
        {"a folded LF inside a comment", "(a\n b) x", 7},
        {"an unfolded LF inside a comment", "(a\nb) x", -1},
        {"an unclosed comment", "(a (b) ", -1},
        {"a backslash at the very end", "(a\\", -1},
        {"an escaped unfolded LF does not leave the header", "(a\\\nSubject: b) x", -1},
        {"an escaped folded LF is part of the comment", "(a\\\n b) x", 8},
        {"only white space after a comment", "(a) \t", -1},
        {"a lone closing parenthesis is a character", ") x", 0},
        {"a backslash outside comments is a character", "\\(x)", 0},
    };
    for (const SkipCase& row : cases) {
        SCOPED_TRACE(row.name);
        // An exact-size copy lets the address sanitizer catch any read past the end.
        std::size_t size = std::strlen(row.text) + 1;
        std::unique_ptr<char[]> text(new char[size]);
        std::memcpy(text.get(), row.text, size);
        const char* result = skipCommentsAndSpace(text.get());
        // A nullptr result maps to -1 so that both outcomes compare as one int.
        EXPECT_EQ(result == nullptr ? -1 : static_cast<int>(result - text.get()), row.expectedOffset);
    }
}

// afterColon is the header text that follows the colon of Content-Transfer-Encoding, running to
// the end of the given text.
struct EncodingCase {
    const char* afterColon;
    TransferEncoding expected;
    bool warns;
};

TEST(ClassifyTransferEncoding, Cases) {
    // A bare token counts in any case, even between blanks, comments and folded LFs. 7bit, 8bit,
    // binary, an empty value, a lone comment and an unclosed comment give none silently. A
    // trailing ;, quotes, extra or missing letters and unlisted names give none with the warning.
    const EncodingCase cases[] = {
        {" base64\n", TransferEncoding::base64, false},
        {"Base64\r\n", TransferEncoding::base64, false},
        {" (comment) bAsE64 (more)\n", TransferEncoding::base64, false},
        {"\n base64\n", TransferEncoding::base64, false},
        {" quoted-printable\n", TransferEncoding::quotedPrintable, false},
        {" Quoted-Printable\t\n", TransferEncoding::quotedPrintable, false},
        {" 7bit\n", TransferEncoding::none, false},
        {" 8BIT\n", TransferEncoding::none, false},
        {" binary\n", TransferEncoding::none, false},
        {"\n", TransferEncoding::none, false},
        {" (only a comment)\n", TransferEncoding::none, false},
        {" (unclosed\n", TransferEncoding::none, false},
        {" base64;\n", TransferEncoding::none, true},
        {" base64x\n", TransferEncoding::none, true},
        {" base6\n", TransferEncoding::none, true},
        {" \"base64\"\n", TransferEncoding::none, true},
        {" 9bit\n", TransferEncoding::none, true},
        {" x-uuencode\n", TransferEncoding::uuencode, false},
        {" UUENCODE (old)\n", TransferEncoding::uuencode, false},
        {" X-UUE\n", TransferEncoding::uuencode, false},
        {" uue\n", TransferEncoding::uuencode, false},
        {" uu\n", TransferEncoding::none, true},
        {" x-uuencoded\n", TransferEncoding::none, true},
        {" x-uu\n", TransferEncoding::none, true},
        {" q\n", TransferEncoding::none, true},
        {" b", TransferEncoding::none, true},
    };
    for (const EncodingCase& row : cases) {
        SCOPED_TRACE(row.afterColon);
        std::size_t size = std::strlen(row.afterColon) + 1;
        std::unique_ptr<char[]> text(new char[size]);
        std::memcpy(text.get(), row.afterColon, size);
        testing::internal::CaptureStderr();
        // The copy is exact-size as in the skip cases, and stderr is captured around this one call
        // so that each row's warning is checked by itself.
        TransferEncoding result = classifyTransferEncoding(text.get());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.warns ? unknownEncodingWarning : "");
        EXPECT_EQ(static_cast<int>(result), static_cast<int>(row.expected));
    }
}

}  // namespace
}  // namespace vexfold
