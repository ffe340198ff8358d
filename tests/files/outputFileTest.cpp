// outputFileTest - naming, creation, refusal and announcement of output files
#include "base/report.h"
#include "files/outputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "support/scratchDirectory.h"

namespace vexfold {
namespace {

using OutputFileTest = ScratchDirectoryTest;

// What one createOutputFile call returned and printed.
struct Creation {
    // stream is what createOutputFile returned, with the stdout and stderr text captured around
    // that call.
    std::FILE* stream;
    std::string out;
    std::string err;
};

// Puts text at "tempdesc.txt" as an earlier run would have left it.
void plantDescription(const std::string& text) {
    writeFile(pendingDescriptionName, text);
    // resetPendingDescription is called after the file is written, before each createOutputFile
    // that should see it.
    resetPendingDescription();
}

// Calls createOutputFile on a writable copy of name (null stays null).
Creation create(const char* name, const char* contentType = "text/plain", int flags = 0) {
    std::vector<char> copy;
    if (name != nullptr)
        copy.assign(name, name + std::strlen(name) + 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::FILE* stream = createOutputFile(name != nullptr ? copy.data() : nullptr, contentType, flags);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {stream, out, err};
}

struct SanitizeCase {
    const char* label;
    std::string given;
    std::string expected;
    // directories lists what listTree(".") finds after sanitizeFileName returns, meaning the
    // directories it created on the way.
    bool numbered;  // "part%d" goes before the last component
    std::vector<std::string> directories;
};

// Names as messages give them (with '/' on disk), Unicode names and hostile names,
// with what is kept.
std::vector<SanitizeCase> sanitizeCases() {
    std::string b150(150, 'b');
    std::string d200(200, 'd');
    // Each hiragana character is 3 bytes: 100 of them are 300 bytes, and at most 66 (198 bytes)
    // fit the 200-byte limit.
    std::string hiragana100;  // 100 characters of 3 bytes each
    for (int i = 0; i < 100; ++i)
        hiragana100 += "\u3042";
    // Under the limit rows, 150 b's, the separator and 50 c's make 200 counted bytes. A two-byte
    // letter after 199 a's would make 201, so it is dropped whole.
    return {
        {"space dropped", "docs/read me.txt", "docs/readme.txt", false, {"docs/"}},
        {"drive and absolute path", "C:\\temp\\x.gif", "x.gif", false, {}},
        {"drive and relative path", "C:temp\\x.gif", "temp/x.gif", false, {"temp/"}},
        {"dot-dot components", "a\\..\\..\\b", "a/XX/XX/b", false, {"a/", "a/XX/", "a/XX/XX/"}},
        {"leading dot-dot", "../x", "XX/x", false, {"XX/"}},
        {"dot space dot", ". .\\x", "XX/x", false, {"XX/"}},
        {"dropped first component", "?\\b.txt", "b.txt", false, {}},
        {"trailing dot-dot is numbered", "a\\..", "a/..", true, {"a/"}},
        {"only dropped characters", "???", "", true, {}},
        {"empty", "", "", true, {}},
        {"absolute slash path", "/etc/cron.d/job", "job", false, {}},
        {"absolute backslash path", "\\\\server\\share\\f.doc", "f.doc", false, {}},
        {"drive before forward slashes", "D:/x/../y", "y", false, {}},
        {"any character before the colon", "?:..\\z", "XX/z", false, {"XX/"}},
        {"mixed separators", "a/b\\c", "a/b/c", false, {"a/", "a/b/"}},
        {"climb out",
         "..\\../..\\etc/passwd",
         "XX/XX/XX/etc/passwd",
         false,
         {"XX/", "XX/XX/", "XX/XX/XX/", "XX/XX/XX/etc/"}},
        {"empty components vanish", "a//b", "a/b", false, {"a/"}},
        {"directories lose their leading dots", ".../x/.git/..y/z", "x/git/y/z", false, {"x/", "x/git/", "x/git/y/"}},
        {"hidden file", ".bashrc", ".bashrc", true, {}},
        {"hidden file in a hidden directory", ".git/.config", "git/.config", true, {"git/"}},
        {"control and 8-bit bytes", "\x01\x1b[31mred\x7f\xff\xe9.txt", "31mred.txt", false, {}},
        {"not UTF-8: every byte above 127 goes", "\xc3\xa9t\xe9.txt", "t.txt", false, {}},
        {"overlong slash",
         "a\xc0\xaf"
         "b",
         "ab",
         false,
         {}},
        {"encoded surrogate",
         "a\xed\xa0\x80"
         "b",
         "ab",
         false,
         {}},
        {"only separators", "\\/\\", "", true, {}},
        {"drive only", "C:", "", true, {}},
        {"all safe punctuation", "-_^$~!#%&{}@`'().x", "-_^$~!#%&{}@`'().x", false, {}},
        {"ends in .dsc", "notes.dsc", "notes.dsc", false, {}},
        {"pending description name", "tempdesc.txt", "tempdesc.txt", false, {}},
        {"300 letters", std::string(300, 'a'), std::string(200, 'a'), false, {}},
        {"limit counts over the whole name",
         b150 + "/" + std::string(100, 'c'),
         b150 + "/" + std::string(50, 'c'),
         false,
         {b150 + "/"}},
        {"past the limit the last component is empty", d200 + "/e/f", d200 + "/", true, {d200 + "/"}},
        {"limit counts bytes and never cuts a character", hiragana100, hiragana100.substr(0, 198), false, {}},
        {"a two-byte letter that does not fit", std::string(199, 'a') + "\u00e9", std::string(199, 'a'), false, {}},
        {"letters, marks and digits of any script",
         "\u7ba1\u7406\u0939\u093f\u0928\u094d\u0926\u0940\u0663\u00b2\u216b.doc",
         "\u7ba1\u7406\u0939\u093f\u0928\u094d\u0926\u0940\u0663\u00b2\u216b.doc",
         false,
         {}},
        {"NFC", "e\u0301t\u00e9\u212a.txt", "\u00e9t\u00e9K.txt", false, {}},
        {"bidirectional controls", "invoice\u202egpj.exe\u202c\u2066x\u2069", "invoicegpj.exex", false, {}},
        {"zero-width characters", "a\u200bb\u200c\u200dc\ufeff.txt", "abc.txt", false, {}},
        {"space, symbols, private use, unassigned",
         "\u00a0\u20ac\u2605\U0001F600\ue000\u0378a.pdf",
         "a.pdf",
         false,
         {}},
        {"symbols only", "\u2605\u2605\u2605.pdf", ".pdf", true, {}},
        {"slash and dot look-alikes", "\uff0e\uff0e\uff0fx\u2215y\u2024z", "xyz", false, {}},
    };
}

TEST_F(OutputFileTest, SanitizesNamesAndCreatesTheirDirectories) {
    for (const SanitizeCase& row : sanitizeCases()) {
        SCOPED_TRACE(row.label);
        std::string directory = root + "/" + row.label;
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
        // Each row works in its own directory, so listTree shows only the directories that row's
        // call created.
        ASSERT_EQ(::chdir(directory.c_str()), 0);
        // numbered starts as the opposite of the expected value, proving sanitizeFileName writes
        // it for every row.
        bool numbered = !row.numbered;
        EXPECT_EQ(sanitizeFileName(row.given.c_str(), numbered), row.expected);
        EXPECT_EQ(numbered, row.numbered);
        EXPECT_EQ(listTree("."), row.directories);
    }
    bool numbered = false;
    // A null name gives an empty result and is numbered.
    EXPECT_EQ(sanitizeFileName(nullptr, numbered), "");
    EXPECT_TRUE(numbered);
}

TEST_F(OutputFileTest, NumberedNamesTakePartNBeforeTheirLastComponent) {
    // Only numbered names take the next part number. ".git/config" becomes "git/config" without
    // one, so "x/.profile" takes part3.
    const char* names[][2] = {
        {".bashrc", "part1.bashrc"},
        {"\u2605\u2605\u2605.pdf", "part2.pdf"},
        {".git/config", "git/config"},
        {"x/.profile", "x/part3.profile"},
        {nullptr, "part4"},
    };
    for (auto& name : names) {
        Creation made = create(name[0]);
        ASSERT_NE(made.stream, nullptr) << name[1];
        closeOutputFile(made.stream);
        // Each created file is announced on stdout as the final name, a space and the content type
        // in parentheses.
        EXPECT_EQ(made.out, std::string(name[1]) + " (text/plain)\n");
        EXPECT_EQ(readFile(name[1]), "");
    }
}

TEST_F(OutputFileTest, NothingIsWrittenOutsideTheOutputDirectory) {
    ASSERT_EQ(::mkdir("work", 0700), 0);
    ASSERT_EQ(::chdir("work"), 0);
    std::vector<std::string> names;
    // Every sanitizer input is reused here, plus an absolute path, a drive-prefixed absolute path
    // and a climb out of work.
    for (const SanitizeCase& row : sanitizeCases())
        names.push_back(row.given);
    names.push_back(root + "/escaped.txt");
    names.push_back("C:" + root + "\\escaped2.txt");
    names.push_back("..\\escaped3.txt");
    for (bool overwrite : {false, true}) {
        // overwriteFiles is a global setting read by createOutputFile, and both values are tried
        // for every name.
        overwriteFiles = overwrite;
        for (const std::string& name : names) {
            plantDescription("description");
            Creation made = create(name.c_str(), "application/octet-stream", binaryOutputFlag);
            if (made.stream != nullptr) {
                EXPECT_EQ(closeOutputFile(made.stream), 0);
            }
        }
    }
    for (const std::string& entry : listTree(root))
        EXPECT_EQ(entry.rfind("work/", 0), 0u) << entry;
}

TEST_F(OutputFileTest, LinkedDirectoriesOnThePathAreNeverEntered) {
    ASSERT_EQ(::mkdir("outside", 0700), 0);
    ASSERT_EQ(::mkdir("work", 0700), 0);
    ASSERT_EQ(::chdir("work"), 0);
    // sub and real/deeper are symlinks to ../outside. "sub\\w.bin" reaches sub too, because
    // backslashes become separators.
    ASSERT_EQ(::symlink("../outside", "sub"), 0);
    ASSERT_EQ(::mkdir("real", 0700), 0);
    ASSERT_EQ(::symlink("../outside", "real/deeper"), 0);
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "with -f" : "without -f");
        overwriteFiles = overwrite;
        for (const char* name : {"sub/x.bin", "sub/new/y.bin", "real/deeper/z.bin", "sub\\w.bin"}) {
            SCOPED_TRACE(name);
            plantDescription("description");
            Creation made = create(name, "application/octet-stream", binaryOutputFlag);
            EXPECT_EQ(made.stream, nullptr);
            // Each attempt through a link fails with ELOOP's message, with or without -f, and
            // outside stays empty.
            EXPECT_NE(made.err.find(": Too many levels of symbolic links\n"), std::string::npos) << made.err;
        }
    }
    EXPECT_EQ(listTree(root + "/outside"), std::vector<std::string>{});

