// splitFilesTest - piece numbers from Subject lines, and storing pieces across runs
#include "plaintext/splitFiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/settings.h"
#include "decode/uu.h"
#include "plaintext/uuFixture.h"
#include "reader/bodyReader.h"

namespace vexfold {
namespace {

struct SubjectCase {
    const char* subject;
    bool found;
    const char* name;  // null: no name reported
    int part;          // compared only when found
    int total;
};

void expectMatch(const SubjectCase& row) {
    SCOPED_TRACE(row.subject != nullptr ? row.subject : "<no subject>");
    SubjectMatch match = partFromSubject(row.subject);
    EXPECT_EQ(match.found, row.found);
    EXPECT_EQ(match.hasName, row.name != nullptr);
    if (row.name != nullptr) {
        EXPECT_EQ(match.name, row.name);
    }
    if (row.found) {
        EXPECT_EQ(match.part, row.part);
        EXPECT_EQ(match.total, row.total);
    }
}

TEST(PartFromSubject, NumberingForms) {
    const SubjectCase cases[] = {
        {"file.zip (2/5)", true, "file.zip", 2, 5},
        {"Re: file.zip (2/5)", false, nullptr, 0, 0},
        {"Repost: file.zip (2/5)", true, "file.zip", 2, 5},
        {"file.zip [3 of 7]", true, "file.zip", 3, 7},
        {"file.zip part 3 of 7", true, "file.zip", 3, 7},
        {"file.zip part3-of-7", true, "file.zip", 3, 7},
        {"file.zip 3o7", true, "file.zip", 3, 7},
        {"file.zip (7 parts) part 3", true, "file.zip", 3, 7},
        {"v12i034: file.zip 01/10", true, "file.zip", 1, 10},
        {"my picture 1/2", true, "my", 1, 2},
        {"my picture.gif 1/2", true, "picture.gif", 1, 2},
        {"my notes 1.5 1/2", true, "my", 1, 2},
        {"file.zip 2 of 3 parts", true, "file.zip", 2, 3},
        {"Fwd: file.zip (1/2)", true, "file.zip", 1, 2},
        {"file.zip (0/5)", true, "file.zip", 0, 5},
        {"file.zip (6/5)", false, "file.zip", 0, 0},
        {"Part 1/3 of file.zip", false, "file.zip", 0, 0},
        {"file.zip", false, "file.zip", 0, 0},
        {"file.zip department 4 of 9", true, "file.zip", 4, 9},
        {"file.zip (3 PARTS) 2", false, "file.zip", 0, 0},
    };
    for (const SubjectCase& row : cases)
        expectMatch(row);
}

TEST(PartFromSubject, OddAndHostileSubjects) {
    std::string longName = std::string(600, 'n') + ".zip";
    std::string longSubject = longName + " (1/2)";
    const SubjectCase cases[] = {
        {nullptr, false, nullptr, 0, 0},
        {"", false, "", 0, 0},
        {" -- ", false, "", 0, 0},
        {"  - RE: x.zip (1/2)", false, nullptr, 0, 0},
        {"REPOST - : x.zip (1/2)", true, "x.zip", 1, 2},
        {"x.zip (1/2)\nContinued: y.zip (3/4)", true, "x.zip", 1, 2},
        {"x.zip\n(1/2)", false, "x.zip", 0, 0},
        {"x.zip (99999999999/99999999999)", true, "x.zip", INT_MAX, INT_MAX},
        {"x.zip (1/0)", false, "x.zip", 0, 0},
        {"x.zip v2 part 1 of 2", true, "x.zip", 1, 2},
        {"x.zip v2part 1/2", true, "x.zip", 1, 2},
        {longSubject.c_str(), true, longName.c_str(), 1, 2},
        {"na\xe9me.zip \x1b[2J 1/2", true, "me.zip", 1, 2},
        {"3x.zip (parts) part 2", false, "3x.zip", 0, 0},  // the first character is no total
    };
    for (const SubjectCase& row : cases)
        expectMatch(row);
}

class StoreUuPartTest : public UuTest {
protected:
    // storeUuPart over body, with standard output captured into announced.
    int store(const char* name, int part, int total, const char* firstLine, const std::string& body) {
        BodyReader* reader = readerOver(body);
        testing::internal::CaptureStdout();
        int result = storeUuPart(reader, name, part, total, firstLine);
        announced = testing::internal::GetCapturedStdout();
        closeBodyReader(reader);
        return result;
    }

    // The contents of a file of the store: "<file name>/<store file>".
    std::string stored(const std::string& entry) {
        std::size_t slash = entry.rfind('/');
        return readFile(root + "/store/" + collectionEntry(entry.substr(0, slash)) + entry.substr(slash + 1));
    }

