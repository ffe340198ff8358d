// partialTest - the stored text of fragment 1: header rebuild and byte-exact copy
#include "mime/partial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/settings.h"
#include "files/partialStore.h"
#include "mime/parameters.h"
#include "reader/bodyReader.h"
#include "reader/inputStream.h"

namespace vexfold {
namespace {

// A store of its own under a fresh TMP, removed afterwards.
class PartialTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX of pattern in place, so each test gets its own directory. TMP is
    // overwritten (third argument 1) so the store lays its files under base, where storedFile
    // looks for them as base + "/parts/".
    void SetUp() override {
        char pattern[] = "/tmp/partialTest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        setenv("TMP", base.c_str(), 1);
        quietMode = true;
    }
    // remove_all takes the body file and every store file with the directory, so no entry carries
    // over to the next test.
    void TearDown() override { std::filesystem::remove_all(base); }

    // Runs processPartial over body, the text of a part with headerBlock and the
    // Content-Type "message/partial; <parameters>".
    int store(const std::string& headerBlock, const std::string& parameters, const std::string& body) {
        std::string bodyPath = base + "/body";
        // Binary mode and the std::string body keep NUL, lone CR and 0xFF bytes exactly as given,
        // which the last rebuild case checks.
        std::ofstream(bodyPath, std::ios::binary) << body;
        BodyReader* reader = createBodyReader(openInputFile(bodyPath.c_str()));
        std::string contentType = "message/partial; " + parameters;
        // type points into contentType, which lives until store returns, so the pointer stays
        // valid through parseContentType and processPartial.
        const char* type = contentType.c_str();
        // The header block is passed as given, starting with its newline, and the result is
        // returned for the caller to check; every test here expects 0.
        int result = processPartial(reader, headerBlock.c_str(), parseContentType(type), false);
        // The reader is closed before the stored file is read back.
        closeBodyReader(reader);
        return result;
    }

    // The contents of a file of the store: "<message id>/<store file>".
    std::string storedFile(const std::string& entry) {
        // For "q/1", slash is 1: the message id is "q" and the file part keeps its slash, "/1", so
        // it joins the directory name without another separator.
        std::size_t slash = entry.rfind('/');
        std::string directory = storeDirectoryName({StoreKind::message, entry.substr(0, slash)});
        std::ifstream in(base + "/parts/" + directory + entry.substr(slash), std::ios::binary);
        // If the file is missing the stream fails and the result is an empty string, which the
        // check then reports as a mismatch.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string base;
};

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    // N counts the terminating NUL the literal adds, so N - 1 drops only that one: bytes("a\0b")
    // has N of 4 and gives three bytes.
    return std::string(text, N - 1);
}

struct RebuildCase {
    const char* name;
    const char* headerBlock;  // as the header reader hands it over: a newline first
    std::string body;
    std::string expected;
};

TEST_F(PartialTest, FirstFragmentHeaderIsRebuilt) {
    // At 1500 bytes the value is longer than the 1023-byte first pieces the two lines below fill,
    // so these lines reach processPartial in more than one piece.
    std::string longValue(1500, 'v');
    std::string fill(1023 - 11, 'x');  // "Content-A: " and fill make a whole first piece
    std::string pad(1023 - 7, 'p');    // "X-Pad: " and pad make a whole first piece
    const RebuildCase cases[] = {
        {"outer fields kept, inner content fields kept",
         "\nFrom: a@b\nSubject: outer\nMIME-Version: 1.0\nContent-Type: message/partial; id=\"q\";\n"
         " number=1; total=2\nMessage-ID: <m@b>\n",
         "Subject: inner\nContent-Type: image/gif\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment;\n\tfilename=a.gif\n\nR0lG\n",
         "From: a@b\nSubject: outer\nMIME-Version: 1.0\nContent-Type: image/gif\n"
         "Content-Transfer-Encoding: base64\nContent-Disposition: attachment;\n\tfilename=a.gif\n\nR0lG\n"},
        {"every enclosing field dropped", "\nContent-Type: message/partial; id=q; number=1\n\tfoo\nMESSAGE-ID: <x>\n",
         "content-type: text/plain\n\nbody\n", "content-type: text/plain\n\nbody\n"},
        {"empty enclosing block", "\n", "Content-Type: a/b\n\nx", "Content-Type: a/b\n\nx"},
        {"folds of a dropped field go with it, all fold bytes",
         "\nContent-Type: message/partial;\n id=q\n\tnumber=1\n\v a\n\f b\n\r c\nX-A: 1\n\tX-fold\n", "\nbody\n",
         "X-A: 1\n\tX-fold\n\nbody\n"},
        {"only the exact prefixes are dropped",
         "\nMessage-IDs: <k>\nContentType: k\nContent: k\nmessage-id: <d>\nCONTENT-X: d\n",
         "Message-ID-X: d\nMessage-Id: <k>\n\n", "Message-IDs: <k>\nContentType: k\nContent: k\nMessage-Id: <k>\n\n"},
        {"inner non-content fields and their folds dropped", "\nSubject: s\n",
         "Subject: long\n folded\nContent-Type: a/b;\n name=x\nX-Y: z\n\tz2\nContent-ID: <i>\n\nbody",
         "Subject: s\nContent-Type: a/b;\n name=x\nContent-ID: <i>\n\nbody"},
        {"fragment ends inside the inner header", "\nSubject: s\n", "Content-Type: a/b\nX-Q: 1",
         "Subject: s\nContent-Type: a/b\n"},
        {"empty fragment", "\nSubject: s\n", "", "Subject: s\n"},
        {"the empty line ends the header, content lines after it are body", "\n",
         "X: 1\n\nContent-Type: not/header\n\n", "\nContent-Type: not/header\n\n"},
        {"long kept line keeps all its pieces", "\n", "Content-Disposition: " + longValue + "\n\nb",
         "Content-Disposition: " + longValue + "\n\nb"},
        {"long dropped line drops all its pieces", "\n", "X-Long: " + longValue + "\nContent-A: 1\n\nb",
         "Content-A: 1\n\nb"},
        {"second piece starting with Content- follows the first piece", "\n",
         "X-Pad: " + pad + "Content-Type: a/b\n\nb", "\nb"},
        {"newline arriving as its own piece is not the empty line", "\n", "Content-A: " + fill + "\nX: 1\n\nb",
         "Content-A: " + fill + "\n\nb"},
        {"NUL, lone CR and high bytes survive", "\nSubject: s\n", bytes("Content-Type: a/\0b\n\nx\0y\rz\xff\n\0"),
         bytes("Subject: s\nContent-Type: a/\0b\n\nx\0y\rz\xff\n\0")},
    };
    // Every case stores fragment 1 of id q, so all of them write the same entry q/1 and each check
    // reads the file its own case just stored.
    for (const RebuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store(c.headerBlock, "id=q; number=1; total=2", c.body), 0);
        EXPECT_EQ(storedFile("q/1"), c.expected);
    }
}

// A fragment numbered above 1 keeps its inner header lines and every byte of its body, NUL and CR
// included, and 70000 bytes are well past one piece. The q/CT entry holds the count from total=2
// followed by a newline.
TEST_F(PartialTest, LaterFragmentsAreStoredAsTheirBodyAlone) {
    std::string body = bytes("Content-Type: a/b\n\nx\0\rq\n") + std::string(70000, 'z');
    EXPECT_EQ(store("\nSubject: s\n", "id=q; number=2; total=2", body), 0);
    EXPECT_EQ(storedFile("q/2"), body);
    EXPECT_EQ(storedFile("q/CT"), "2\n");
}

}  // namespace
}  // namespace vexfold
