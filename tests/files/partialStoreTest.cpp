// partialStoreTest - store directories, their safety checks, and count files
#include "files/partialStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/report.h"
#include "support/scratchDirectory.h"

namespace vexfold {
namespace {

// Scratch directory with TMP pointing at "<scratch>/store" (restored afterwards).
class PartialStoreTest : public ScratchDirectoryTest {
protected:
    // Saves TMP before overwriting it so that TearDown can put it back. It also makes the store
    // 0700 under the scratch root, because the lookups below refuse a "parts" that others can
    // write. If the ASSERT on mkdir fails, the test stops before TMP is changed.
    void SetUp() override {
        ScratchDirectoryTest::SetUp();
        // TMP is copied only when it is set. An unset TMP leaves savedTmp empty, so TearDown
        // unsets it rather than setting it to "". The difference matters: EmptyTmpMeansTheRoot
        // shows that an empty TMP selects the filesystem root.
        if (const char* tmp = std::getenv("TMP"); tmp != nullptr)
            savedTmp = tmp;
        store = root + "/store";
        ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
        ::setenv("TMP", store.c_str(), 1);
    }

    // TMP is restored before the scratch base tears down. Rows that point TMP at their own stores
    // therefore leave no trace for later tests.
    void TearDown() override {
        if (savedTmp)
            ::setenv("TMP", savedTmp->c_str(), 1);
        else
            ::unsetenv("TMP");
        ScratchDirectoryTest::TearDown();
    }

