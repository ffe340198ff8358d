// partialStoreTest - store directories, their safety checks, and count files
#include "files/partialStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/scratchDirectory.h"

namespace vexfold {
namespace {

// Scratch directory with TMP pointing at "<scratch>/store" (restored afterwards).
class PartialStoreTest : public ScratchDirectoryTest {
protected:
    void SetUp() override {
        ScratchDirectoryTest::SetUp();
        if (const char* tmp = std::getenv("TMP"); tmp != nullptr)
            savedTmp = tmp;
        store = root + "/store";
        ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
        ::setenv("TMP", store.c_str(), 1);
    }

    void TearDown() override {
        if (savedTmp)
            ::setenv("TMP", savedTmp->c_str(), 1);
        else
            ::unsetenv("TMP");
        ScratchDirectoryTest::TearDown();
    }

    std::optional<std::string> savedTmp;
    std::string store;
};

// The result of one partialDirectoryFor call ("<null>" for none) and its report.
struct Lookup {
    std::string path;
    std::string err;
};

// Calls partialDirectoryFor and captures what it reports.
Lookup lookUp(const char* id) {
    testing::internal::CaptureStderr();
    const char* path = partialDirectoryFor(id);
    std::string err = testing::internal::GetCapturedStderr();
    return {path != nullptr ? path : "<null>", err};
}

// Mode bits of a path, or -1 when it does not exist.
int modeOf(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST_F(PartialStoreTest, BaseComesFromTmp) {
    std::string cut = root + "/" + std::string(200 - root.size() - 1, 't');
    ASSERT_EQ(::mkdir(cut.c_str(), 0700), 0);
    struct {
        const char* label;
        std::string tmp;
        std::string base;
    } cases[] = {
        {"plain", store, store},
        {"trailing separator", store + "/", store},
        {"250 characters", cut + std::string(50, 'u'), cut},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        ::setenv("TMP", row.tmp.c_str(), 1);
        Lookup found = lookUp("abc.123(x)");
        EXPECT_EQ(found.path, row.base + "/parts/abc123(x)/");
        EXPECT_EQ(found.err, "");
        EXPECT_EQ(modeOf(row.base + "/parts"), 0700);
        EXPECT_EQ(modeOf(row.base + "/parts/abc123(x)"), 0700);
    }
}

// Runs lookUp for a fresh id under a fixed base, then removes what it made there.
void expectStoreUnder(const char* tmp, const std::string& base) {
    ::setenv("TMP", tmp, 1);
    std::string id = "vexfoldFilesTest" + std::to_string(::getpid());
    std::string parts = base + "/parts";
    bool partsExisted = modeOf(parts) != -1;
    Lookup found = lookUp(id.c_str());
    EXPECT_EQ(found.path, parts + "/" + id + "/");
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(::rmdir((parts + "/" + id).c_str()), 0);
    if (!partsExisted)
        ::rmdir(parts.c_str());
}

TEST_F(PartialStoreTest, EmptyTmpMeansTheRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to create /parts";
    expectStoreUnder("", "");
}

TEST_F(PartialStoreTest, IdKeepsSafeCharactersWithoutDots) {
    std::string dotted;
    for (int i = 0; i < 250; ++i)
        dotted += "a.";
    struct {
        const char* label;
        std::string id;
        std::string kept;
    } cases[] = {
        {"message id", "<1234.5678@host.example>", "12345678@hostexample"},
        {"safe punctuation", "Az09-_^$~!#%&{}@`'()", "Az09-_^$~!#%&{}@`'()"},
        {"dropped bytes", "p .:/\\\x01\x1b\x7f\xe9*?\"<>|[]+=,;q", "pq"},
        {"250 letters", std::string(250, 'i'), std::string(200, 'i')},
        {"200 kept among dots", dotted, std::string(200, 'a')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        Lookup found = lookUp(row.id.c_str());
        EXPECT_EQ(found.path, store + "/parts/" + row.kept + "/");
        EXPECT_EQ(found.err, "");
    }
}

TEST_F(PartialStoreTest, IdsDifferingInDotsShareOneDirectory) {
    Lookup first = lookUp("x.y.z");
    ASSERT_EQ(first.path, store + "/parts/xyz/");
    writeFile(first.path + "1", "piece");
    for (const char* id : {"xyz", "x..yz.", "x y z"}) {
        SCOPED_TRACE(id);
        Lookup again = lookUp(id);
        EXPECT_EQ(again.path, first.path);
        EXPECT_EQ(again.err, "");
    }
    EXPECT_EQ(readFile(first.path + "1"), "piece");
}

struct RefusalCase {
    const char* label;
    void (*prepare)(const std::string& store);
    const char* id;
    const char* reportedPath;  // below the store
    const char* error;
};

// Runs each row in a store of its own: the lookup fails with the report of the row and
// creates nothing but "parts" (and that only where nothing stood).
void expectRefusals(const std::string& root, const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::string rowRoot = root + "/" + row.label;
        std::string rowStore = rowRoot + "/store";
        ASSERT_EQ(::mkdir(rowRoot.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(rowStore.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((rowRoot + "/elsewhere").c_str(), 0700), 0);
        ::setenv("TMP", rowStore.c_str(), 1);
        row.prepare(rowStore);
        std::vector<std::string> before = listTree(rowStore);
        Lookup found = lookUp(row.id);
        EXPECT_EQ(found.path, "<null>");
        EXPECT_EQ(found.err, rowStore + row.reportedPath + ": " + row.error + "\n");
        EXPECT_EQ(listTree(rowRoot + "/elsewhere"), std::vector<std::string>{});
        // Only "parts" itself may have been made, and only where nothing stood.
        EXPECT_EQ(listTree(rowStore), before.empty() ? std::vector<std::string>{"parts/"} : before);
    }
}

TEST_F(PartialStoreTest, RefusesDirectoriesThatAreNotOwnRealDirectories) {
    expectRefusals(
        root, {
                  {"parts is a link",
                   [](const std::string& s) { ASSERT_EQ(::symlink("../elsewhere", (s + "/parts").c_str()), 0); }, "abc",
                   "/parts", "Operation not permitted"},
                  {"parts is a dangling link",
                   [](const std::string& s) { ASSERT_EQ(::symlink("../nowhere", (s + "/parts").c_str()), 0); }, "abc",
                   "/parts", "Operation not permitted"},
                  {"parts is a file", [](const std::string& s) { writeFile(s + "/parts", ""); }, "abc", "/parts",
                   "Operation not permitted"},
                  {"id directory is a link",
                   [](const std::string& s) {
                       ASSERT_EQ(::mkdir((s + "/parts").c_str(), 0700), 0);
                       ASSERT_EQ(::symlink("../../elsewhere", (s + "/parts/abc").c_str()), 0);
                   },
                   "a.b.c", "/parts/abc", "Operation not permitted"},
                  {"id directory is a file",
                   [](const std::string& s) {
                       ASSERT_EQ(::mkdir((s + "/parts").c_str(), 0700), 0);
                       writeFile(s + "/parts/abc", "");
                   },
                   "abc", "/parts/abc", "Operation not permitted"},
                  {"id keeps no character", [](const std::string&) {}, "...", "/parts/", "Operation not permitted"},
                  {"empty id", [](const std::string&) {}, "", "/parts/", "Operation not permitted"},
              });
}

// Store directories of another owner are refused.
TEST_F(PartialStoreTest, RefusesDirectoriesOfAnotherOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another owner";
    expectRefusals(root, {
                             {"parts belongs to nobody",
                              [](const std::string& s) {
                                  ASSERT_EQ(::mkdir((s + "/parts").c_str(), 0777), 0);
                                  ASSERT_EQ(::chown((s + "/parts").c_str(), 65534, 65534), 0);
                              },
                              "abc", "/parts", "Operation not permitted"},
                             {"id directory belongs to nobody",
                              [](const std::string& s) {
                                  ASSERT_EQ(::mkdir((s + "/parts").c_str(), 0700), 0);
                                  ASSERT_EQ(::mkdir((s + "/parts/abc").c_str(), 0777), 0);
                                  ASSERT_EQ(::chown((s + "/parts/abc").c_str(), 65534, 65534), 0);
                              },
                              "abc", "/parts/abc", "Operation not permitted"},
                         });
}

TEST_F(PartialStoreTest, MissingBaseIsReportedAndNotCreated) {
    std::string missing = root + "/missing";
    ::setenv("TMP", missing.c_str(), 1);
    Lookup found = lookUp("abc");
    EXPECT_EQ(found.path, "<null>");
    EXPECT_EQ(found.err, missing + "/parts/abc: No such file or directory\n");
    EXPECT_EQ(modeOf(missing), -1);
}

TEST_F(PartialStoreTest, RemovingCutsTheSeparatorAndOnlyEmptiesGo) {
    char* path = partialDirectoryFor("full");
    ASSERT_NE(path, nullptr);
    writeFile(std::string(path) + "CT", "2\n");
    EXPECT_EQ(removePartialDirectory(path), -1);
    EXPECT_EQ(std::string(path), store + "/parts/full");
    EXPECT_EQ(readFile(store + "/parts/full/CT"), "2\n");

    path = partialDirectoryFor("done");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(removePartialDirectory(path), 0);
    EXPECT_EQ(std::string(path), store + "/parts/done");
    EXPECT_EQ(modeOf(store + "/parts/done"), -1);
    EXPECT_EQ(modeOf(store + "/parts"), 0700);
}

TEST_F(PartialStoreTest, CountFilesReadTheirFirstLine) {
    struct {
        const char* label;
        std::string content;
        int expected;
    } cases[] = {
        {"plain", "3\n", 3},
        {"white space and sign", " \t+7 \n", 7},
        {"negative", "-4\n", 0},
        {"empty", "", 0},
        {"no digits", "abc\n", 0},
        {"first line only", "12\n34\n", 12},
        {"CR LF", "5\r\n", 5},
        {"saturated", "99999999999\n", INT_MAX},
        {"line cut at 1023", std::string(1023, ' ') + "42\n", 0},
        {"number inside 1023", std::string(1020, ' ') + "42\n", 42},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        writeFile("CT", row.content);
        EXPECT_EQ(readCountFile("CT"), row.expected);
    }
    EXPECT_EQ(readCountFile("missing"), 0);
    ASSERT_EQ(::symlink("CT", "link"), 0);
    EXPECT_EQ(readCountFile("link"), 0);
}

TEST_F(PartialStoreTest, CountFilesAreReplacedWholeWithoutFollowingLinks) {
    writeFile("CT", "123456\n");
    EXPECT_TRUE(writeCountFile("./", 17));
    EXPECT_EQ(readFile("CT"), "17\n");
    EXPECT_EQ(modeOf("CT"), 0600);

    // A link at the name is replaced by the new file, never written through.
    ASSERT_EQ(::unlink("CT"), 0);
    writeFile("victim", "keep");
    ASSERT_EQ(::symlink("victim", "CT"), 0);
    EXPECT_TRUE(writeCountFile("./", -3));
    EXPECT_EQ(readFile("victim"), "keep");
    EXPECT_EQ(readFile("CT"), "-3\n");
    EXPECT_EQ(modeOf(".tmp-CT"), -1);
}

TEST_F(PartialStoreTest, StoreFilesAppearOnlyWhenCommitted) {
    writeFile("3", "old copy\n");
    StoreFile piece;
    ASSERT_TRUE(createStoreFile("./", "3", piece));
    std::fputs("new copy\n", piece.file);
    std::fflush(piece.file);
    EXPECT_EQ(readFile("3"), "old copy\n");
    ASSERT_TRUE(commitStoreFile(piece));
    EXPECT_EQ(readFile("3"), "new copy\n");
    EXPECT_EQ(modeOf(".tmp-3"), -1);

    StoreFile dropped;
    ASSERT_TRUE(createStoreFile("./", "4", dropped));
    std::fputs("half", dropped.file);
    discardStoreFile(dropped);
    EXPECT_EQ(modeOf("4"), -1);
    EXPECT_EQ(modeOf(".tmp-4"), -1);

    // A temporary name taken by a link is refused, not followed.
    writeFile("victim", "keep");
    ASSERT_EQ(::symlink("victim", ".tmp-5"), 0);
    StoreFile refused;
    errno = 0;
    EXPECT_FALSE(createStoreFile("./", "5", refused));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readFile("victim"), "keep");
}

TEST_F(PartialStoreTest, HoldsNestAndTheLastOneRemovesAnEmptyDirectory) {
    std::string directory = store + "/parts/abc/";
    {
        StoreHold outer;
        ASSERT_TRUE(holdStoreDirectory("a.b.c", outer));
        EXPECT_EQ(outer.directory, directory);
        EXPECT_TRUE(outer.outermost);
        {
            StoreHold inner;
            ASSERT_TRUE(holdStoreDirectory("abc", inner));
            EXPECT_FALSE(inner.outermost);
        }
        EXPECT_NE(modeOf(directory), -1) << "an inner release keeps the directory";
    }
    EXPECT_EQ(modeOf(directory), -1) << "the outermost release removes it when empty";

    StoreHold kept;
    ASSERT_TRUE(holdStoreDirectory("abc", kept));
    writeFile(directory + "1", "piece\n");
    releaseStoreDirectory(kept);
    EXPECT_NE(modeOf(directory + "1"), -1);
}

TEST_F(PartialStoreTest, ANestedHoldGivesUpOnADirectoryHeldElsewhere) {
    // Another run holds "y" (a lock on another open of it is just that) while this
    // one, holding "x", asks for it: the wait is bounded and then reported.
    StoreHold other;
    ASSERT_TRUE(holdStoreDirectory("y", other));
    std::string y = store + "/parts/y";
    writeFile(y + "/1", "piece\n");  // so letting go keeps the directory
    int foreign = ::open(y.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(foreign, 0);
    releaseStoreDirectory(other);
    ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);

    StoreHold outer;
    ASSERT_TRUE(holdStoreDirectory("x", outer));
    StoreHold inner;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(holdStoreDirectory("y", inner));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), y + ": Resource deadlock avoided\n");
    ::close(foreign);
}

TEST_F(PartialStoreTest, TheFirstHoldClearsWhatAKilledRunLeftAndReportsItOnce) {
    std::string directory = store + "/parts/abc/";
    // A killed run: it held the directory and died with files half written.
    pid_t killed = ::fork();
    ASSERT_NE(killed, -1);
    if (killed == 0) {
        StoreHold hold;
        bool held = holdStoreDirectory("abc", hold);
        writeFile(directory + "1", "piece\n");
        writeFile(directory + ".tmp-2", "half a pie");
        writeFile(directory + ".tmp-CT", "");
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_EQ(status, 0);

    StoreHold next;
    ASSERT_TRUE(holdStoreDirectory("abc", next));
    EXPECT_EQ(modeOf(directory + ".tmp-2"), -1);
    EXPECT_EQ(modeOf(directory + ".tmp-CT"), -1);
    EXPECT_EQ(readFile(directory + "1"), "piece\n");
    EXPECT_TRUE(takeCrashEvidence(next));
    EXPECT_FALSE(takeCrashEvidence(next)) << "the evidence is handed out once";
    releaseStoreDirectory(next);

    // Later holds in the same run find nothing new: this run's own files are whole.
    StoreHold again;
    ASSERT_TRUE(holdStoreDirectory("abc", again));
    EXPECT_FALSE(takeCrashEvidence(again));
}

TEST_F(PartialStoreTest, MarksOfAFinishUnderWayAreEvidenceOfACrash) {
    struct Row {
        const char* name;
        bool file;  // a regular file, or else a symbolic link
        bool evidence;
    };
    const Row rows[] = {{"FULL", true, true}, {"DONE", true, true}, {"FULL", false, false}, {"CT", true, false}};
    int id = 0;
    for (const Row& row : rows) {
        std::string name = "m" + std::to_string(id++);
        std::string directory = store + "/parts/" + name + "/";
        ::mkdir((store + "/parts").c_str(), 0700);
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
        if (row.file)
            writeFile(directory + row.name, "");
        else
            ASSERT_EQ(::symlink("elsewhere", (directory + row.name).c_str()), 0);
        StoreHold hold;
        ASSERT_TRUE(holdStoreDirectory(name.c_str(), hold));
        EXPECT_EQ(takeCrashEvidence(hold), row.evidence) << row.name << (row.file ? "" : " (a link)");
    }
}

TEST_F(PartialStoreTest, StoreFilesAreReadAsTextWithoutFollowingLinks) {
    writeFile("piece", "line\r\nnext\n");
    writeFile("victim", "secret\n");
    ASSERT_EQ(::symlink("victim", "link"), 0);
    EXPECT_TRUE(storeFileExists("piece"));
    EXPECT_FALSE(storeFileExists("missing"));
    EXPECT_FALSE(storeFileExists("link"));

    InputStream* in = openStoreInput("piece");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(readInputLine(in, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "line\n");
    closeInputStream(in);

    errno = 0;
    EXPECT_EQ(openStoreInput("link"), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(openStoreInput("missing"), nullptr);
}

}  // namespace
}  // namespace vexfold
