// pendingDescriptionTest - the description that waits for the next output file:
// replaced, taken, dropped, left at the end of the run, and kept off the disk
#include "files/pendingDescription.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/outputFile.h"
#include "support/scratchDirectory.h"

namespace vexfold {
namespace {

using PendingDescriptionTest = ScratchDirectoryTest;

// Writes text as the next description, in pieces of at most piece bytes.
void describe(const std::string& text, std::size_t piece = 1000) {
    std::FILE* out = startDescription();
    ASSERT_NE(out, nullptr);
    for (std::size_t at = 0; at < text.size(); at += piece)
        std::fwrite(text.data() + at, 1, std::min(piece, text.size() - at), out);
    endDescription(out);
}

// Creates and closes an output file; what it printed on standard error.
std::string makeFile(const char* name) {
    std::string copy = name;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::FILE* out = createOutputFile(copy.data(), "application/octet-stream", binaryOutputFlag);
    if (out != nullptr)
        closeOutputFile(out);
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

bool exists(const char* name) {
    struct stat info;
    return ::lstat(name, &info) == 0;
}

TEST_F(PendingDescriptionTest, LeftoverFromAnEarlierRunGoesToTheFirstFile) {
    writeFile(pendingDescriptionName, "from before\n");
    resetPendingDescription();  // as at the start of a run
    EXPECT_EQ(makeFile("first.bin"), "");
    EXPECT_EQ(readFile("first.dsc"), "from before\n");
    EXPECT_FALSE(exists(pendingDescriptionName));
    EXPECT_EQ(makeFile("second.bin"), "");
    EXPECT_FALSE(exists("second.dsc"));
}

TEST_F(PendingDescriptionTest, LaterDescriptionReplacesEarlierOnes) {
    writeFile(pendingDescriptionName, "from before\n");
    resetPendingDescription();
    describe("first\n");
    describe("second\n");
    EXPECT_EQ(makeFile("a.bin"), "");
    EXPECT_EQ(readFile("a.dsc"), "second\n");
    EXPECT_FALSE(exists(pendingDescriptionName));
    storeDescription();
    EXPECT_FALSE(exists(pendingDescriptionName)) << "the file took it";
}

TEST_F(PendingDescriptionTest, UntakenDescriptionIsStoredWhenTheRunEnds) {
    describe("nobody took me\n");
    EXPECT_FALSE(exists(pendingDescriptionName)) << "written before the run ends";
    storeDescription();
    EXPECT_EQ(readFile(pendingDescriptionName), "nobody took me\n");
    // The stored one is still pending for a file of the same run.
    EXPECT_EQ(makeFile("late.bin"), "");
    EXPECT_EQ(readFile("late.dsc"), "nobody took me\n");
    EXPECT_FALSE(exists(pendingDescriptionName));
}

// The description piece of a split file leaves the store as it becomes pending:
// it is on disk at once, so a run killed before a file takes it keeps it.
TEST_F(PendingDescriptionTest, DescriptionOnDiskIsThereAtOnce) {
    describe("in memory\n");
    std::FILE* out = startDescriptionOnDisk();
    ASSERT_NE(out, nullptr);
    std::fputs("on disk\n", out);
    endDescription(out);
    EXPECT_EQ(readFile(pendingDescriptionName), "on disk\n");
    EXPECT_EQ(makeFile("h.bin"), "");
    EXPECT_EQ(readFile("h.dsc"), "on disk\n");
    EXPECT_FALSE(exists(pendingDescriptionName));
}

TEST_F(PendingDescriptionTest, ExistingDescriptionNameLeavesItPending) {
    writeFile("x.dsc", "old");
    describe("new\n");
    EXPECT_EQ(makeFile("x.gif"), "");
    EXPECT_EQ(readFile("x.dsc"), "old");
    EXPECT_EQ(makeFile("y.gif"), "");
    EXPECT_EQ(readFile("y.dsc"), "new\n");

    describe("again\n");
    EXPECT_EQ(makeFile("x.png"), "");
    storeDescription();
    EXPECT_EQ(readFile("x.dsc"), "old");
    EXPECT_EQ(readFile(pendingDescriptionName), "again\n");
}

// Sizes around the part held in memory: each reaches the .dsc whole, and one left
// pending reaches "tempdesc.txt" whole.
TEST_F(PendingDescriptionTest, EverySizeArrivesWhole) {
    const std::size_t bound = 64 * 1024;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, bound - 1, bound, bound + 1, 3 * bound + 17}) {
        SCOPED_TRACE(size);
        std::string text;
        for (std::size_t i = 0; i < size; ++i)
            text += i % 61 == 60 ? '\n' : static_cast<char>('a' + i % 26);
        describe(text, 999);
        std::string stem = "f";
        stem += std::to_string(size);
        EXPECT_EQ(makeFile((stem + ".bin").c_str()), "");
        EXPECT_EQ(readFile(stem + ".dsc"), text);
        EXPECT_FALSE(exists(pendingDescriptionName));

        describe(text, 4096);
        storeDescription();
        EXPECT_EQ(readFile(pendingDescriptionName), text);
        dropDescription();
        EXPECT_FALSE(exists(pendingDescriptionName));
    }
}

TEST_F(PendingDescriptionTest, DroppedDescriptionReachesNoFile) {
    struct {
        const char* label;
        bool leftover;  // "tempdesc.txt" from an earlier run
        std::size_t size;
    } cases[] = {
        {"in memory", false, 10},
        {"on disk", false, 100 * 1024},
        {"left by an earlier run", true, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        if (row.leftover) {
            writeFile(pendingDescriptionName, "old");
            resetPendingDescription();
        } else {
            describe(std::string(row.size, 'd'));
        }
        dropDescription();
        EXPECT_FALSE(exists(pendingDescriptionName));
        EXPECT_EQ(makeFile(row.label), "");
        EXPECT_FALSE(exists((std::string(row.label) + ".dsc").c_str()));
        storeDescription();
        EXPECT_FALSE(exists(pendingDescriptionName));
    }
}

// What an earlier run or someone else left at the name: a regular file is replaced
// (a second name of it keeps its text); a link or FIFO is never written through nor
// removed, and a description left at the end of the run is refused for it.
TEST_F(PendingDescriptionTest, ForeignThingsAtTheName) {
    writeFile(pendingDescriptionName, "old and long");
    ASSERT_EQ(::link(pendingDescriptionName, "second name"), 0);
    resetPendingDescription();
    describe("new\n");
    storeDescription();
    EXPECT_EQ(readFile(pendingDescriptionName), "new\n");
    EXPECT_EQ(readFile("second name"), "old and long");
    dropDescription();
    EXPECT_FALSE(exists(pendingDescriptionName));

    writeFile("victim", "keep");
    struct {
        const char* label;
        int (*plant)();
        const char* error;
    } cases[] = {
        {"link", [] { return ::symlink("victim", pendingDescriptionName); }, "Too many levels of symbolic links"},
        {"fifo", [] { return ::mkfifo(pendingDescriptionName, 0600); }, "Operation not permitted"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        ASSERT_EQ(row.plant(), 0);
        resetPendingDescription();
        EXPECT_EQ(makeFile("g.bin"), "");
        EXPECT_FALSE(exists("g.dsc")) << "nothing pending";
        describe("fine\n");
        EXPECT_EQ(makeFile("h.bin"), "");
        EXPECT_EQ(readFile("h.dsc"), "fine\n");
        describe("left\n");
        dropDescription();  // the end of a multipart leaves the thing at the name alone
        describe("left\n");
        testing::internal::CaptureStderr();
        storeDescription();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("tempdesc.txt: ") + row.error + "\n");
        struct stat info;
        ASSERT_EQ(::lstat(pendingDescriptionName, &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode));
        for (const char* name : {"g.bin", "h.bin", "h.dsc", pendingDescriptionName})
            ASSERT_EQ(::unlink(name), 0);
    }
    EXPECT_EQ(readFile("victim"), "keep");
}

// A tempdesc.txt that another run holds (locked) is not taken, and a description
// left at the end of the run goes beside it, never over it.
TEST_F(PendingDescriptionTest, AnotherRunsDescriptionIsLeftAlone) {
    writeFile(pendingDescriptionName, "another run's\n");
    int other = ::open(pendingDescriptionName, O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    resetPendingDescription();
    EXPECT_EQ(makeFile("mine.bin"), "");
    EXPECT_FALSE(exists("mine.dsc"));
    describe("this run's\n");
    writeFile("tempdesc-1.txt", "a third run's\n");
    testing::internal::CaptureStderr();
    storeDescription();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexfold: warning: tempdesc.txt holds another run's description: this run's is kept as "
              "tempdesc-2.txt\n");
    EXPECT_EQ(readFile(pendingDescriptionName), "another run's\n");
    EXPECT_EQ(readFile("tempdesc-1.txt"), "a third run's\n");
    EXPECT_EQ(readFile("tempdesc-2.txt"), "this run's\n");
    ::close(other);
}

// A description that cannot be written is reported with the name it was going to,
// and no partial copy is left under that name.
TEST_F(PendingDescriptionTest, WriteFailuresAreReported) {
    std::string err, spillErr;
    {
        FileSizeLimit limit(100);
        describe(std::string(1000, 'm'));
        err = makeFile("big.bin");
        testing::internal::CaptureStderr();
        describe(std::string(100 * 1024, 's'));
        spillErr = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(err, "big.dsc: File too large\n");
    EXPECT_FALSE(exists("big.dsc"));
    EXPECT_EQ(spillErr, "tempdesc.txt: File too large\n");
    EXPECT_EQ(makeFile("next.bin"), "");
    EXPECT_FALSE(exists("next.dsc"));
}

// Once writing the description has failed, later text is refused without being
// read past its end: here it ends where a page nobody may read begins.
TEST_F(PendingDescriptionTest, TextAfterAFailureIsReadNoFurtherThanItsEnd) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* pages = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char*>(pages) + page, page, PROT_NONE), 0);
    char* text = static_cast<char*>(pages) + page - 100;
    std::memset(text, 't', 100);

    std::size_t first = 1, later = 1;
    std::string err;
    {
        FileSizeLimit limit(100);
        testing::internal::CaptureStderr();
        std::FILE* out = startDescription();
        std::string big(100 * 1024, 's');
        if (out != nullptr) {
            first = std::fwrite(big.data(), 1, big.size(), out);
            later = std::fwrite(text, 1, 100, out);
            endDescription(out);
        }
        err = testing::internal::GetCapturedStderr();
    }
    ::munmap(pages, 2 * page);

    EXPECT_EQ(first, 0u);
    EXPECT_EQ(later, 0u);
    EXPECT_EQ(err, "tempdesc.txt: File too large\n");
}

}  // namespace
}  // namespace vexfold