    // Empty when TMP was unset at SetUp; otherwise it holds the value to restore.
    std::optional<std::string> savedTmp;
    std::string store;
};

// The result of one partialDirectoryFor call ("<null>" for none) and its report.
struct Lookup {
    // The directory with its trailing '/', or "<null>" when partialDirectoryFor returned null.
    std::string path;
    // Everything written to stderr during the call; empty when nothing was reported.
    std::string err;
};

StoreKey message(const std::string& id) { return {StoreKind::message, id}; }
// A size of -1 stands for no size. The record header writes a dash in its place, as in "file -
// a.b@h", while a real size such as 12 appears as "file 12 …".
StoreKey splitFile(const std::string& name, std::int64_t size = -1) { return {StoreKind::file, name, size}; }

// Calls partialDirectoryFor and captures what it reports.
Lookup lookUp(const StoreKey& key) {
    // Capture starts before the call so that any report printed inside partialDirectoryFor is
    // caught. The returned pointer is copied into a std::string before this function returns.
    testing::internal::CaptureStderr();
    const char* path = partialDirectoryFor(key);
    std::string err = testing::internal::GetCapturedStderr();
    return {path != nullptr ? path : "<null>", err};
}

// Mode bits of a path, or -1 when it does not exist.
int modeOf(const std::string& path) {
    struct stat info;
    // lstat is used so that a symbolic link yields its own mode, not its target's. The mask 07777
    // keeps the permission, setuid, setgid and sticky bits and drops the file type, so a directory
    // made with 0700 compares equal to 0700.
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST_F(PartialStoreTest, BaseComesFromTmp) {
    // The length works out to root.size() + 1 + (200 - root.size() - 1) = 200 characters for any
    // root. For example, root "/tmp/s" takes 193 't's. The 250-character row then expects its base
    // to be TMP cut to its first 200 characters, which is this directory, so it must exist.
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
    // printf 'vexfold store 2\nmessage - abc.123(x)\n' | sha256sum
    const std::string name = "abc123(x).5a7b8aeedafb6f88237214505892837c";
    // Each row points TMP at a different base. Both "parts" and the key's directory must come out
    // with mode 0700 and without any report.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        ::setenv("TMP", row.tmp.c_str(), 1);
        Lookup found = lookUp(message("abc.123(x)"));
        // The trailing-separator row shows that a final '/' on TMP is dropped, giving the same
        // base. The returned path ends in '/', so callers append file names to it directly.
        EXPECT_EQ(found.path, row.base + "/parts/" + name + "/");
        EXPECT_EQ(found.err, "");
        EXPECT_EQ(modeOf(row.base + "/parts"), 0700);
        EXPECT_EQ(modeOf(row.base + "/parts/" + name), 0700);
    }
}

TEST_F(PartialStoreTest, EmptyTmpMeansTheRoot) {
    // The test must create "/parts" at the filesystem root, which only root can do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to create /parts";
    ::setenv("TMP", "", 1);
    // Records whether "/parts" was already there, so that cleanup removes only what this test
    // made.
    bool partsExisted = modeOf("/parts") != -1;
    // The process id keeps the key distinct between concurrent runs that share "/parts".
    StoreKey key = message("vexfoldFilesTest" + std::to_string(::getpid()));
    Lookup found = lookUp(key);
    EXPECT_EQ(found.path, "/parts/" + storeDirectoryName(key) + "/");
    EXPECT_EQ(found.err, "");
    // rmdir succeeds only on an empty directory. This checks that the lookup created the directory
    // and left nothing in it.
    EXPECT_EQ(::rmdir(("/parts/" + storeDirectoryName(key)).c_str()), 0);
    if (!partsExisted)
        ::rmdir("/parts");
}

// Each key's directory: a readable prefix of its safe characters less '.', at most
// 40, then '.' and the first 32 hex digits of the SHA-256 of the record's header
// (from sha256sum), so that keys that differ anywhere differ in name.
TEST_F(PartialStoreTest, EveryKeyHasADirectoryOfItsOwn) {
    struct {
        const char* label;
        StoreKey key;
        std::string name;
    } cases[] = {
        {"dotted id", message("a.b@h"), "ab@h.dd96e3f4be4765236bc38b41fee20f26"},
        {"the same without its dot", message("ab@h"), "ab@h.e1c0d9277d5d4fb15193e4c3badbd217"},
        {"a slash", message("a/b@h"), "ab@h.b57f5b0b0763e8ea5d2343850770881d"},
        {"a file of the id's name", splitFile("ab@h"), "ab@h.c0a23e003d9aefceb2eeff8e075a4c28"},
        {"yEnc with its size", splitFile("col.bin", 300), "colbin.4254136cde1b820e8762d37db64160b8"},
        {"without a size", splitFile("col.bin"), "colbin.08d59d30704c1b930a41c4dcd1ef13d6"},
        {"another dot", splitFile("c.ol.bin"), "colbin.2f6feb2c251f6dd5d7ed4a71e18de080"},
        {"Cyrillic", splitFile("фото.jpg"), "jpg.4bcc190cb1a3d34b8a8420368863bd12"},
        {"Chinese", splitFile("图片.jpg"), "jpg.b5e113f3468695730398ef9d1dae49ef"},
    };
    // Each row is checked twice: the name computed alone, and that the lookup under the store uses
    // exactly that name. The slash row and the plain row share the prefix "ab@h" with the dotted
    // row, and only the hash part tells them apart. The Cyrillic and Chinese rows lose every
    // non-ASCII character, which leaves "jpg".
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(storeDirectoryName(row.key), row.name);
        Lookup found = lookUp(row.key);
        EXPECT_EQ(found.path, store + "/parts/" + row.name + "/");
        EXPECT_EQ(found.err, "");
    }
    // An empty file name has no prefix characters, so the kind word stands in for it. The right
    // side is the same name with its first five characters replaced by "file.", so only that
    // "file." start is compared.
    EXPECT_EQ(storeDirectoryName(splitFile("")), "file." + storeDirectoryName(splitFile("")).substr(5));
    // "..." keeps nothing once its dots are removed, so the prefix falls back to "message".
    EXPECT_EQ(storeDirectoryName(message("...")).substr(0, 8), "message.");
    std::string name = storeDirectoryName(splitFile(std::string(1 << 20, 'k')));
    // A one-mebibyte name still gives a prefix capped at 40 characters, plus '.', plus 32 hex
    // digits, for 73 in all.
    EXPECT_EQ(name.size(), 40 + 1 + 32u);
}

TEST_F(PartialStoreTest, TheRecordHoldsTheWholeKeyAndWherePiecesCameFrom) {
    // The text holds a newline, a '%', a DEL byte and a space. The header written below escapes
    // the first three as %0a, %25 and %7f and keeps the space as it stands.
    StoreKey key = splitFile("a\nb%c\x7f d.bin", 12);
    // The input name and the byte offset given here are what recordPieceOrigin writes into the
    // origin line.
    setReportInput("in put.eml");
    beginReportedMessage(4096);
    std::string directory;
    {
        // The hold is released when this block ends, before the record is read below.
        StoreHold hold;
        ASSERT_TRUE(holdStoreDirectory(key, hold));
        directory = hold.directory;
        writeFile(directory + "1", "piece\n");
        recordPieceOrigin(hold, 1);
    }
    // Clears the report input so that later tests record no input name.
    setReportInput(nullptr);
    std::string record = readFile(directory + "RECORD");
    std::string header = "vexfold store 2\nfile 12 a%0ab%25c%7f d.bin\n";
    ASSERT_EQ(record.substr(0, header.size()), header);
    // getcwd with a null buffer allocates the result, which is freed after use. The relative input
    // "in put.eml" is expected in the record as an absolute path built from it.
    char* cwd = ::getcwd(nullptr, 0);
    std::string line = record.substr(header.size());
    // "<piece> <run time> <offset> <input>"
    std::size_t time = line.find(' ') + 1;
    std::size_t offset = line.find(' ', time) + 1;
    EXPECT_EQ(line.substr(0, time), "1 ");
    // The run time must lie within 600 seconds of now.
    EXPECT_NEAR(std::stoll(line.substr(time)), static_cast<long long>(std::time(nullptr)), 600);
    EXPECT_EQ(line.substr(offset), "4096 " + std::string(cwd) + "/in put.eml\n");
    std::free(cwd);

    int descriptor = ::open((directory + "RECORD").c_str(), O_RDONLY);
    StoreKey read;
    int version = 0;
    // Reads the header back from an open descriptor. The escaped text must decode to the original
    // bytes, and the size and kind must be kept.
    EXPECT_EQ(readRecordHeader(descriptor, read, version), RecordState::valid);
    ::close(descriptor);
    EXPECT_EQ(read.text, key.text);
    EXPECT_EQ(read.size, 12);
    EXPECT_EQ(read.kind, StoreKind::file);
}

// A record that is not this key's refuses every piece, and stays as it is.
TEST_F(PartialStoreTest, ARecordOfAnotherKeyOrVersionIsNeverMisread) {
    struct {
        const char* label;
        std::string record;
        std::string reason;
    } cases[] = {
        {"another key", "vexfold store 2\nmessage - other@h\n", "has a record of another key"},
        {"another kind", "vexfold store 2\nfile - a.b@h\n", "has a record of another key"},
        {"a later version", "vexfold store 3\nwhatever it holds\n", "has a record of store format version 3, not 2"},
        {"a foreign file", "<html>\n", "has a damaged record"},
        {"a key line cut short", "vexfold store 2\nmessage - x", "has a damaged record"},
    };
    StoreKey key = message("a.b@h");
    std::string directory = store + "/parts/" + storeDirectoryName(key);
    // Each row writes its record over the same directory. The mkdir results are ignored because
    // the directories remain from earlier rows. The "another kind" row shows that the kind is part
    // of the key. The "cut short" row is damaged because "message - x" is not the start of this
    // key's header.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        ::mkdir((store + "/parts").c_str(), 0700);
        ::mkdir(directory.c_str(), 0700);
        writeFile(directory + "/RECORD", row.record);
        writeFile(directory + "/1", "piece\n");
        StoreHold hold;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(holdStoreDirectory(key, hold));
        // The refusal is printed as "store <directory> <reason>" followed by a single newline.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "store " + directory + " " + row.reason + "\n");
        // A refused hold rewrites neither the record nor the piece.
        EXPECT_EQ(readFile(directory + "/RECORD"), row.record);
        EXPECT_EQ(readFile(directory + "/1"), "piece\n");
    }
}

