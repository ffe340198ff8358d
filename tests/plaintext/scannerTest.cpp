// scannerTest - which line of a plain-text body starts a piece, and what the store
// holds afterwards
#include "plaintext/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "plaintext/uuFixture.h"
#include "reader/bodyReader.h"

namespace vexfold {
namespace {

// Checks which line starts end a description. A "---" at the line start ends it, even on its own,
// and so do "#!", "part=" in any case, and "begin" in any case as a prefix, so "beginning" ends it
// too. A bare "--", "# ", "part 2", an indented " begin", an empty line and plain text do not.
TEST(EndsDescription, Prefixes) {
    const struct {
        const char* line;
        bool ends;
    } cases[] = {
        {"---\n", true},       {"--- cut here\n", true}, {"--\n", false},
        {"#!/bin/sh\n", true}, {"# comment\n", false},   {"part=2\n", true},
        {"PART=2\n", true},    {"part 2\n", false},      {"begin\n", true},
        {"BEGIN cut\n", true}, {"beginning\n", true},    {" begin\n", false},
        {"", false},           {"text\n", false},
    };
    for (const auto& row : cases) {
        // Labels each failure with the line under test, since the loop runs every row in one test.
        SCOPED_TRACE(row.line);
        EXPECT_EQ(endsDescription(row.line), row.ends);
    }
}

// A Subject and body, and what the scan must leave: its result, standard output,
// and every file of the store ("<file name>/<store file>", the record left out) with
// its content.
struct ScanCase {
    // Used as the trace label for the case, so a failure names the row that broke.
    const char* name;
    // Null means the message has no Subject; a numbered form such as "file.zip (2/3)" gives the
    // piece number and total the cases expect.
    const char* subject;
    std::string body;
    // The return value of scanForEncodedText: 1 only in the BinHex cases, 0 everywhere else.
    int result;
    // Everything the scan prints to standard output, such as "Saving part 2 of 3 file.zip\n" when
    // a numbered piece is stored.
    std::string out;
    // Compared as a whole vector, so order counts; it follows storeEntries, and "CT" is the store
    // file holding the total.
    std::vector<std::pair<std::string, std::string>> stored;
};

// Builds on UuTest for its directories (root, reset, listing) and for the reader over an in-memory
// body.
class ScanTest : public UuTest {
protected:
    // Runs one case from empty directories, so files stored by an earlier case cannot leak into
    // this one's expected store.
    void run(const ScanCase& c) {
        SCOPED_TRACE(c.name);
        resetDirectories();
        BodyReader* reader = readerOver(c.body);
        // Only the scan's own output is captured, so the expected text need not account for setup.
        testing::internal::CaptureStdout();
        int result = scanForEncodedText(reader, c.subject, false);
        std::string out = testing::internal::GetCapturedStdout();
        closeBodyReader(reader);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(storedFiles(), c.stored);
    }