    // The description follows its file only into a real directory.
    plantDescription("description");
    Creation made = create("real/file.txt");
    ASSERT_NE(made.stream, nullptr);
    closeOutputFile(made.stream);
    // The description planted beforehand follows real/file.txt to real/file.dsc.
    EXPECT_EQ(readFile("real/file.dsc"), "description");

    // A link planted at the pending description is never taken for one.
    ASSERT_EQ(::symlink("../outside/secret", pendingDescriptionName), 0);
    resetPendingDescription();
    made = create("other.txt");
    ASSERT_NE(made.stream, nullptr);
    closeOutputFile(made.stream);
    struct stat info;
    EXPECT_NE(::lstat("other.dsc", &info), 0);
    EXPECT_EQ(::lstat(pendingDescriptionName, &info), 0);
}

TEST_F(OutputFileTest, ExistingFileIsKeptWithoutOverwrite) {
    writeFile("f.txt", "first");
    Creation made = create("f.txt");
    EXPECT_EQ(made.stream, nullptr);
    // A kept file still gets the announcement line, and lastOutputName and foundSomething are set,
    // though nothing is written.
    EXPECT_EQ(made.err, "f.txt: File exists\n");
    EXPECT_EQ(made.out, "f.txt (text/plain)\n");
    EXPECT_EQ(readFile("f.txt"), "first");
    EXPECT_STREQ(lastOutputName, "f.txt");
    EXPECT_TRUE(foundSomething);
}

TEST_F(OutputFileTest, ExistingFileIsReplacedWithOverwrite) {
    // The old content is longer than the new one, so reading back exactly "second" shows the file
    // was truncated.
    writeFile("f.txt", "first and longer");
    overwriteFiles = true;
    Creation made = create("f.txt");
    ASSERT_NE(made.stream, nullptr);
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.out, "f.txt (text/plain)\n");
    std::fputs("second", made.stream);
    EXPECT_EQ(closeOutputFile(made.stream), 0);
    EXPECT_EQ(readFile("f.txt"), "second");
}