// A key as long as a record header may be is recorded whole, held again and kept
// apart from a key that differs in its last byte only.
TEST_F(PartialStoreTest, AKeyOfAMebibyteIsRecordedWholeAndHeldAgain) {
    std::string text(1 << 20, 'k');
    StoreKey key = message(text + "@h");
    std::string directory;
    // The second hold must read the mebibyte record written by the first and take it as its own,
    // so both origin lines end up in one record.
    for (int piece = 1; piece <= 2; ++piece) {
        StoreHold hold;
        ASSERT_TRUE(holdStoreDirectory(key, hold));
        directory = hold.directory;
        writeFile(directory + std::to_string(piece), "piece\n");
        recordPieceOrigin(hold, piece);
    }
    std::string record = readFile(directory + "RECORD");
    std::string header = "vexfold store 2\nmessage - " + text + "@h\n";
    ASSERT_EQ(record.substr(0, header.size()), header);
    // Counts the newlines after the header: one origin line for each of the two pieces.
    EXPECT_EQ(std::count(record.begin() + static_cast<long>(header.size()), record.end(), '\n'), 2)
        << "an origin line for each piece";
    StoreHold other;
    // This key's 40-character prefix is identical to the first key's, so only the hash part can
    // separate them. The first directory's piece must stay untouched.
    ASSERT_TRUE(holdStoreDirectory(message(text + "@i"), other));
    EXPECT_NE(other.directory, directory);
    EXPECT_EQ(readFile(directory + "1"), "piece\n");
}