    // Every file of the store as "<key>/<store file>" with its content, the records
    // left out; each directory must be the one of the key its record holds.
    std::vector<std::pair<std::string, std::string>> storedFiles() {
        std::vector<std::pair<std::string, std::string>> stored;
        // Carries the key of the last directory seen over to the files listed after it, which
        // relies on storeEntries listing each directory before its files.
        std::string key;
        for (const std::string& entry : storeEntries()) {
            // "parts/" holds no RECORD and names no key, so it is skipped rather than read as a
            // collection.
            if (entry == "parts/")
                continue;
            if (entry.back() == '/') {
                // Each collection directory must hold a RECORD whose header reads as valid; its
                // key is where the file name comes from.
                int record = ::open((root + "/store/" + entry + "RECORD").c_str(), O_RDONLY);
                StoreKey found;
                int version = 0;
                EXPECT_EQ(readRecordHeader(record, found, version), RecordState::valid);
                ::close(record);
                // The key text, not the directory name, prefixes the files that follow, so the
                // expected pairs can use plain names like "file.zip/2".
                key = found.text;
                // Proves the directory is derived from the key: collectionEntry of the recorded
                // key must give back the same entry.
                EXPECT_EQ(entry, collectionEntry(key));
            } else if (!entry.ends_with("/RECORD")) {
                // Keeps only "/<store file>" from the entry and puts the key in front. For
                // example, entry "<dir>/2" under key "file.zip" becomes "file.zip/2".
                stored.emplace_back(key + entry.substr(entry.rfind('/')), readFile(root + "/store/" + entry));
            }
        }
        return stored;
    }
};

// One line of 45 bytes, the most a uu line carries, so its length character is "M"; shorter lines
// count as short in the cases below.
const std::string fullLine = uuLine(sampleBytes(45));  // "M" and 61 characters
// A full data line followed by plain text; the cases show the stored piece keeps that trailing
// text.
const std::string rest = fullLine + "rest of the body\n";

// Once a line starts a piece, the piece is stored from that line to the body's end. Starts include
// a begin line with a three-digit mode, a "BEGIN" or "--- BEGIN" marker, or a full uu or xx line
// when the Subject is numbered. Piece 0 keeps everything from the first line as the introduction,
// and the BinHex marker line stops the scan with result 1.
TEST_F(ScanTest, WhereTheDataStarts) {
    // Unnumbered begin lines go to the key "unknown" as piece 1; a numbered Subject names the key
    // and writes its total to "CT".
    const ScanCase cases[] = {
        {"begin line without numbering: piece 1 of unknown",
         nullptr,
         "Hello\nbegin 644 file.zip\n" + rest,
         0,
         "",
         {{"unknown/1", "begin 644 file.zip\n" + rest}}},
        {"begin with a four-digit mode is no data start", nullptr, "begin 0644 file.zip\n" + rest, 0, "", {}},
        {"begin under a numbered Subject",
         "file.zip (2/3)",
         "begin 644 x\n" + rest,
         0,
         "Saving part 2 of 3 file.zip\n",
         {{"file.zip/2", "begin 644 x\n" + rest}, {"file.zip/CT", "3\n"}}},
        {"a full data line starts a numbered piece",
         "file.zip (2/3)",
         "plain\nlines\n" + rest,
         0,
         "Saving part 2 of 3 file.zip\n",
         {{"file.zip/2", rest}, {"file.zip/CT", "3\n"}}},
        {"the same body without numbering yields nothing", "file.zip", "plain\nlines\n" + rest, 0, "", {}},
        {"an M line of 61 characters is no data", "file.zip (2/3)", fullLine.substr(0, 60) + "\n", 0, "", {}},
        {"a full xxencoded line starts a numbered piece",
         "file.zip (2/3)",
         "plain\n" + xxLine(sampleBytes(45)),
         0,
         "Saving part 2 of 3 file.zip\n",
         {{"file.zip/2", xxLine(sampleBytes(45))}, {"file.zip/CT", "3\n"}}},
        {"an h line of a full line's length outside the xx alphabet is no data",
         "file.zip (2/3)",
         "h" + std::string(59, 'a') + ":\n",
         0,
         "",
         {}},
        {"BEGIN marker",
         "file.zip (2/3)",
         "x\nBEGIN --- CUT HERE ---\n" + rest,
         0,
         "Saving part 2 of 3 file.zip\n",
         {{"file.zip/2", "BEGIN --- CUT HERE ---\n" + rest}, {"file.zip/CT", "3\n"}}},
        {"--- BEGIN -- marker",
         "file.zip (3/3)",
         "--- BEGIN --- cut\n" + rest,
         0,
         "Saving part 3 of 3 file.zip\n",
         {{"file.zip/3", "--- BEGIN --- cut\n" + rest}, {"file.zip/CT", "3\n"}}},
        {"the introduction is the description",
         "file.zip (0/3)",
         "About the file.\nbegin 644 x\n",
         0,
         "Saving part 0 of 3 file.zip\n",
         {{"file.zip/0", "About the file.\nbegin 644 x\n"}, {"file.zip/CT", "3\n"}}},
        {"the BinHex marker ends the scan",
         nullptr,
         "text\n(This file must be converted with BinHex 4.0)\n:data\nbegin 644 x\n",
         1,
         "",
         {}},
        {"any wording after the marker's first words",
         nullptr,
         "(This file must be converted; you knew that already.)\n:data\nbegin 644 x\n",
         1,
         "",
         {}},
        {"the BinHex marker must begin the line",
         nullptr,
         " (This file must be converted with BinHex 4.0)\nbegin 644 x\n",
         0,
         "",
         {{"unknown/1", "begin 644 x\n"}}},
        {"only the first begin line counts",
         nullptr,
         "begin 644 a\n" + fullLine + "begin 644 b\n",
         0,
         "",
         {{"unknown/1", "begin 644 a\n" + fullLine + "begin 644 b\n"}}},
    };
    for (const ScanCase& c : cases)
        run(c);
}

// Files that no numbering claims, decoded as they arrive or through the store:
// what comes out (name and bytes, descriptions included) and what the store keeps.
TEST_F(ScanTest, UnnumberedFilesInOneBody) {
    // Two files of different sizes, so each output can be told apart by its bytes.
    const std::string a = sampleBytes(100, 1), b = sampleBytes(50, 2);
    // A complete file: data lines, the zero-length "`" line, then "end".
    const std::string fileA = "begin 644 a.bin\n" + uuLines(a) + "`\nend\n";
    const std::string fileB = "begin 644 b.gif\n" + uuLines(b) + "`\nend\n";
    // The second file with neither the "`" line nor "end", so its data is cut short.
    const std::string cutB = "begin 644 b.gif\n" + uuLines(b);
    // Unlike ScanCase, these rows also check the output directory and can plant files before the
    // scan.
    const struct {
        const char* name;
        std::string body;
        std::vector<std::pair<std::string, std::string>> planted;  // files before the scan: "out/" or the store's
        std::string out;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> stored;
    } cases[] = {
        {"two files, the text between describes the second",
         "Hi\n" + fileA + "\n \nAbout b.\n\n" + fileB + "bye\n",
         {},
         "a.bin (application/octet-stream)\nb.gif (image/gif)\n",
         {{"a.bin", a}, {"b.dsc", "About b.\n\n"}, {"b.gif", b}},
         {}},
        {"no zero-length line before end: the short last line is not written",
         "begin 644 a.bin\n" + uuLines(a) + "end\n",
         {},
         "a.bin (application/octet-stream)\n",
         {{"a.bin", a.substr(0, 90)}},
         {}},
        {"end and a space ends the data but not the piece",
         "begin 644 a.bin\n" + uuLines(a) + "`\nend \nmore\n",
         {},
         "",
         {},
         {{"unknown/1", "begin 644 a.bin\n" + uuLines(a) + "`\nend \nmore\n"}}},
        {"the second cut short waits in the store, undescribed",
         fileA + "About b.\n" + cutB,
         {},
         "a.bin (application/octet-stream)\n",
         {{"a.bin", a}},
         {{"unknown/1", cutB}}},
        {"a store holding pieces of unknown takes the file the stored way",
         fileA,
         {{"unknown/2", "M\n"}},
         "a.bin (application/octet-stream)\n",
         {{"a.bin", a}},
         {{"unknown/2", "M\n"}}},
        {"an output name taken already takes the file the stored way",
         fileA,
         {{"out/a.bin", "old"}},
         "a.bin (application/octet-stream)\n",
         {{"a.bin", "old"}},
         {{"unknown/1", fileA}, {"unknown/CT", "1\n"}}},
    };
    // Each case starts from empty directories before its planted files are written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetDirectories();
        for (const auto& [path, content] : c.planted) {
            // Splits a planted path at its first slash. For example, "out/a.bin" goes to
            // root/out/a.bin, and "unknown/2" goes to storeDirectory("unknown") + "2".
            std::string first = path.substr(0, path.find('/')), rest = path.substr(path.find('/') + 1);
            writeFile((first == "out" ? root + "/out/" : storeDirectory(first.c_str())) + rest, content);
        }
        BodyReader* reader = readerOver(c.body);
        testing::internal::CaptureStdout();
        // Standard error is captured only to keep it out of the log; it is thrown away at the next
        // get and never compared.
        testing::internal::CaptureStderr();
        // The result is not checked here; these cases are judged by their output and store.
        scanForEncodedText(reader, nullptr, false);
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        closeBodyReader(reader);
        EXPECT_EQ(out, c.out);
        std::vector<std::pair<std::string, std::string>> files;
        // Each output file is read back in full, so a truncated write, such as the 90 of 100 bytes
        // in the second case, shows up.
        for (const std::string& entry : outputEntries())
            files.emplace_back(entry, readFile(root + "/out/" + entry));
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(storedFiles(), c.stored);
    }
}

// Announcement lines name the file and piece in the body itself. A part of 0, a part above the
// total, a missing closing token or a missing total drops the line. Without a total, "Saving part
// N name" is printed and no CT is written; numbers too large for an int stop at 2147483647.
TEST_F(ScanTest, AnnouncementLines) {
    const ScanCase cases[] = {
        {"section of file",
         nullptr,
         "section 2 of uuencode 5.25 of file x.zip by y\n" + rest,
         0,
         "Saving part 2 x.zip\n",
         {{"x.zip/2", rest}}},
        {"section 0 is dropped", nullptr, "section 0 of 3 of file x.zip y\n" + rest, 0, "", {}},
        {"section without a space after the name is dropped",
         nullptr,
         "section 2 of 3 of file x.zip\n" + rest,
         0,
         "",
         {}},
        {"section without a second of", nullptr, "section 2 of file x.zip y\n" + rest, 0, "", {}},
        {"section N/M",
         nullptr,
         "section 2/3  file x.zip y\n" + rest,
         0,
         "Saving part 2 of 3 x.zip\n",
         {{"x.zip/2", rest}, {"x.zip/CT", "3\n"}}},
        {"section N/M with N above M", nullptr, "section 4/3 file x.zip y\n" + rest, 0, "", {}},
        {"post",
         nullptr,
         "POST V2.0.1 x.zip (Part 1/2)\n" + rest,
         0,
         "Saving part 1 of 2 x.zip\n",
         {{"x.zip/1", rest}, {"x.zip/CT", "2\n"}}},
        {"post without the closing parenthesis", nullptr, "POST V2 x.zip (Part 1/2\n" + rest, 0, "", {}},
        {"file",
         nullptr,
         "File: x.zip -- part 2 of 3 -- uuencoded\n" + rest,
         0,
         "Saving part 2 of 3 x.zip\n",
         {{"x.zip/2", rest}, {"x.zip/CT", "3\n"}}},
        {"file with part 0", nullptr, "File: x.zip -- part 0 of 3 -- \n" + rest, 0, "", {}},
        {"bracketed section",
         nullptr,
         "[Section: 2/3 File: x.zip ok]\n" + rest,
         0,
         "Saving part 2 of 3 x.zip\n",
         {{"x.zip/2", rest}, {"x.zip/CT", "3\n"}}},
        {"bracketed section at the end of the line", nullptr, "[Section: 2", 0, "", {}},
        {"bracket",
         nullptr,
         "[x.zip by me - part 2 of 3]\n" + rest,
         0,
         "Saving part 2 of 3 x.zip\n",
         {{"x.zip/2", rest}, {"x.zip/CT", "3\n"}}},
        {"bracket without a total", nullptr, "[x.zip - part 2]\n" + rest, 0, "", {}},
        {"huge numbers saturate",
         nullptr,
         "[x.zip - part 99999999999 of 99999999999]\n" + rest,
         0,
         "Saving part 2147483647 of 2147483647 x.zip\n",
         {{"x.zip/2147483647", rest}, {"x.zip/CT", "2147483647\n"}}},
        {"a later begin line after a dropped announcement",
         nullptr,
         "[x.zip]\nbegin 644 y\n",
         0,
         "",
         {{"unknown/1", "begin 644 y\n"}}},
    };
    for (const ScanCase& c : cases)
        run(c);
}

// Header-style lines in the body can name the piece, number it and describe it.
TEST_F(ScanTest, HeaderLinesInTheBody) {
    // 100 characters, longer than the 79 that x-file-name keeps, so the cut is visible in both the
    // output and the key.
    std::string longName(100, 'n');
    const ScanCase cases[] = {
        {"x-file-name and x-part lines name the piece",
         nullptr,
         "X-File-Name: my file.zip\nx-part: 2\nx-part-total: 3\nbegin 644 y\n",
         0,
         "Saving part 2 of 3 my\n",
         {{"my/2", "begin 644 y\n"}, {"my/CT", "3\n"}}},
        {"x-part 0 and -2 leave the piece number",
         nullptr,
         "x-part: 0\nx-part: -2\nbegin 644 y\n",
         0,
         "",
         {{"unknown/1", "begin 644 y\n"}}},
        {"x-file-name is cut to 79 characters",
         nullptr,
         "x-file-name: " + longName + "\nx-part: 1\nx-part-total: 2\n" + rest,
         0,
         "Saving part 1 of 2 " + longName.substr(0, 79) + "\n",
         {{longName.substr(0, 79) + "/1", rest}, {longName.substr(0, 79) + "/CT", "2\n"}}},
        {"x-file-desc of a first piece",
         "file.zip (1/2)",
         "x-file-desc: A file.\nbegin 644 x\n",
         0,
         "Saving part 1 of 2 file.zip\n",
         {{"file.zip/0", "A file.\n"}, {"file.zip/1", "begin 644 x\n"}, {"file.zip/CT", "2\n"}}},
        {"x-file-desc of a later piece is dropped",
         "file.zip (2/2)",
         "x-file-desc: A file.\nbegin 644 x\n",
         0,
         "Saving part 2 of 2 file.zip\n",
         {{"file.zip/2", "begin 644 x\n"}, {"file.zip/CT", "2\n"}}},
    };
    for (const ScanCase& c : cases)
        run(c);
}

// A boundary may run to 70 characters after "--" with trailing spaces, while 71 characters or a
// quote character make it no boundary. The header block after it counts only up to its blank line,
// with folded and overlong lines still inside it.
TEST_F(ScanTest, BareBoundaries) {
    // A bare boundary with a MIME header in the header block after it turns the rest
    // into a multipart, whose text part here becomes a description: nothing reaches
    // the store. Otherwise the scan goes on and the begin line is stored.
    const std::string after = "X-Header: y\nContent-Type: text/plain\n\nbegin 644 z\n";
    // What the store holds when the scan carries on past the "--" line and takes the begin line as
    // unknown piece 1.
    const std::vector<std::pair<std::string, std::string>> storedBegin = {{"unknown/1", "begin 644 z\n"}};
    const ScanCase cases[] = {
        {"70 characters and trailing spaces", nullptr, "--" + std::string(70, 'b') + "  \n" + after, 0, "", {}},
        {"71 characters are no boundary", nullptr, "--" + std::string(71, 'b') + "\n" + after, 0, "", storedBegin},
        {"boundary characters only", nullptr, "--a\"b\n" + after, 0, "", storedBegin},
        {"a line that is no header after it", nullptr, "--abc\nbegin 644 z\n", 0, "", storedBegin},
        {"the body ends after it", nullptr, "--abc\n", 0, "", {}},
        {"a forwarded message's headers hold no MIME header", nullptr,
         "----- Original Message -----\nFrom: \"A\" <a@example.org>\nSent: Tuesday, August 13, 2002 3:03 PM\n"
         "Subject: x\n\nbegin 644 z\n",
         0, "", storedBegin},
        {"MIME-Version makes the block MIME", nullptr, "--abc\nFrom: a\nMIME-Version: 1.0\n\nbegin 644 z\n", 0, "", {}},
        {"a folded header line before the MIME header",
         nullptr,
         "--abc\nReferences: <a@b>\n\t<c@d>\nContent-Type: text/plain\n\nbegin 644 z\n",
         0,
         "",
         {}},
        {"a header line longer than a line buffer before the MIME header",
         nullptr,
         "--abc\nX-Long: " + std::string(1500, 'x') + "\nContent-Type: text/plain\n\nbegin 644 z\n",
         0,
         "",
         {}},
        {"a MIME header after the block has ended is not in it", nullptr,
         "--abc\nFrom: a\n\nContent-Type: text/plain\n\nbegin 644 z\n", 0, "", storedBegin},
    };
    for (const ScanCase& c : cases)
        run(c);
}

// The description of piece 1 is kept as store file "0". It starts at the first text line, skipping
// blank and header lines, and runs until a line that endsDescription accepts. Lines beginning with
// "[" are left out of it, an indented "---" stays in it, and later pieces keep none.
TEST_F(ScanTest, DescriptionOfAFirstPiece) {
    const char* first = "file.zip (1/2)";
    const std::string data = "begin 644 file.zip\n";
    // Written by every case here because the Subject gives 2 as the total.
    const std::pair<std::string, std::string> total = {"file.zip/CT", "2\n"};  // from the Subject
    // Expected when the first text line itself ends the description, so no store file "0" is
    // written.
    const std::vector<std::pair<std::string, std::string>> dataOnly = {{"file.zip/1", data}, total};
    // Printed only when data is found; the body without data stores its description silently.
    const std::string announced = "Saving part 1 of 2 file.zip\n";
    const ScanCase cases[] = {
        {"first text line and those after it",
         first,
         "\n  \nX-Mailer: mail 1.0\nThis is the file.\n\nSecond paragraph.\n" + data,
         0,
         announced,
         {{"file.zip/0", "This is the file.\n\nSecond paragraph.\n"}, {"file.zip/1", data}, total}},
        {"ended by a line that ends descriptions",
         first,
         "Intro\n#! shell archive\nnot in it\n" + data,
         0,
         announced,
         {{"file.zip/0", "Intro\n"}, {"file.zip/1", data}, total}},
        {"a first text line that ends descriptions gives none", first, "---\nhello\n" + data, 0, announced, dataOnly},
        {"an indented --- is the first line of text",
         first,
         "  ---\nmore\n" + data,
         0,
         announced,
         {{"file.zip/0", "  ---\nmore\n"}, {"file.zip/1", data}, total}},
        {"a line beginning with [ never enters it",
         first,
         "Intro\n[not a form\nmore\n" + data,
         0,
         announced,
         {{"file.zip/0", "Intro\nmore\n"}, {"file.zip/1", data}, total}},
        {"a later piece has no description",
         "file.zip (2/2)",
         "Intro\n" + data,
         0,
         "Saving part 2 of 2 file.zip\n",
         {{"file.zip/2", data}, {"file.zip/CT", "2\n"}}},
        {"a body without data keeps its description", first, "Intro\nmore\n", 0, "", {{"file.zip/0", "Intro\nmore\n"}}},
    };
    for (const ScanCase& c : cases)
        run(c);
}

// The second scan runs without resetting the directories, so the store from the first is still
// there. Neither new text nor an x-file-desc replaces a description piece 1 already has.
TEST_F(ScanTest, TheFirstDescriptionStays) {
    run({"first", "file.zip (1/2)", "Old text.\n", 0, "", {{"file.zip/0", "Old text.\n"}}});
    BodyReader* reader = readerOver("New text.\nx-file-desc: newer\n");
    EXPECT_EQ(scanForEncodedText(reader, "file.zip (1/2)", false), 0);
    closeBodyReader(reader);
    // Reads store file "0" straight from the key's directory, because storedFiles lives only in
    // the fixture's run path.
    EXPECT_EQ(readFile(root + "/store/" + collectionEntry("file.zip") + "0"), "Old text.\n");
}

TEST_F(ScanTest, LongLinesArriveInPieces) {
    // A line of 2001 characters is tested as pieces of 1023 and 978 characters.
    std::string longLine = "[" + std::string(1999, 'x') + "\n";
    // A begin line of 1511 characters, longer than one piece of a read, still starts the data and
    // is stored whole.
    std::string longBegin = "begin 644 " + std::string(1500, 'y') + "\n";
    // The long "[" line is not taken as an announcement, so the begin line after it is still
    // stored as unknown. The long boundary case holds no data, so the store stays empty either
    // way.
    const ScanCase cases[] = {
        {"a long bracket line", nullptr, longLine + "begin 644 z\n", 0, "", {{"unknown/1", "begin 644 z\n"}}},
        {"a long begin line", nullptr, longBegin, 0, "", {{"unknown/1", longBegin}}},
        {"a long boundary line", nullptr, "--" + std::string(1500, 'b') + "\nX: y\n", 0, "", {}},
    };
    // Each case goes through run, which resets the directories first.
    for (const ScanCase& c : cases)
        run(c);
}

}  // namespace
}  // namespace vexfold