// -u over files larger than one comparison block: a body equal to a file of its
// family is found there, one that differs only in its last byte, or only in its
// length, gets the next free number.
TEST_F(OutputFileTest, UniqueNamesCompareWholeFiles) {
    // The rows trace -u numbering. big reuses big.bin, lastDiffers takes big-1.bin, big + "x"
    // takes big-2.bin, the repeats find their earlier files, and "" takes big-3.bin.
    std::string big(150000, 'x');
    std::string lastDiffers = big.substr(0, big.size() - 1) + "y";
    writeFile("big.bin", big);
    uniqueNames = true;
    struct Row {
        std::string body;
        const char* expected;
    };
    const Row rows[] = {
        {big, "big.bin"},           {lastDiffers, "big-1.bin"}, {big + "x", "big-2.bin"},
        {lastDiffers, "big-1.bin"}, {big, "big.bin"},           {"", "big-3.bin"},
    };
    for (const Row& row : rows) {
        Creation made = create("big.bin", "application/octet-stream", binaryOutputFlag);
        ASSERT_NE(made.stream, nullptr);
        std::fwrite(row.body.data(), 1, row.body.size(), made.stream);
        testing::internal::CaptureStdout();
        EXPECT_EQ(closeOutputFile(made.stream), 0);
        // The announcement may come from createOutputFile or from closeOutputFile, so both
        // captures are joined before comparing.
        std::string line = made.out + testing::internal::GetCapturedStdout();
        EXPECT_EQ(line, std::string(row.expected) + " (application/octet-stream)\n");
        EXPECT_STREQ(lastOutputName, row.expected);
        EXPECT_EQ(readFile(row.expected), row.body);
    }
    // Exactly four files remain: a body equal to an existing file left no second copy.
    EXPECT_EQ(listTree("."), (std::vector<std::string>{"big-1.bin", "big-2.bin", "big-3.bin", "big.bin"}));
    // uniqueNames is global and is switched off so later tests run without -u.
    uniqueNames = false;
}