TEST_F(PartialStoreTest, AHeaderCutShortByAKilledRunIsWrittenAgain) {
    StoreKey key = message("a.b@h");
    std::string directory = store + "/parts/" + storeDirectoryName(key);
    // Each start is an empty record or a prefix of this key's own header. In contrast to the "cut
    // short" row above, a prefix like this is taken for an interrupted write and is replaced by
    // the full header.
    for (const char* start : {"", "vexfold st", "vexfold store 2\nmessage - a."}) {
        SCOPED_TRACE(start);
        ::mkdir((store + "/parts").c_str(), 0700);
        ::mkdir(directory.c_str(), 0700);
        writeFile(directory + "/RECORD", start);
        writeFile(directory + "/1", "piece\n");
        StoreHold hold;
        ASSERT_TRUE(holdStoreDirectory(key, hold));
        EXPECT_EQ(readFile(directory + "/RECORD"), "vexfold store 2\nmessage - a.b@h\n");
    }
}

// Pieces version 1.5 left under the filtered name move to the key's directory.
TEST_F(PartialStoreTest, ADirectoryOfVersion15IsTakenOver) {
    // "picturejpg" is the key's text with its '.' removed and no hash part, as names had under
    // version 1.5.
    std::string old = store + "/parts/picturejpg";
    ASSERT_EQ(::mkdir((store + "/parts").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(old.c_str(), 0700), 0);
    writeFile(old + "/1", "one\n");
    writeFile(old + "/0", "about\n");
    StoreKey key = splitFile("picture.jpg");
    StoreHold hold;
    ASSERT_TRUE(holdStoreDirectory(key, hold));
    EXPECT_EQ(modeOf(old), -1);
    EXPECT_EQ(readFile(hold.directory + "1"), "one\n");
    EXPECT_EQ(readFile(hold.directory + "0"), "about\n");
    // After the takeover, "parts" holds exactly the new directory with both moved pieces and a
    // fresh record. The old directory is gone.
    EXPECT_EQ(listTree(store + "/parts"),
              (std::vector<std::string>{storeDirectoryName(key) + "/", storeDirectoryName(key) + "/0",
                                        storeDirectoryName(key) + "/1", storeDirectoryName(key) + "/RECORD"}));
}

// prepare builds the bad state inside a row's store. reported uses "STORE" as a placeholder, which
// expectRefusals replaces with that store's path.
struct RefusalCase {
    const char* label;
    void (*prepare)(const std::string& store);
    std::string reported;  // below the store
};

// Runs each row in a store of its own: the lookup fails with the report of the row and
// creates nothing but "parts" (and that only where nothing stood).
void expectRefusals(const std::string& root, const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Each row gets a directory named by its label, so labels must differ and be usable as
        // file names.
        std::string rowRoot = root + "/" + row.label;
        std::string rowStore = rowRoot + "/store";
        ASSERT_EQ(::mkdir(rowRoot.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(rowStore.c_str(), 0700), 0);
        // "elsewhere" is where the links in some rows point. It must stay empty to show that
        // nothing was written through a link.
        ASSERT_EQ(::mkdir((rowRoot + "/elsewhere").c_str(), 0700), 0);
        ::setenv("TMP", rowStore.c_str(), 1);
        row.prepare(rowStore);
        // Snapshot taken after prepare, so only changes made by the lookup are compared.
        std::vector<std::string> before = listTree(rowStore);
        Lookup found = lookUp(message("abc"));
        EXPECT_EQ(found.path, "<null>");
        std::string expected = row.reported;
        // Only the first "STORE" is replaced.
        expected.replace(expected.find("STORE"), 5, rowStore);
        EXPECT_EQ(found.err, expected + "\n");
        EXPECT_EQ(listTree(rowRoot + "/elsewhere"), std::vector<std::string>{});
        // Only "parts" itself may have been made, and only where nothing stood.
        EXPECT_EQ(listTree(rowStore), before.empty() ? std::vector<std::string>{"parts/"} : before);
        // The store is reported once a run; later pieces are refused silently.
        EXPECT_EQ(lookUp(message("abc")).err, "");
    }
}

const std::string abcName = storeDirectoryName(message("abc"));

TEST_F(PartialStoreTest, RefusesDirectoriesThatAreNotOwnRealDirectories) {
    expectRefusals(root,
                   {
                       {"parts is a link",
                        [](const std::string& s) { ASSERT_EQ(::symlink("../elsewhere", (s + "/parts").c_str()), 0); },
                        "store STORE/parts is a symbolic link"},
                       {"parts is a dangling link",
                        [](const std::string& s) { ASSERT_EQ(::symlink("../nowhere", (s + "/parts").c_str()), 0); },
                        "store STORE/parts is a symbolic link"},
                       {"parts is a file", [](const std::string& s) { writeFile(s + "/parts", ""); },
                        "store STORE/parts is not a directory"},
                       {"parts is writable by others",
                        [](const std::string& s) {
                            ASSERT_EQ(::mkdir((s + "/parts").c_str(), 0700), 0);
                            ASSERT_EQ(::chmod((s + "/parts").c_str(), 0777), 0);
                        },
                        "store STORE/parts is writable by other users"},
                       {"parts is writable by its group",
                        [](const std::string& s) {
                            ASSERT_EQ(::mkdir((s + "/parts").c_str(), 0700), 0);
                            ASSERT_EQ(::chmod((s + "/parts").c_str(), 0770), 0);
                        },
                        "store STORE/parts is writable by other users"},
                   });
    // A collection directory in the way is refused for that piece alone.
    ::setenv("TMP", store.c_str(), 1);
    ASSERT_EQ(::mkdir((store + "/parts").c_str(), 0700), 0);
    // The key's own directory is a link. Unlike the store-wide refusals, this is reported with a
    // bare errno text and no "store" prefix.
    ASSERT_EQ(::symlink("../../elsewhere", (store + "/parts/" + abcName).c_str()), 0);
    Lookup found = lookUp(message("abc"));
    EXPECT_EQ(found.err, store + "/parts/" + abcName + ": Operation not permitted\n");
    ASSERT_EQ(::unlink((store + "/parts/" + abcName).c_str()), 0);
    // A regular file at the key's name is refused the same way. It is reported again on this
    // second lookup, not once per run.
    writeFile(store + "/parts/" + abcName, "");
    EXPECT_EQ(lookUp(message("abc")).err, store + "/parts/" + abcName + ": Operation not permitted\n");
}

TEST_F(PartialStoreTest, AStickyPartsWritableByOthersIsUsed) {
    ASSERT_EQ(::mkdir((store + "/parts").c_str(), 0700), 0);
    // With the sticky bit set, as in 01777, a "parts" that others can write is accepted.
    ASSERT_EQ(::chmod((store + "/parts").c_str(), 01777), 0);
    Lookup found = lookUp(message("abc"));
    EXPECT_EQ(found.path, store + "/parts/" + abcName + "/");
    EXPECT_EQ(found.err, "");
}

// Store directories of another owner are refused.
TEST_F(PartialStoreTest, RefusesDirectoriesOfAnotherOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another owner";
    expectRefusals(root, {
                             {"parts belongs to nobody",
                              [](const std::string& s) {
                                  ASSERT_EQ(::mkdir((s + "/parts").c_str(), 0700), 0);
                                  // The row's "parts" is handed to a uid that differs from root's.
                                  ASSERT_EQ(::chown((s + "/parts").c_str(), 65534, 65534), 0);
                              },
                              "store STORE/parts belongs to another user"},
                         });
    ::setenv("TMP", store.c_str(), 1);
    ASSERT_EQ(::mkdir((store + "/parts").c_str(), 0700), 0);
    // A key directory owned by another user is refused for that key alone, even though its mode is
    // 0777.
    ASSERT_EQ(::mkdir((store + "/parts/" + abcName).c_str(), 0777), 0);
    ASSERT_EQ(::chown((store + "/parts/" + abcName).c_str(), 65534, 65534), 0);
    EXPECT_EQ(lookUp(message("abc")).err, store + "/parts/" + abcName + ": Operation not permitted\n");
}

TEST_F(PartialStoreTest, MissingBaseIsReportedAndNotCreated) {
    std::string missing = root + "/missing";
    ::setenv("TMP", missing.c_str(), 1);
    // The report names "<base>/parts" with the errno text. The missing base itself must not be
    // created.
    Lookup found = lookUp(message("abc"));
    EXPECT_EQ(found.path, "<null>");
    EXPECT_EQ(found.err, "store " + missing + "/parts: No such file or directory\n");
    EXPECT_EQ(modeOf(missing), -1);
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
    // A missing file reads as 0, and so does a symbolic link, which is not followed.
    EXPECT_EQ(readCountFile("missing"), 0);
    ASSERT_EQ(::symlink("CT", "link"), 0);
    EXPECT_EQ(readCountFile("link"), 0);
}

TEST_F(PartialStoreTest, CountFilesAreReplacedWholeWithoutFollowingLinks) {
    writeFile("CT", "123456\n");
    // writeCountFile writes "CT" inside the given directory. The longer old text "123456" must
    // leave no trailing digits, and the file gets mode 0600.
    EXPECT_TRUE(writeCountFile("./", 17));
    EXPECT_EQ(readFile("CT"), "17\n");
    EXPECT_EQ(modeOf("CT"), 0600);

    // A link at the name is replaced by the new file, never written through.
    ASSERT_EQ(::unlink("CT"), 0);
    writeFile("victim", "keep");
    ASSERT_EQ(::symlink("victim", "CT"), 0);
    // Negative counts are written as they are. The link is replaced rather than followed, and no
    // ".tmp-CT" is left behind.
    EXPECT_TRUE(writeCountFile("./", -3));
    EXPECT_EQ(readFile("victim"), "keep");
    EXPECT_EQ(readFile("CT"), "-3\n");
    EXPECT_EQ(modeOf(".tmp-CT"), -1);
}

TEST_F(PartialStoreTest, StoreFilesAppearOnlyWhenCommitted) {
    writeFile("3", "old copy\n");
    StoreFile piece;
    // The new copy is written under a temporary name. The old "3" stays readable, even after a
    // flush, until commit replaces it.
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
    // Discarding removes the temporary file and never creates the final name.
    discardStoreFile(dropped);
    EXPECT_EQ(modeOf("4"), -1);
    EXPECT_EQ(modeOf(".tmp-4"), -1);

    // A temporary name taken by a link is refused, not followed.
    writeFile("victim", "keep");
    ASSERT_EQ(::symlink("victim", ".tmp-5"), 0);
    StoreFile refused;
    errno = 0;
    EXPECT_FALSE(createStoreFile("./", "5", refused));
    // The refusal reports ELOOP, and the link's target is not touched.
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readFile("victim"), "keep");
}