    std::string announced;
};

// Four data lines: 45, 45, 45 and 10 bytes; piece 3 starts with a full line, as a
// piece must for its data to be found after the text between pieces.
const std::string data = sampleBytes(145);
const std::string part1 = "begin 644 data.bin\n" + uuLine(data.substr(0, 45));
const std::string part2 = uuLine(data.substr(45, 45));
const std::string part3 = uuLines(data.substr(90)) + "`\nend\n";

TEST_F(StoreUuPartTest, PiecesInAnyOrderDecodeWhenTheLastArrives) {
    EXPECT_EQ(store("data.bin", 3, 3, nullptr, part3 + "-- \nsignature\nend\n"), 0);
    EXPECT_EQ(announced, "Saving part 3 of 3 data.bin\n");
    EXPECT_EQ(stored("data.bin/3"), part3 + "-- \nsignature\nend\n");  // a given total: copied whole
    EXPECT_EQ(store("data.bin", 1, 3, part1.c_str(), "more text\n"), 0);
    EXPECT_EQ(stored("data.bin/1"), part1 + "more text\n");
    EXPECT_EQ(outputEntries(), std::vector<std::string>{});
    EXPECT_EQ(store("data.bin", 2, 3, nullptr, part2), 0);
    EXPECT_EQ(announced, "Saving part 2 of 3 data.bin\ndata.bin (application/octet-stream)\n");
    EXPECT_EQ(readFile("data.bin"), data);
    EXPECT_EQ(storeEntries(), std::vector<std::string>{"parts/"});
}

TEST_F(StoreUuPartTest, TheEndLineGivesTheTotal) {
    EXPECT_EQ(store("data.bin", 1, 0, part1.c_str(), "text after the data\n"), 0);
    EXPECT_EQ(announced, "Saving part 1 data.bin\n");
    EXPECT_EQ(stored("data.bin/1"), part1 + "text after the data\n");
    EXPECT_EQ(store("data.bin", 3, 0, nullptr, part3 + "after the end\n"), 0);
    EXPECT_EQ(stored("data.bin/3"), part3);
    EXPECT_EQ(stored("data.bin/CT"), "3\n");
    EXPECT_EQ(store("data.bin", 2, 0, nullptr, part2), 0);
    EXPECT_EQ(announced, "Saving part 2 data.bin\ndata.bin (application/octet-stream)\n");
    EXPECT_EQ(readFile("data.bin"), data);
    EXPECT_EQ(storeEntries(), std::vector<std::string>{"parts/"});
}

TEST_F(StoreUuPartTest, AnUnnamedBodyIsDecodedAtItsEnd) {
    EXPECT_EQ(store(nullptr, 1, 0, part1.c_str(), part2 + part3), 0);
    EXPECT_EQ(announced, "data.bin (application/octet-stream)\n");
    EXPECT_EQ(readFile("data.bin"), data);
    EXPECT_EQ(storeEntries(), std::vector<std::string>{"parts/"});

    foundSomething = false;
    EXPECT_EQ(store(nullptr, 1, 0, part1.c_str(), part2), 0);
    EXPECT_EQ(announced, "");
    EXPECT_FALSE(foundSomething);
    std::string unknown = collectionEntry("unknown");
    EXPECT_EQ(storeEntries(), (std::vector<std::string>{"parts/", unknown, unknown + "1", unknown + "RECORD"}));
}

TEST_F(StoreUuPartTest, APieceStoredAgainReplacesTheFirst) {
    EXPECT_EQ(store("data.bin", 1, 2, nullptr, "first copy\n"), 0);
    EXPECT_EQ(store("data.bin", 1, 2, part1.c_str(), ""), 0);
    EXPECT_EQ(stored("data.bin/1"), part1);
}

TEST_F(StoreUuPartTest, TheIntroductionIsTheDescription) {
    EXPECT_EQ(store("data.bin", 0, 2, nullptr, "About the file.\n"), 0);
    EXPECT_EQ(announced, "Saving part 0 of 2 data.bin\n");
    EXPECT_EQ(store("data.bin", 2, 2, nullptr, part2 + part3), 0);
    EXPECT_EQ(store("data.bin", 1, 2, part1.c_str(), ""), 0);
    EXPECT_EQ(readFile("data.bin"), data);
    EXPECT_EQ(readFile("data.dsc"), "About the file.\n");
}

TEST_F(StoreUuPartTest, HostileNamesAndNumbers) {
    std::string longName = std::string(3000, 'x') + "\x1b[31m\x07.zip";
    EXPECT_EQ(store(longName.c_str(), INT_MAX, INT_MAX, nullptr, "line\n"), 0);
    EXPECT_EQ(announced, "Saving part 2147483647 of 2147483647 " + std::string(3000, 'x') + "?[31m?.zip\n");
    EXPECT_EQ(stored(longName + "/2147483647"), "line\n");

    // A name of no safe character is a key like any other.
    EXPECT_EQ(store("../..", 1, 2, nullptr, "line\n"), 0);
    EXPECT_EQ(stored("../../1"), "line\n");
}

TEST_F(StoreUuPartTest, APieceMissingForeverKeepsTheRestWaiting) {
    EXPECT_EQ(store("data.bin", 1, 3, part1.c_str(), ""), 0);
    EXPECT_EQ(store("data.bin", 3, 3, nullptr, part3), 0);
    EXPECT_EQ(store("data.bin", 3, 3, nullptr, part3), 0);
    EXPECT_EQ(outputEntries(), std::vector<std::string>{});
    std::string data = collectionEntry("data.bin");
    EXPECT_EQ(storeEntries(),
              (std::vector<std::string>{"parts/", data, data + "1", data + "3", data + "CT", data + "RECORD"}));
    EXPECT_EQ(stored("data.bin/CT"), "3\n");  // the total the pieces announced, for --pending
}

// A file without numbering, decoded as its lines stream in: runs of full lines go
// in bulk (on the vector path where the processor has AVX2, and on the portable
// one), wherever the blocks of the input end. What comes out, or what the store
// keeps when the data is cut short, is the same as for lines taken one at a time.
class SingleUuFileTest : public UuTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        UuTest::SetUp();
        if (useVectorUu(GetParam()) != GetParam())
            GTEST_SKIP() << "this processor has no AVX2";
    }
    void TearDown() override {
        useVectorUu(true);
        UuTest::TearDown();
    }
};
INSTANTIATE_TEST_SUITE_P(UuPaths, SingleUuFileTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "vector" : "portable"; });