struct RefusalCase {
    const char* label;
    // prepare builds the obstacle inside the case's own directory before createOutputFile runs.
    void (*prepare)();
    const char* name;
    bool overwrite;
    const char* err;
};

// Prepares a name that must never be written through: links, a FIFO, directories.
void makeDanglingLink() { ASSERT_EQ(::symlink("target", "link"), 0); }
void makeLinkToFile() {
    writeFile("victim", "keep");
    ASSERT_EQ(::symlink("victim", "link"), 0);
}
void makeFifo() { ASSERT_EQ(::mkfifo("pipe", 0600), 0); }
void makeDirectory() { ASSERT_EQ(::mkdir("dir", 0700), 0); }
void makeFile() { writeFile("f.txt", "keep"); }
void makePendingDescription() { plantDescription("desc"); }

// A numbered form keeps to the limit of 200 name bytes (separators aside): its stem
// is cut, never in the middle of a character, and the number and extension stay.
TEST_F(OutputFileTest, NumberedFormsKeepTheNameLimit) {
    uniqueNames = true;
    // 65 hiragana characters are 195 bytes. With ".txt" that makes 199, and adding "-1" needs the
    // stem at 194 bytes or fewer, so whole characters give 192.
    std::string hiragana65;  // 195 bytes
    for (int i = 0; i < 65; ++i)
        hiragana65 += "\u3042";
    const struct {
        const char* label;
        std::string name;
        // Each numbered form is 200 bytes long. 196 a's plus ".txt" become 194 a's, "-1" and
        // ".txt", and "d/" counts only the "d". In the last row the stem "x" goes entirely and the
        // extension loses one 'e'.
        std::string numbered;
    } cases[] = {
        {"ASCII stem", std::string(196, 'a') + ".txt", std::string(194, 'a') + "-1.txt"},
        {"in a directory", "d/" + std::string(195, 'b') + ".txt", "d/" + std::string(193, 'b') + "-1.txt"},
        {"three-byte characters", hiragana65 + ".txt", hiragana65.substr(0, 192) + "-1.txt"},
        {"a stem too short to cut", "x." + std::string(198, 'e'), "-1." + std::string(197, 'e')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        std::string names[2];
        for (int copy = 0; copy < 2; ++copy) {
            // Two copies with different contents are written, so -u has to give the second one a
            // numbered name.
            Creation made = create(row.name.c_str());
            ASSERT_NE(made.stream, nullptr);
            std::fputs(copy == 0 ? "first" : "second", made.stream);
            EXPECT_EQ(closeOutputFile(made.stream), 0);
            names[copy] = lastOutputName;
        }
        EXPECT_EQ(names[1], row.numbered);
        EXPECT_EQ(readFile(row.numbered), "second");
    }
}

TEST_F(OutputFileTest, RefusesNamesThatAreNotNewOrRegularFiles) {
    // Without -f every existing name is refused as existing. With -f, links fail with ELOOP, the
    // FIFO with EPERM and the directory with EISDIR. The pending description name is refused with
    // EPERM even when absent.
    const RefusalCase cases[] = {
        {"dangling link", makeDanglingLink, "link", false, "link: File exists\n"},
        {"dangling link, -f", makeDanglingLink, "link", true, "link: Too many levels of symbolic links\n"},
        {"link to a file", makeLinkToFile, "link", false, "link: File exists\n"},
        {"link to a file, -f", makeLinkToFile, "link", true, "link: Too many levels of symbolic links\n"},
        {"fifo", makeFifo, "pipe", false, "pipe: File exists\n"},
        {"fifo, -f", makeFifo, "pipe", true, "pipe: Operation not permitted\n"},
        {"directory", makeDirectory, "dir", false, "dir: File exists\n"},
        {"directory, -f", makeDirectory, "dir", true, "dir: Is a directory\n"},
        {"file as a directory", makeFile, "f.txt/x", false, "f.txt/x: Not a directory\n"},
        {"pending description", makePendingDescription, "tempdesc.txt", false,
         "tempdesc.txt: Operation not permitted\n"},
        {"pending description, -f", makePendingDescription, "tempdesc.txt", true,
         "tempdesc.txt: Operation not permitted\n"},
        {"absent pending description", [] {}, "tempdesc.txt", false, "tempdesc.txt: Operation not permitted\n"},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::string directory = root + "/" + row.label;
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
        ASSERT_EQ(::chdir(directory.c_str()), 0);
        row.prepare();
        std::vector<std::string> before = listTree(".");
        overwriteFiles = row.overwrite;
        Creation made = create(row.name, "image/gif", binaryOutputFlag);
        EXPECT_EQ(made.stream, nullptr);
        EXPECT_EQ(made.err, row.err);
        // The announcement line is printed even though the file is refused.
        EXPECT_EQ(made.out, std::string(row.name) + " (image/gif)\n");
        if (std::strstr(row.name, "tempdesc") != nullptr) {
            // The pending description goes with the body that was not written.
            EXPECT_EQ(readFile(pendingDescriptionName), "<missing>");
            // Both the pending description and tempdesc.dsc read as "<missing>" afterwards.
            EXPECT_EQ(readFile("tempdesc.dsc"), "<missing>");
        } else {
            EXPECT_EQ(listTree("."), before);
            // Rows without a victim file also read "<missing>", which is non-empty, so this check
            // bites only where makeLinkToFile ran.
            EXPECT_NE(readFile("victim"), "");
        }
    }
}

TEST_F(OutputFileTest, PendingDescriptionMovesToTheDescriptionName) {
    // Over 250 characters once sanitised: the separators are never cut.
    std::string longPath = std::string(100, 'l') + std::string(160, '/') + std::string(50, 'm');
    std::string longName = longPath + ".jpg";
    std::string longDescription = longPath + ".dsc";
    struct {
        const char* given;
        const char* descriptionName;
    } cases[] = {
        {"docs/photo.tar.gz", "docs/photo.tar.dsc"},
        {"README", "README.dsc"},
        {".profile", "part1.dsc"},
        {"a.b\\c", "a.b/c.dsc"},
        {nullptr, "part1.dsc"},
        {longName.c_str(), longDescription.c_str()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.descriptionName);
        // The planted text is the expected name itself, so reading it back shows the right
        // description arrived there.
        plantDescription(row.descriptionName);
        Creation made = create(row.given);
        ASSERT_NE(made.stream, nullptr);
        EXPECT_EQ(closeOutputFile(made.stream), 0);
        EXPECT_EQ(readFile(row.descriptionName), row.descriptionName);
        EXPECT_EQ(readFile(pendingDescriptionName), "<missing>");
    }
}

TEST_F(OutputFileTest, DescriptionMoveNeverReplacesAFile) {
    writeFile("x.dsc", "old");
    ASSERT_EQ(::symlink("nowhere", "y.dsc"), 0);
    // x.dsc already exists, y.dsc is a dangling link, and notes.dsc is itself the body's name. In
    // each case the description stays at the pending name.
    for (const char* name : {"x.gif", "y.gif", "notes.dsc"}) {
        SCOPED_TRACE(name);
        plantDescription("new");
        Creation made = create(name);
        ASSERT_NE(made.stream, nullptr);
        EXPECT_EQ(closeOutputFile(made.stream), 0);
        EXPECT_EQ(readFile(pendingDescriptionName), "new");
    }
    EXPECT_EQ(readFile("x.dsc"), "old");
    EXPECT_EQ(readFile("notes.dsc"), "");
    // "nowhere" stays absent, so the dangling link was not written through.
    EXPECT_EQ(readFile("nowhere"), "<missing>");
}

TEST_F(OutputFileTest, EmptyNamesAreNumberedAcrossCalls) {
    writeFile("part4", "taken");
    std::string out;
    // All five names sanitise to empty. The fourth is announced as part4 and refused because part4
    // exists, yet its number is used up, so the fifth gets part5.
    for (const char* name : {static_cast<const char*>(nullptr), "", "\x01?*", "///", "C:"}) {
        Creation made = create(name, "application/octet-stream");
        if (made.stream != nullptr)
            closeOutputFile(made.stream);
        out += made.out;
    }
    EXPECT_EQ(out,
              "part1 (application/octet-stream)\npart2 (application/octet-stream)\n"
              "part3 (application/octet-stream)\npart4 (application/octet-stream)\n"
              "part5 (application/octet-stream)\n");
    EXPECT_EQ(unnamedFileCount, 5);
    EXPECT_EQ(readFile("part4"), "taken");
    EXPECT_EQ(readFile("part5"), "");
}

TEST_F(OutputFileTest, OutputLineShowsControlBytesAsQuestionMarks) {
    // ESC, BEL, CR, LF and DEL in the content type each print as '?', while "]0;x" passes through.
    Creation made = create("t.txt", "text/plain\x1b]0;x\x07\r\n\x7f");
    ASSERT_NE(made.stream, nullptr);
    closeOutputFile(made.stream);
    EXPECT_EQ(made.out,
              "t.txt (text/plain?]0;x???"
              "?)\n");
}

TEST_F(OutputFileTest, OutputLineIsPrintedInQuietMode) {
    // quietMode does not suppress the announcement line.
    quietMode = true;
    Creation made = create("q.txt");
    ASSERT_NE(made.stream, nullptr);
    closeOutputFile(made.stream);
    EXPECT_EQ(made.out, "q.txt (text/plain)\n");
}

TEST_F(OutputFileTest, BytesAreStoredUnchangedWithMode0600) {
    std::string payload;
    for (int i = 0; i < 300 * 1024; ++i)
        payload += "a\r\n\0\xff"[i % 5];
    for (int flags : {0, binaryOutputFlag}) {
        SCOPED_TRACE(flags);
        std::string name = "bytes" + std::to_string(flags);
        Creation made = create(name.c_str(), "application/octet-stream", flags);
        ASSERT_NE(made.stream, nullptr);
        ASSERT_EQ(std::fwrite(payload.data(), 1, payload.size(), made.stream), payload.size());
        EXPECT_EQ(closeOutputFile(made.stream), 0);
        EXPECT_EQ(readFile(name), payload);
        struct stat info;
        ASSERT_EQ(::stat(name.c_str(), &info), 0);
        // The mode bits are checked for exactly 0600 for both the text and the binary flag.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
}

TEST_F(OutputFileTest, DigestMismatchNamesTheLastFile) {
    // The name is 150 + 60 + 4 bytes without the separator. lastOutputName is cut at 200 bytes, so
    // the report shows 150 n's and 50 o's without ".bin".
    std::string name = std::string(150, 'n') + "/" + std::string(60, 'o') + ".bin";
    Creation made = create(name.c_str(), "application/octet-stream", binaryOutputFlag);
    ASSERT_NE(made.stream, nullptr);
    testing::internal::CaptureStderr();
    reportDigestMismatch(lastOutputName);
    std::string err = testing::internal::GetCapturedStderr();
    closeOutputFile(made.stream);
    EXPECT_EQ(
        err, "vexfold: warning: " + std::string(150, 'n') + "/" + std::string(50, 'o') + " was corrupted in transit\n");
}

TEST_F(OutputFileTest, ReportFileErrorUsesThePerrorForm) {
    struct {
        const char* path;
        int error;
        const char* expected;
    } cases[] = {
        {"some/file", ENOENT, "some/file: No such file or directory\n"},
        {"", EACCES, "Permission denied\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.expected);
        testing::internal::CaptureStderr();
        errno = row.error;
        reportFileError(row.path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected);
    }
}

// A write that fails (here at the file size limit: EFBIG) is reported under the
// file's name when the file is closed, whether it failed while the data streamed
// out or only in the final flush; nothing gets the name, and an older file there
// (-f) stays as it was.
TEST_F(OutputFileTest, AFailedWriteIsReportedAtTheClose) {
    const struct {
        std::size_t written;
        rlim_t limit;
    } cases[] = {{300000, 100000}, {150, 100}};  // the limit leaves room for the message
    for (bool force : {false, true}) {
        overwriteFiles = force;
        for (const auto& row : cases) {
            SCOPED_TRACE(row.written);
            ::unlink("big.bin");
            if (force)
                writeFile("big.bin", "older");
            Creation made = create("big.bin", "application/octet-stream", binaryOutputFlag);
            ASSERT_NE(made.stream, nullptr);
            std::string bytes(row.written, 'x');
            std::string err;
            {
                // The limit applies only within this block, and stderr is captured inside it so
                // only closeOutputFile's report is seen.
                FileSizeLimit limit(row.limit);
                std::fwrite(bytes.data(), 1, bytes.size(), made.stream);
                testing::internal::CaptureStderr();
                EXPECT_NE(closeOutputFile(made.stream), 0);
                err = testing::internal::GetCapturedStderr();
            }
            EXPECT_EQ(err, "big.bin: File too large\n");
            EXPECT_EQ(readFile("big.bin"), force ? "older" : "<missing>");
            // Afterwards the tree holds only the older big.bin with -f, or nothing without it, so
            // no partly written file survives.
            EXPECT_EQ(listTree("."), force ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{});
        }
    }
}

TEST_F(OutputFileTest, OpenTextForWritingTruncatesAndNeverFollowsLinks) {
    writeFile("text", "old and long");
    std::FILE* out = openTextForWriting("text");
    ASSERT_NE(out, nullptr);
    std::fputs("new\n", out);
    EXPECT_EQ(std::fclose(out), 0);
    // A shorter write over a longer file reads back exactly, so the file is truncated on open.
    EXPECT_EQ(readFile("text"), "new\n");

    out = openTextForWriting("fresh");
    ASSERT_NE(out, nullptr);
    std::fclose(out);
    struct stat info;
    ASSERT_EQ(::stat("fresh", &info), 0);
    // A newly created file gets exactly mode 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    writeFile("victim", "keep");
    ASSERT_EQ(::symlink("victim", "link"), 0);
    errno = 0;
    EXPECT_EQ(openTextForWriting("link"), nullptr);
    // A symlink at the name is refused with ELOOP, and its target keeps its content.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readFile("victim"), "keep");

    // A FIFO at the name is refused at once instead of waiting for a reader.
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    errno = 0;
    EXPECT_EQ(openTextForWriting("fifo"), nullptr);
    EXPECT_EQ(errno, EPERM);
}

}  // namespace
}  // namespace vexfold