TEST_F(PartialStoreTest, HoldsNestAndTheLastOneRemovesAnEmptyDirectory) {
    std::string directory = store + "/parts/" + abcName + "/";
    {
        StoreHold outer;
        ASSERT_TRUE(holdStoreDirectory(message("abc"), outer));
        EXPECT_EQ(outer.directory, directory);
        // Only the first hold of a key in a run is outermost; nested holds get false.
        EXPECT_TRUE(outer.outermost);
        {
            StoreHold inner;
            ASSERT_TRUE(holdStoreDirectory(message("abc"), inner));
            EXPECT_FALSE(inner.outermost);
        }
        EXPECT_NE(modeOf(directory), -1) << "an inner release keeps the directory";
    }
    // The outermost release removes the directory when only RECORD remains. With a piece present,
    // as in the next lines, the directory is kept.
    EXPECT_EQ(modeOf(directory), -1) << "the outermost release removes it when only its record is left";

    StoreHold kept;
    ASSERT_TRUE(holdStoreDirectory(message("abc"), kept));
    writeFile(directory + "1", "piece\n");
    releaseStoreDirectory(kept);
    EXPECT_NE(modeOf(directory + "1"), -1);
}

TEST_F(PartialStoreTest, ANestedHoldGivesUpOnADirectoryHeldElsewhere) {
    // Another run holds "y" (a lock on another open of it is just that) while this
    // one, holding "x", asks for it: the wait is bounded and then reported.
    StoreHold other;
    ASSERT_TRUE(holdStoreDirectory(message("y"), other));
    std::string y = store + "/parts/" + storeDirectoryName(message("y"));
    writeFile(y + "/1", "piece\n");  // so letting go keeps the directory
    // A second open of the same RECORD. F_OFD_SETLK attaches the lock to this open file
    // description, so it conflicts with holds even within this process.
    int foreign = ::open((y + "/RECORD").c_str(), O_RDWR);
    ASSERT_GE(foreign, 0);
    releaseStoreDirectory(other);
    // Zero-initialising sets l_whence, l_start and l_len to 0, which covers the whole file, and
    // sets l_pid to 0, as OFD locks require.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    ASSERT_EQ(::fcntl(foreign, F_OFD_SETLK, &lock), 0);

    StoreHold outer;
    ASSERT_TRUE(holdStoreDirectory(message("x"), outer));
    StoreHold inner;
    testing::internal::CaptureStderr();
    // Because "x" is already held, this hold is nested. It fails with EDEADLK's text after a
    // bounded wait instead of blocking forever.
    EXPECT_FALSE(holdStoreDirectory(message("y"), inner));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), y + ": Resource deadlock avoided\n");
    ::close(foreign);
}

