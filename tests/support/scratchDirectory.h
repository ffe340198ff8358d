// scratchDirectory - a fresh working directory per test, small file helpers, and a
// file size limit for the tests of write failures
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "files/outputFile.h"

namespace vexfold {

// Runs each test inside a new directory under TMPDIR (or /tmp), restored and removed afterwards;
// the settings and counters of the output module start from their initial values, and
// nothing is known of a pending description.
class ScratchDirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vexfold-files.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        savedDirectory = cwd;
        ASSERT_EQ(::chdir(root.c_str()), 0);
        savedMask = ::umask(022);
        overwriteFiles = false;
        uniqueNames = false;
        quietMode = false;
        foundSomething = false;
        unnamedFileCount = 0;
        resetPendingDescription();
    }

    void TearDown() override {
        ::umask(savedMask);
        overwriteFiles = false;
        uniqueNames = false;
        quietMode = false;
        EXPECT_EQ(::chdir(savedDirectory.c_str()), 0);
        std::filesystem::remove_all(root);
    }

    std::string root;
    std::string savedDirectory;
    mode_t savedMask = 022;
};

// The whole content of path, or "<missing>" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or replaces path with content.
inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Every entry below directory, relative and sorted; directories end in '/'. Symbolic
// links are listed, never followed.
inline std::vector<std::string> listTree(const std::string& directory) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        std::string name = std::filesystem::relative(entry.path(), directory).string();
        entries.push_back(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// While it lives, writes to any file of the process stop at bytes (EFBIG; SIGXFSZ
// is ignored so that they fail instead of ending the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previousSignal(std::signal(SIGXFSZ, SIG_IGN)) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved {};
    void (*previousSignal)(int);
};

}  // namespace vexfold
