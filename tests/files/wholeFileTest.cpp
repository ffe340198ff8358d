// wholeFileTest - a new file appears under its name whole or not at all
#include "files/wholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/scratchDirectory.h"

namespace vexfold {
namespace {

using WholeFileTest = ScratchDirectoryTest;

// Every entry of the current directory, hidden ones too, sorted.
std::vector<std::string> entries() { return listTree("."); }

// Writes text to the file being made.
void put(const WholeFile& file, const std::string& text) {
    ASSERT_EQ(::write(file.fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Both ways of making a file: unnamed (O_TMPFILE) and under a hidden name.
class BothWays : public WholeFileTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        WholeFileTest::SetUp();
        useHiddenNamesOnly(GetParam());
    }
    void TearDown() override {
        useHiddenNamesOnly(false);
        WholeFileTest::TearDown();
    }
};

TEST_P(BothWays, TheNameAppearsOnlyWhenGivenAndATakenNameIsKept) {
    {
        WholeFile file;
        ASSERT_TRUE(createWholeFile(AT_FDCWD, file));
        put(file, "whole");
        for (const std::string& entry : entries())
            EXPECT_EQ(entry.rfind(".vexfold-", 0), 0u) << entry;  // nothing visible yet
        ASSERT_TRUE(nameWholeFile(file, "x.bin", WholeNaming::exclusive, true));
        ::close(file.fd);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"x.bin"});
    EXPECT_EQ(readFile("x.bin"), "whole");
    struct stat info;
    ASSERT_EQ(::stat("x.bin", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    {
        WholeFile second;
        ASSERT_TRUE(createWholeFile(AT_FDCWD, second));
        put(second, "other");
        errno = 0;
        EXPECT_FALSE(nameWholeFile(second, "x.bin", WholeNaming::exclusive, false));
        EXPECT_EQ(errno, EEXIST);
        ::close(second.fd);
    }
    // A file never named leaves nothing behind.
    EXPECT_EQ(entries(), std::vector<std::string>{"x.bin"});
    EXPECT_EQ(readFile("x.bin"), "whole");
}

// -f replaces the old file by a new one: another name of the old file (a hard link
// another user may hold) keeps the old bytes.
TEST_P(BothWays, ReplacingNeverWritesThroughTheOldFile) {
    writeFile("x.bin", "old bytes");
    ASSERT_EQ(::link("x.bin", "theirs"), 0);
    {
        WholeFile file;
        ASSERT_TRUE(createWholeFile(AT_FDCWD, file));
        put(file, "new");
        ASSERT_TRUE(nameWholeFile(file, "x.bin", WholeNaming::replace, false));
        ::close(file.fd);
    }
    EXPECT_EQ(readFile("x.bin"), "new");
    EXPECT_EQ(readFile("theirs"), "old bytes");
    EXPECT_EQ(entries(), (std::vector<std::string>{"theirs", "x.bin"}));
}

TEST_P(BothWays, ReplacingRefusesAnythingButARegularFile) {
    ASSERT_EQ(::symlink("target", "link"), 0);
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    ASSERT_EQ(::mkdir("dir", 0700), 0);
    const struct {
        const char* name;
        int error;
    } cases[] = {{"link", ELOOP}, {"fifo", EPERM}, {"dir", EISDIR}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WholeFile file;
        ASSERT_TRUE(createWholeFile(AT_FDCWD, file));
        errno = 0;
        EXPECT_FALSE(nameWholeFile(file, row.name, WholeNaming::replace, false));
        EXPECT_EQ(errno, row.error);
        ::close(file.fd);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"dir/", "fifo", "link"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, BothWays, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "hidden" : "unnamed"; });

// A hidden file is removed by a sweep only once the run that made it is gone: here a
// child process killed while it writes.
TEST_F(WholeFileTest, ASweepRemovesOnlyHiddenFilesNobodyHolds) {
    useHiddenNamesOnly(true);
    WholeFile mine;
    ASSERT_TRUE(createWholeFile(AT_FDCWD, mine));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WholeFile theirs;
        if (createWholeFile(AT_FDCWD, theirs))
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    useHiddenNamesOnly(false);
    ASSERT_EQ(entries().size(), 2u);
    writeFile(".vexfold-planted", "");  // a stale one of this user
    sweepStaleTemporaries(AT_FDCWD);
    EXPECT_EQ(entries(), std::vector<std::string>{mine.hiddenName});
    ::close(mine.fd);
}

}  // namespace
}  // namespace vexfold