TEST_P(SingleUuFileTest, RunsOfFullLinesDecodeAsLinesOneAtATime) {
    const std::string data = sampleBytes(45 * 40 + 20);
    const std::string lines = uuLines(data);
    // Every line with a check character in front of its newline: 63 characters.
    std::string checked;
    for (std::size_t i = 0; i < lines.size(); i = lines.find('\n', i) + 1)
        checked += lines.substr(i, lines.find('\n', i) - i) + "X\n";
    // Line 10 has a NUL, which ends it as text; line 30 a newline inside. Both are
    // short lines then, dropped once full lines follow them.
    std::string damaged = lines;
    damaged[10 * 62 + 20] = '\0';
    damaged[30 * 62 + 30] = '\n';
    const std::string lost = data.substr(0, 10 * 45) + data.substr(11 * 45, 19 * 45) + data.substr(31 * 45);
    const std::string cutLines = lines.substr(0, lines.size() - 1);  // the delimiter takes the last newline
    const struct {
        const char* name;
        std::string body;
        std::string file;    // a.bin, or empty when none comes out
        std::string stored;  // the piece of "unknown" kept, or empty
    } cases[] = {
        {"common lines", lines + "`\nend\n", data, ""},
        {"a check character on each line", checked + "`\nend\n", data, ""},
        {"xxencoded lines", xxLines(data) + "+\nend\n", data, ""},
        {"a NUL and a newline inside full lines", damaged + "`\nend\n", lost, ""},
        {"cut short by a delimiter line", lines + "--b--\n", "", "begin 644 a.bin\n" + cutLines},
        {"cut short by the end of the input", lines, "", "begin 644 a.bin\n" + lines},
    };
    for (const auto& c : cases) {
        for (std::size_t blockSize : {inputBlockSize, std::size_t{4096}, std::size_t{1000}, std::size_t{100}}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
            resetDirectories();
            BodyReader* reader = readerOver(c.body, blockSize);
            pushBoundary(reader, "b");
            bool ended = false;
            testing::internal::CaptureStdout();
            EXPECT_EQ(takeSingleUuFile(reader, "begin 644 a.bin\n", "", ended), 0);
            std::string out = testing::internal::GetCapturedStdout();
            closeBodyReader(reader);
            EXPECT_EQ(ended, !c.file.empty());
            if (!c.file.empty()) {
                EXPECT_EQ(out, "a.bin (application/octet-stream)\n");
                std::string file = readFile("a.bin");
                EXPECT_EQ(file.size(), c.file.size());
                EXPECT_TRUE(file == c.file);
            }
            EXPECT_EQ(outputEntries(), c.file.empty() ? std::vector<std::string>{} : std::vector<std::string>{"a.bin"});
            if (!c.stored.empty()) {
                std::string stored = readFile(root + "/store/" + collectionEntry("unknown") + "1");
                EXPECT_EQ(stored.size(), c.stored.size());
                EXPECT_TRUE(stored == c.stored);
            }
        }
    }
}

}  // namespace
}  // namespace vexfold
