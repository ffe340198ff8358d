// Tests of the expansion of file arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/fileArgs.h"

namespace vexfold {
namespace {

TEST(MatchesWildcard, StarAndQuestionMarkOnly) {
    struct Row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // These rows show bytewise, case-sensitive matching ("Mail*" misses "mailbox") and literal
    // brackets. They also show that '*' here matches a leading dot, unlike directory expansion.
    const Row rows[] = {
        {"*.eml", "a.eml", true},       {"*.eml", ".eml", true},      {"*.eml", "a.eml.bak", false},
        {"a?c", "abc", true},           {"a?c", "ac", false},         {"*", "", true},
        {"a*b*c", "aXXbYYbc", true},    {"a*b*c", "aXXbYYbd", false}, {"[ab].txt", "a.txt", false},
        {"[ab].txt", "[ab].txt", true}, {"Mail*", "mailbox", false},  {"**x", "abx", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.name);
        EXPECT_EQ(matchesWildcard(row.pattern, row.name), row.matches);
    }
}

// The paths pattern matches, through expandFileArgument and matchPath.
std::vector<std::string> expand(const std::string& pattern) {
    FileMatches matches;
    std::vector<std::string> paths;
    // A failed expansion returns an empty list and leaves errno as expandFileArgument set it,
    // which the errno test reads. Each match's path comes from matchPath by index.
    if (expandFileArgument(pattern, matches)) {
        for (std::size_t i = 0; i < matches.offsets.size(); ++i)
            paths.push_back(matchPath(matches, i));
    }
    return paths;
}

class ExpandFileArgument : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in templ itself, so root is copied from the array after the
        // call.
        char templ[] = "/tmp/vexfold-args.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        // "a\xe9.eml" puts a byte above 127 into the byte-order test, and touching "sub/x.eml"
        // creates sub first.
        for (const char* name : {"b.eml", "a.eml", "B.eml", "a\xe9.eml", "c.txt", ".hidden.eml", "sub/x.eml"})
            touch(root + "/" + name);
        ASSERT_EQ(mkdir((root + "/dir.eml").c_str(), 0700), 0);
        // dir.eml is a directory and link.eml a symlink to a.eml; both match *.eml, so expansion
        // must choose between them.
        ASSERT_EQ(symlink((root + "/a.eml").c_str(), (root + "/link.eml").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
    void touch(const std::string& path) {
        std::string dir = path.substr(0, path.rfind('/'));
        // The mkdir result is not checked because the directory usually exists already.
        mkdir(dir.c_str(), 0700);
        int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    std::string root;
};

TEST_F(ExpandFileArgument, MatchesRegularFilesInByteOrder) {
    // In byte order 'B' (0x42) sorts before 'a' (0x61), and "a\xe9" after "a." since 0xE9 is above
    // '.'. dir.eml is left out, the symlink is kept, and .hidden.eml and c.txt do not match.
    std::vector<std::string> expected = {root + "/B.eml", root + "/a.eml", root + "/a\xe9.eml", root + "/b.eml",
                                         root + "/link.eml"};
    EXPECT_EQ(expand(root + "/*.eml"), expected);
}

TEST_F(ExpandFileArgument, HiddenNamesNeedADotInThePattern) {
    std::vector<std::string> expected = {root + "/.hidden.eml"};
    EXPECT_EQ(expand(root + "/.*.eml"), expected);
}

TEST_F(ExpandFileArgument, PlainNamesAreLookedUpDirectly) {
    std::vector<std::string> expected = {root + "/sub/x.eml"};
    EXPECT_EQ(expand(root + "/sub/x.eml"), expected);
}

TEST_F(ExpandFileArgument, PlainNamesMayBeStreamsButPatternsMatchNone) {
    ASSERT_EQ(mkfifo((root + "/pipe.eml").c_str(), 0600), 0);
    struct Row {
        std::string pattern;
        bool matched, stream;
        long long bytes;
    };
    const Row rows[] = {
        {root + "/pipe.eml", true, true, -1},
        {"/dev/null", true, true, -1},
        {root + "/pipe*", false, false, 0},
        {root + "/a.eml", true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        FileMatches matches;
        // bytes starts at 0, so -1 in a row shows the call wrote it for a stream. The empty a.eml
        // leaves 0.
        long long bytes = 0;
        EXPECT_EQ(expandFileArgument(row.pattern, matches, &bytes), row.matched);
        EXPECT_EQ(matches.stream, row.stream);
        EXPECT_EQ(bytes, row.bytes);
    }
}

TEST_F(ExpandFileArgument, NothingMatchedSetsErrno) {
    struct Row {
        const char* name;
        std::string pattern;
        int error;
    };
    const Row rows[] = {
        {"missing file", root + "/nosuch.eml", ENOENT}, {"wildcard matching nothing", root + "/*.zip", ENOENT},
        {"directory", root + "/dir.eml", EISDIR},       {"missing directory part", root + "/nosuch/*.eml", ENOENT},
        {"directory part only", root + "/", EISDIR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // errno is cleared before each row so a value left over from an earlier row cannot satisfy
        // the check.
        errno = 0;
        EXPECT_TRUE(expand(row.pattern).empty());
        EXPECT_EQ(errno, row.error);
    }
}

}  // namespace
}  // namespace vexfold
