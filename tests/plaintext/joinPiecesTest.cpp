// joinPiecesTest - decoding single lines, and the joining of the stored pieces of a file
#include "plaintext/joinPieces.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "decode/uu.h"
#include "files/outputFile.h"
#include "files/partialStore.h"
#include "plaintext/uuFixture.h"
#include "support/binHexReference.h"

namespace vexfold {
namespace {

// The bytes that decodeUuLine gives for line.
std::string decoded(const std::string& line) {
    // maxUuLineBytes bounds the bytes one line can give; only the first count bytes are turned
    // into the string, so bytes past the count are never compared.
    unsigned char bytes[maxUuLineBytes];
    std::size_t count = decodeUuLine(line.c_str(), bytes);
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// Values are the character minus 32, kept to six bits. For "#0V%T" the count '#' is 3, and the
// group 16, 54, 5, 52 gives 16<<2|54>>4 = 67 'C', (54&15)<<4|5>>2 = 97 'a' and (5&3)<<6|52 = 116
// 't'. The same six-bit rule makes 0xA3 a count of 3, makes 0xE0 and space stand for 0, and makes
// 0x01 a count of 33.
TEST(DecodeUuLine, WritesTheBytesTheCountPromises) {
    std::string full = sampleBytes(45);
    const struct {
        const char* name;
        std::string line;
        std::string bytes;
    } cases[] = {
        {"three bytes", "#0V%T\n", "Cat"},
        {"full line of 45 bytes", uuLine(full), full},
        {"zero-length line", "`\n", ""},
        {"space stands for 0 like a grave accent", "#    \n", std::string(3, '\0')},
        {"count below the group: the rest of the group is not written", "!0V%T\n", "C"},
        {"two bytes", "\"0V%T\n", "Ca"},
        {"no newline", "#0V%T", "Cat"},
        {"truncated group: missing characters count as 0", "#0V", std::string("C\x60\0", 3)},
        {"count promises more groups than the line holds", "&0V%T\n",
         std::string("Cat\xa8\0\0", 6)},  // the newline stands for 42
        {"count character below a space", std::string("\x01", 1), std::string(33, '\0')},
        {"8-bit count and characters", "\xa3\xb0\xd6\xa5\xd4\n", "Cat"},
        {"8-bit characters standing for 0", "#\xe0\xe0\xe0\xe0\n", std::string(3, '\0')},
        {"empty text", "", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decoded(row.line), row.bytes);
    }
}

// Each prefix length from 0 to 45 of the sample goes through the reference encoder and back, so
// every count character and every partial last group is covered.
TEST(DecodeUuLine, EveryCountAgreesWithTheReferenceEncoder) {
    std::string bytes = sampleBytes(63, 3);
    for (std::size_t count = 0; count <= 45; ++count) {
        SCOPED_TRACE(count);
        EXPECT_EQ(decoded(uuLine(std::string_view(bytes).substr(0, count))), bytes.substr(0, count));
    }
}

// Store files of one file ("0", "1", "2", ..., "CT") and what a joinStoredPieces
// call over them must leave behind.
struct DecodeCase {
    const char* name;
    // The name and contents of each store file, written into the store directory before the join.
    std::vector<std::pair<std::string, std::string>> storeFiles;
    // The count of pieces handed to joinStoredPieces, also when a piece in that range has no store
    // file.
    int total;
    // The expected return: 0 when the join finishes, and 1 in the cases where the pieces are left
    // in the store.
    int result;
    std::string out;                                           // standard output
    std::string err;                                           // standard error
    std::vector<std::pair<std::string, std::string>> outputs;  // the output directory
    std::vector<std::string> storeLeft;                        // store entries left
};

class JoinStoredPiecesTest : public UuTest {
protected:
    void run(const DecodeCase& c) {
        SCOPED_TRACE(c.name);
        // run is called once per case within a test, so the output and store directories are
        // emptied first.
        resetDirectories();
        // The directory path ends in a separator: piece names are appended to it directly, and
        // error text such as "<dir>2" depends on that.
        std::string directory = storeDirectory("data.bin");
        for (const auto& [file, content] : c.storeFiles)
            writeFile(directory + file, content);
        // Both streams are captured before the join and held through storeDescription, so the
        // announcements and warnings of all three calls are compared.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Decoded holding the directory, as the store does; letting go removes it when empty.
        StoreHold hold;
        EXPECT_TRUE(holdStoreDirectory({StoreKind::file, "data.bin"}, hold));
        int result = joinStoredPieces(directory.c_str(), c.total);
        releaseStoreDirectory(hold);
        storeDescription();  // as the run ends: a description no file took is kept
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
        std::string expectedErr = c.err;
        // Only the first "<dir>" is replaced by the real directory path, which differs between
        // runs; five is the length of "<dir>".
        if (std::size_t at = expectedErr.find("<dir>"); at != std::string::npos)
            expectedErr.replace(at, 5, directory);
        EXPECT_EQ(err, expectedErr);
        std::vector<std::string> names;
        for (const auto& [file, content] : c.outputs) {
            names.push_back(file);
            EXPECT_EQ(readFile(file), content) << file;
        }
        // outputEntries is compared with a sorted list of the expected names, so any output file
        // the case did not name also fails the check.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(outputEntries(), names);
        // storeLeft lists every entry still in the store; storeCleared, just "parts/", means every
        // piece directory was removed.
        EXPECT_EQ(storeEntries(), c.storeLeft);
    }
};

// 100 bytes make two full lines of 45 bytes and a short last line of 10.
const std::string data = sampleBytes(100);
const std::string line1 = uuLine(data.substr(0, 45));
const std::string line2 = uuLine(data.substr(45, 45));
const std::string line3 = uuLine(data.substr(90));  // 10 bytes: "*" and 16 characters
const std::string line1Data = data.substr(0, 45);
const std::string line3Data = data.substr(90);
const std::string begin = "begin 644 data.bin\n";
// The announcement written to standard output once the begin line names the file: its name and a
// content type.
const std::string announced = "data.bin (application/octet-stream)\n";
const std::vector<std::string> storeCleared = {"parts/"};
// The store entry of the piece directory, as storeEntries lists it; pieces and RECORD are listed
// under it.
const std::string dataDirectory = collectionEntry("data.bin");

// Each line of text with its newline replaced by ending.
std::string withLineEnds(const std::string& text, const std::string& ending) {
    // For "a\nb\n" and "\r\n" the result is "a\r\nb\r\n"; every other byte is copied unchanged.
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += ending;
        else
            converted += c;
    }
    return converted;
}

// A short line is held instead of written. It is written when the zero-length line follows it, and
// dropped when end or another line comes first, which is why some cases give only 90 or 45 bytes.
TEST_F(JoinStoredPiecesTest, DataLinesAndTheEnd) {
    // 70 characters is more than the 61 of a full data line with its count, so the signature
    // cannot pass for data.
    std::string signature(70, 's');
    const DecodeCase cases[] = {
        {"100 bytes: the held short line is written at end",
         {{"1", begin + line1 + line2 + line3 + "`\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"full lines, then the zero-length line",
         {{"1", begin + line1 + line2 + "`\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data.substr(0, 90)}},
         storeCleared},
        {"short line followed directly by end is not written",
         {{"1", begin + line1 + line2 + line3 + "end\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data.substr(0, 90)}},
         storeCleared},
        {"a text line after the short line: end is not looked for",
         {{"1", begin + line1 + line3 + "text\n" + "end\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data.substr(0, 45)}},
         storeCleared},
        {"the zero-length line ends the data without an end line",
         {{"1", begin + line1 + line2 + line3 + "`\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"CR LF lines reach the decoder as LF lines",
         {{"1", withLineEnds(begin + line1 + line2 + line3 + "`\nend\n", "\r\n")}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"lines ending in CR LF: full line of 63, end followed by CR",
         {{"1", begin + withLineEnds(line1 + line2 + line3 + "`\nend\n", "\r\r\n")}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"a signature longer than a data line interrupts the data",
         {{"1", begin + line1 + signature + "\n" + "text between\n" + line2 + line3 + "`\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"a blank line inside the data does not swallow the next data line",
         {{"1", begin + line1 + "\n" + line2 + line3 + "`\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"lines after end are not read",
         {{"1", begin + line1 + line2 + line3 + "`\nend\n" + line1}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
    };
    for (const DecodeCase& c : cases)
        run(c);
}

// Pieces 1, 2, ... are read in order as one stream of lines, so a short line at the end of one
// piece can still be completed by the zero-length line at the start of the next.
TEST_F(JoinStoredPiecesTest, SeveralPieces) {
    const DecodeCase cases[] = {
        {"headers and a BEGIN marker before the data of piece 2",
         {{"1", "Subject: data.bin (1/2)\n\n" + begin + line1},
          {"2", "Subject: data.bin (2/2)\nBEGIN --- CUT HERE ---\n" + line2 + line3 + "`\nend\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"a full data line among the text between pieces is data",
         {{"1", begin + line1 + "-- \nsignature\n"}, {"2", "Subject: x\n\n" + line2 + line3 + "`\nend\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"a held line waits for end across the seam of two pieces",
         {{"1", begin + line1 + line3}, {"2", "`\nend\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", line1Data + line3Data}},
         storeCleared},
        {"the end line alone in the next piece",
         {{"1", begin + line1 + line3 + "`\n"}, {"2", "end\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", line1Data + line3Data}},
         storeCleared},
        {"a piece that opens with the short last line",
         {{"1", begin + line1 + line2}, {"2", "Subject: data.bin (2/2)\n\n" + line3 + "`\nend\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"text that merely looks short between pieces is not held",
         {{"1", begin + line1}, {"2", "-- \nBob\n" + line2 + line3 + "`\nend\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"end in piece 2 of 3: piece 3 is removed unread",
         {{"1", begin + line1}, {"2", line2 + line3 + "`\nend\n"}, {"3", "anything\n"}, {"CT", "3\n"}},
         3,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"the description piece becomes the .dsc file",
         {{"0", "About data.bin\nsecond line\n"}, {"1", begin + line1 + "`\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data.substr(0, 45)}, {"data.dsc", "About data.bin\nsecond line\n"}},
         storeCleared},
        {"no begin line in the first piece: a begin line later is ignored",
         {{"0", "description\n"}, {"1", "text\n"}, {"2", begin + line1 + "`\nend\n"}},
         2,
         0,
         "",
         "",
         {{"tempdesc.txt", "description\n"}},
         storeCleared},
        {"a BEGIN marker without a file begun writes nothing",
         {{"1", "text\n"}, {"2", "BEGIN\n" + uuLines(sampleBytes(90000)) + "`\nend\n"}},
         2,
         0,
         "",
         "",
         {},
         storeCleared},
    };
    for (const DecodeCase& c : cases)
        run(c);
}

// xxencode uses its own alphabet, where '+' stands for 0 and 'h' for 45, so a zero-length line is
// "+" and a full line begins with h.
TEST_F(JoinStoredPiecesTest, XxencodedData) {
    // Values 16 each: "0" in both alphabets, so only the count tells them apart.
    std::string zeros(18, '\0');
    // Six copies of the three bytes 0x41 0x04 0x10 replace the NULs, 18 bytes in all.
    for (std::size_t i = 0; i < zeros.size(); i += 3)
        zeros.replace(i, 3, "\x41\x04\x10");
    // The line starts with h, the xxencode count of a 45-byte line, and is as long as a full
    // xxencoded line. It passes both the count check and the length check for a data line, yet the
    // case expects it to be skipped.
    std::string text62 = "here comes the second part of the picture, the middle of it..\n";
    const DecodeCase cases[] = {
        {"100 bytes: full lines begin with h, the zero-length line is +",
         {{"1",
           begin + xxLine(data.substr(0, 45)) + xxLine(data.substr(45, 45)) + xxLine(data.substr(90)) + "+\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"an empty file", {{"1", begin + "+\nend\n"}}, 1, 0, announced, "", {{"data.bin", ""}}, storeCleared},
        {"one byte: characters that also fit uuencode, a count that fits only xxencode",
         {{"1", begin + xxLine("A") + "+\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", "A"}},
         storeCleared},
        {"characters that also fit xxencode, a count that fits only uuencode",
         {{"1", begin + uuLine(zeros) + "`\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", zeros}},
         storeCleared},
        {"CR LF lines",
         {{"1", withLineEnds(begin + xxLines(data) + "+\nend\n", "\r\n")}},
         1,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"pieces: text of a full line's length beginning with h is not data",
         {{"1", begin + xxLine(data.substr(0, 45))},
          {"2", "Subject: data.bin (2/2)\n\n" + text62 + xxLine(data.substr(45, 45)) + xxLine(data.substr(90)) +
                    "+\nend\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
        {"a piece that opens with the short last line",
         {{"1", begin + xxLines(data.substr(0, 90))}, {"2", "-- \nBob\n" + xxLine(data.substr(90)) + "+\nend\n"}},
         2,
         0,
         announced,
         "",
         {{"data.bin", data}},
         storeCleared},
    };
    for (const DecodeCase& c : cases)
        run(c);
}

TEST_F(JoinStoredPiecesTest, BinHexPieces) {
    const std::string marker = "(This file must be converted with BinHex 4.0)\n";
    std::string mac;  // no runs and no 0x90: each byte of the data fork is one coded byte
    // Cycling through 'a' to 'z' keeps every byte different from its neighbour, so the run-length
    // step codes nothing.
    for (int i = 0; i < 3000; ++i)
        mac += static_cast<char>('a' + i % 26);
    const std::string text = reference::binHexText("mac.bin", mac);
    // Pieces of 10, 10 and the rest of the lines.
    auto lineStart = [&text](int line) {
        std::size_t at = 0;
        for (int i = 0; i < line; ++i)
            at = text.find('\n', at) + 1;
        return at;
    };
    const std::string part1 = text.substr(0, lineStart(10)),
                      part2 = text.substr(lineStart(10), lineStart(20) - lineStart(10)),
                      part3 = text.substr(lineStart(20));
    // The bytes that 10 lines carry (':' and 63 characters, then 64 each), less the coded header.
    const std::size_t headerSize = reference::runLengthCoded(reference::binHexHeader("mac.bin", 3000, 0)).size();
    // 63 + 9 * 64 characters is 639. At six bits each that is 3834 bits, or 479 whole bytes after
    // the integer division, and the coded header takes its share of those.
    const std::size_t inPart1 = (63 + 9 * 64) * 6 / 8 - headerSize;
    const std::string macAnnounced = "mac.bin (application/octet-stream)\n";
    // This is the warning expected when the gap piece cuts the text off after part1.
    const std::string incomplete = "vexfold: warning: mac.bin is incomplete: its BinHex text ends after " +
                                   std::to_string(inPart1) + " of 3000 bytes\n";
    // In the last case piece 2 has no store file, so the join returns 1, nothing is written under
    // mac.bin, and all pieces and RECORD stay.
    const DecodeCase cases[] = {
        {"three pieces with headers, cut marks and signatures around the data",
         {{"0", "A Mac file\n"},
          {"1", "Subject: mac (1/3)\n\n" + marker + part1 + "\n-- \nBob\n"},
          {"2", "Subject: mac (2/3)\n\n---\n" + part2 + "-- \n"},
          {"3", "Subject: mac (3/3)\n\n" + part3 + "--\nBob\n"}},
         3,
         0,
         macAnnounced,
         "",
         {{"mac.bin", mac}, {"mac.dsc", "A Mac file\n"}},
         storeCleared},
        {"a piece without data ends the file: the text after the gap is not decoded",
         {{"1", marker + part1}, {"2", "lost in transit\n"}, {"3", part3}},
         3,
         0,
         macAnnounced,
         incomplete,
         {{"mac.bin", mac.substr(0, inPart1)}},
         storeCleared},
        {"a marker without data",
         {{"1", marker + ":data\n"}, {"2", "text\n"}},
         2,
         0,
         "",
         "vexfold: warning: BinHex text ends before the header of its file\n",
         {},
         storeCleared},
        {"a missing piece: nothing under the file's name, every piece stays",
         {{"1", marker + part1}, {"3", part3}},
         3,
         1,
         macAnnounced,
         "<dir>2: No such file or directory\n",
         {},
         {"parts/", dataDirectory, dataDirectory + "1", dataDirectory + "3", dataDirectory + "RECORD"}},
    };
    for (const DecodeCase& c : cases)
        run(c);
}

// Each case returns 1 and leaves the pieces and the RECORD entry in the store. Where a name was
// read, the announcement is still printed before the missing piece is found.
TEST_F(JoinStoredPiecesTest, StoppingEarly) {
    const DecodeCase cases[] = {
        {"begin without a name: the pieces stay",
         {{"1", "begin 644\n" + line1}, {"2", line2}},
         2,
         1,
         "",
         "",
         {},
         {"parts/", dataDirectory, dataDirectory + "1", dataDirectory + "2", dataDirectory + "RECORD"}},
        {"begin with only white space after the mode",
         {{"1", "begin 644 \t\n" + line1}},
         1,
         1,
         "",
         "",
         {},
         {"parts/", dataDirectory, dataDirectory + "1", dataDirectory + "RECORD"}},
        {"a missing piece: nothing under the file's name, every piece stays",
         {{"1", begin + line1}, {"3", line3 + "`\nend\n"}},
         3,
         1,
         announced,
         "<dir>2: No such file or directory\n",
         {},
         {"parts/", dataDirectory, dataDirectory + "1", dataDirectory + "3", dataDirectory + "RECORD"}},
        {"a missing piece drops the pending description; its piece stays",
         {{"0", "description\n"}, {"1", "text\n"}},
         2,
         1,
         "",
         "<dir>2: No such file or directory\n",
         {},
         {"parts/", dataDirectory, dataDirectory + "0", dataDirectory + "1", dataDirectory + "RECORD"}},
    };
    for (const DecodeCase& c : cases)
        run(c);
}

// A data.bin made beforehand makes creating the output fail, so the join returns 1 and the file
// keeps its contents. This test calls the join without holding the store directory, and no RECORD
// entry is expected afterwards.
TEST_F(JoinStoredPiecesTest, OutputThatCannotBeCreated) {
    writeFile("data.bin", "kept");
    std::string directory = storeDirectory("data.bin");
    writeFile(directory + "0", "description\n");
    writeFile(directory + "1", begin + line1 + "`\nend\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(joinStoredPieces(directory.c_str(), 1), 1);
    // The message is the file name followed by the system's text for an already existing file.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "data.bin: File exists\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), announced);
    EXPECT_EQ(readFile("data.bin"), "kept");
    // The pieces and the description stay for another try, without the decoding
    // mark; no ".dsc" is written for a file that was not written.
    EXPECT_EQ(readFile("data.dsc"), "<missing>");
    EXPECT_EQ(storeEntries(),
              (std::vector<std::string>{"parts/", dataDirectory, dataDirectory + "0", dataDirectory + "1"}));
}

TEST_F(JoinStoredPiecesTest, HeldLineLongerThanItsBufferKeepsItsStart) {
    // A first data line of 81 characters makes lineLength 81, so a short line of 75
    // characters is held: only its first 63 characters are kept, 45 bytes and the
    // start of the 16th group.
    std::string bytes = sampleBytes(97, 5);
    std::string first = uuLine(bytes.substr(0, 45));
    // The 19 '!' go before the newline, taking the line from 62 to 81 characters.
    first.insert(first.size() - 1, std::string(19, '!'));
    std::string shortLine = uuLine(bytes.substr(45));  // "T" and 72 characters
    // The held line keeps 'T' and 62 characters. Its 15 full groups give 45 bytes, and the 2
    // characters of the 16th give 12 bits: the whole of byte 90 and the top 4 bits of byte 91.
    // Bytes 92 to 96 come out as 0 up to the count of 52, so the total is 91 + 1 + 5 = 97.
    std::string expected = bytes.substr(0, 91);
    expected += static_cast<char>(bytes[91] & 0xF0);
    expected += std::string(5, '\0');
    run({"held line cut to 63 characters",
         {{"1", begin + first + shortLine + "`\nend\n"}},
         1,
         0,
         announced,
         "",
         {{"data.bin", expected}},
         storeCleared});
}

// Only what the begin line names counts, not the store name "x". The last extension picks the type
// without regard to case, and the name ends at the first white space. A second space before the
// mode makes "644" the name, and a leading "../" comes out as "XX/".
TEST_F(JoinStoredPiecesTest, ContentTypeFromTheName) {
    const struct {
        const char* beginLine;
        const char* announced;
    } cases[] = {
        {"begin 644 photo.JPG\n", "photo.JPG (image/jpeg)\n"},
        {"begin 644 a.gif\n", "a.gif (image/gif)\n"},
        {"begin 600 a.Jpeg\n", "a.Jpeg (image/jpeg)\n"},
        {"begin 644 clip.mpg\n", "clip.mpg (video/mpeg)\n"},
        {"begin 644 clip.MPEG\n", "clip.MPEG (video/mpeg)\n"},
        {"begin 644 archive.tar.gz\n", "archive.tar.gz (application/octet-stream)\n"},
        {"begin 644 gif\n", "gif (application/octet-stream)\n"},
        {"begin 644 a.gif.txt\n", "a.gif.txt (application/octet-stream)\n"},
        {"begin  644 x.gif\n", "644 (application/octet-stream)\n"},
        {"begin 644 my file.gif\n", "my (application/octet-stream)\n"},
        {"begin 644 ../up.gif\n", "XX/up.gif (image/gif)\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.beginLine);
        resetDirectories();
        std::string directory = storeDirectory("x");
        writeFile(directory + "1", std::string(row.beginLine) + "`\nend\n");
        testing::internal::CaptureStdout();
        // Each begin line is followed at once by the zero-length line and end, so every join
        // succeeds and only the announcement differs.
        EXPECT_EQ(joinStoredPieces(directory.c_str(), 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.announced);
    }
}

}  // namespace
}  // namespace vexfold