TEST_F(PartialStoreTest, TheFirstHoldClearsWhatAKilledRunLeftAndReportsItOnce) {
    std::string directory = store + "/parts/" + abcName + "/";
    // A killed run: it held the directory and died with files half written.
    pid_t killed = ::fork();
    ASSERT_NE(killed, -1);
    if (killed == 0) {
        StoreHold hold;
        bool held = holdStoreDirectory(message("abc"), hold);
        writeFile(directory + "1", "piece\n");
        writeFile(directory + ".tmp-2", "half a pie");
        writeFile(directory + ".tmp-CT", "");
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_EQ(status, 0);

    StoreHold next;
    // The next hold deletes the ".tmp-" leftovers and keeps the whole piece. It then hands out the
    // crash evidence exactly once.
    ASSERT_TRUE(holdStoreDirectory(message("abc"), next));
    EXPECT_EQ(modeOf(directory + ".tmp-2"), -1);
    EXPECT_EQ(modeOf(directory + ".tmp-CT"), -1);
    EXPECT_EQ(readFile(directory + "1"), "piece\n");
    EXPECT_TRUE(takeCrashEvidence(next));
    EXPECT_FALSE(takeCrashEvidence(next)) << "the evidence is handed out once";
    releaseStoreDirectory(next);

    // Later holds in the same run find nothing new: this run's own files are whole.
    StoreHold again;
    ASSERT_TRUE(holdStoreDirectory(message("abc"), again));
    EXPECT_FALSE(takeCrashEvidence(again));
}

TEST_F(PartialStoreTest, MarksOfAFinishUnderWayAreEvidenceOfACrash) {
    struct Row {
        const char* name;
        bool file;  // a regular file, or else a symbolic link
        bool evidence;
    };
    // FULL and DONE as regular files count as evidence. A FULL that is a link does not, and
    // neither does a CT file.
    const Row rows[] = {{"FULL", true, true}, {"DONE", true, true}, {"FULL", false, false}, {"CT", true, false}};
    int id = 0;
    for (const Row& row : rows) {
        // Each row uses a fresh key whose directory has no RECORD, and the hold must still accept
        // it.
        StoreKey key = message("m" + std::to_string(id++));
        std::string directory = store + "/parts/" + storeDirectoryName(key) + "/";
        ::mkdir((store + "/parts").c_str(), 0700);
        ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
        if (row.file)
            writeFile(directory + row.name, "");
        else
            ASSERT_EQ(::symlink("elsewhere", (directory + row.name).c_str()), 0);
        StoreHold hold;
        ASSERT_TRUE(holdStoreDirectory(key, hold));
        EXPECT_EQ(takeCrashEvidence(hold), row.evidence) << row.name << (row.file ? "" : " (a link)");
    }
}

TEST_F(PartialStoreTest, StoreFilesAreReadAsTextWithoutFollowingLinks) {
    // The CR LF ending is read back as "\n". The link is neither reported as existing nor opened;
    // opening it fails with ELOOP, and a missing file gives null.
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
