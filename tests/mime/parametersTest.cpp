// parametersTest - Content-Type type/subtype and parameter lists, parameter lookup,
// and the filename of a Content-Disposition value
#include "mime/parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vexfold {
namespace {

// An exact-size copy of text, so the address sanitizer sees any read past its end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    // The size counts the terminating NUL, so the copy ends exactly where the parsers must stop
    // reading.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// hasList records whether parseContentType returned a list at all. A value without ; gives none,
// while text/plain; gives a list with no entries.
struct Parsed {
    std::string type;
    bool hasList;
    std::vector<std::string> entries;
};

// Parses value (as it stands in a header block) and copies out the results.
Parsed parse(const std::string& value) {
    std::unique_ptr<char[]> text = exactCopy(value);
    // parseContentType takes type by reference and points it at the compacted type/subtype. The
    // check below requires that this is a different buffer from the input in every case, even for
    // an empty value.
    const char* type = text.get();
    ParameterList list = parseContentType(type);
    EXPECT_NE(type, text.get());
    Parsed parsed{type, list != nullptr, {}};
    // The list is an array of C strings ended by a null entry, and a null list adds nothing.
    for (ParameterList entry = list; entry != nullptr && *entry != nullptr; ++entry)
        parsed.entries.emplace_back(*entry);
    return parsed;
}

// The value of parameter name in the Content-Type value, or "(none)".
std::string parameterOf(const std::string& value, const char* name) {
    std::unique_ptr<char[]> text = exactCopy(value);
    const char* type = text.get();
    ParameterList list = parseContentType(type);
    // The value is parsed the same way as in parse, but only the lookup result is kept. found
    // points to the value with its quotes and escapes removed.
    const char* found = findParameter(list, name);
    return found != nullptr ? found : "(none)";
}

// The filename of the Content-Disposition value, or "(none)".
std::string fileNameOf(const std::string& value) {
    std::unique_ptr<char[]> text = exactCopy(value);
    // dispositionFileName works on the raw value, with no parseContentType step before it.
    const char* found = dispositionFileName(text.get());
    return found != nullptr ? found : "(none)";
}

struct ContentTypeCase {
    const char* name;
    std::string value;
    std::string type;
    bool hasList;
    std::vector<std::string> entries;
};

TEST(ParseContentType, Cases) {
    // The rows fix the splitting rules. The type keeps its case but loses blanks and comments,
    // entries end at an unquoted, uncommented ; or at the end of the header, and folded lines stay
    // in an entry. A comment inside an entry becomes blanks of equal count: "name (the name)
    // =x.txt" keeps name, a blank, ten blanks for the comment and one more, hence 11 blanks before
    // the =.
    const ContentTypeCase cases[] = {
        {"a comment, then a quoted ';'",
         "multipart/mixed (comment) ; boundary=\"a;b\"\nSubject: x\n",
         "multipart/mixed",
         true,
         {"boundary=\"a;b\""}},
        {"';' and nothing else: empty list", "text/plain;\n", "text/plain", true, {}},
        {"';', blanks and a comment: empty list", "text/plain; (c) \n", "text/plain", true, {}},
        {"trailing blanks: no list", "message/rfc822   \n", "message/rfc822", false, {}},
        {"blanks and comments around '/' are compacted away", "text (a) / (b (c)) plain\n", "text/plain", false, {}},
        {"case is kept", "Text/PLAIN; Charset=X\n", "Text/PLAIN", true, {"Charset=X"}},
        {"a default type gives itself", "text/plain", "text/plain", false, {}},
        {"an empty value", "", "", false, {}},
        {"no blanks around ';'", "a/b;c=d;e=f", "a/b", true, {"c=d", "e=f"}},
        {"folded lines stay in entries, the next header is left out",
         "multipart/mixed;\n\tboundary=\"xyz\"; charset=a\nSubject: s\n",
         "multipart/mixed",
         true,
         {"boundary=\"xyz\"", "charset=a"}},
        {"a CR before the LF", "text/plain; charset=us-ascii\r\nX: y\n", "text/plain", true, {"charset=us-ascii\r"}},
        {"a CR before the LF, no list", "text/plain\r\n", "text/plain", false, {}},
        {"a comment inside an entry is blanked",
         "text/plain; name (the name) =x.txt; charset=a\n",
         "text/plain",
         true,
         {"name " + std::string(11, ' ') + "=x.txt", "charset=a"}},
        {"a comment that ends an entry: its text is read on",
         "text/plain; charset=us-ascii (plain text)\n",
         "text/plain",
         true,
         {"charset=us-ascii ", "plain text)"}},
        {"an unclosed comment ends the entry",
         "text/plain; a=b (open; c=d\n",
         "text/plain",
         true,
         {"a=b ", "open", "c=d"}},
        {"an unclosed quoted string ends the list",
         "text/plain; name=\"abc; x=y\n",
         "text/plain",
         true,
         {"name=\"abc; x=y"}},
        {"a backslash-quote stays inside the string",
         "a/b; n=\"x\\\";y\"; m=z\n",
         "a/b",
         true,
         {"n=\"x\\\";y\"", "m=z"}},
        {"a backslash at the very end", "a/b; n=\"x\\", "a/b", true, {"n=\"x\\"}},
        {"an unclosed comment in the type: no list", "text/plain (open; a=b\n", "text/plain", false, {}},
        {"a ';' inside a comment of the type", "text/plain (a;b); c=d\n", "text/plain", true, {"c=d"}},
    };
    for (const ContentTypeCase& row : cases) {
        SCOPED_TRACE(row.name);
        Parsed parsed = parse(row.value);
        EXPECT_EQ(parsed.type, row.type);
        EXPECT_EQ(parsed.hasList, row.hasList);
        EXPECT_EQ(parsed.entries, row.entries);
    }
}

// Lists of every length up to a few growth steps, with values long enough to grow
// the copy, keep every entry in order.
TEST(ParseContentType, ManyAndLongParameters) {
    // Entry i is p, then i, then = and 9i+1 v's, so with 3 parameters the values are 1, 10 and 19
    // bytes long. Counts up to 35 cover several growths of the list and of the copied text.
    for (int count = 0; count <= 35; ++count) {
        SCOPED_TRACE(count);
        std::string value = "application/x-test";
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            expected.push_back(std::string("p")
                                   .append(std::to_string(i))
                                   .append("=")
                                   .append(static_cast<std::size_t>(i * 9 + 1), 'v'));
            value.append("; ").append(expected.back());
        }
        // The appended next header checks that the list stops at the end of the Content-Type
        // header.
        Parsed parsed = parse(value + "\nX-Next: 1\n");
        EXPECT_EQ(parsed.type, "application/x-test");
        EXPECT_EQ(parsed.entries, expected);
        if (count > 0) {
            // The name is looked up as P rather than p to check that lookup ignores case. That
            // parse has no trailing LF, so the last value ends at the end of the text.
            std::string lastName = std::string("P").append(std::to_string(count - 1));
            EXPECT_EQ(parameterOf(value, lastName.c_str()),
                      std::string(static_cast<std::size_t>((count - 1) * 9 + 1), 'v'));
        }
    }
}

struct LookupCase {
    const char* name;
    std::string contentType;
    const char* parameter;
    std::string expected;  // "(none)": no value
};

TEST(FindParameter, Cases) {
    // Unquoted values end at white space. Quoted ones lose their quotes, and each backslash keeps
    // the byte after it, so "a\"b\\c\d" gives a"b\cd. An unclosed quote or a trailing backslash
    // gives no value, and comments and folds between name, = and value are passed over.
    const LookupCase cases[] = {
        {"quoted value holding a ';'", "multipart/mixed (c) ; boundary=\"a;b\"\n", "boundary", "a;b"},
        {"name does not match filename", "application/x; filename=f.txt\n", "name", "(none)"},
        {"name after filename", "application/x; filename=f.txt; name=n.txt\n", "name", "n.txt"},
        {"id does not match id2", "message/partial; id2=x; id=y\n", "id", "y"},
        {"only id2", "message/partial; id2=x\n", "id", "(none)"},
        {"the name in any case, the value as written", "a/b; NAME=Value\n", "name", "Value"},
        {"blanks around '='", "a/b; name = value\n", "name", "value"},
        {"an unquoted value ends at white space", "a/b; name=abc def\n", "name", "abc"},
        {"only the first matching entry counts", "a/b; name x; name=y\n", "name", "(none)"},
        {"the bare name is no match", "a/b; name; name=y\n", "name", "y"},
        {"no '='", "a/b; name\n", "name", "(none)"},
        {"nothing after '='", "a/b; name=  \n", "name", "(none)"},
        {"backslashes in a quoted value", "a/b; name=\"a\\\"b\\\\c\\d\" e\n", "name", "a\"b\\cd"},
        {"an empty quoted value", "a/b; name=\"\"\n", "name", ""},
        {"an unclosed quoted value", "a/b; name=\"abc\n", "name", "(none)"},
        {"a backslash at the end of a quoted value", "a/b; name=\"abc\\", "name", "(none)"},
        {"a comment between name and value", "a/b; name (c) = x.txt\n", "name", "x.txt"},
        {"a folded value", "multipart/mixed;\n boundary=\n \"folded\"\nX: y\n", "boundary", "folded"},
        {"a CR before the LF", "a/b; charset=us-ascii\r\n", "charset", "us-ascii"},
        {"no list", "text/plain\n", "name", "(none)"},
        {"an empty list", "text/plain;\n", "name", "(none)"},
    };
    for (const LookupCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parameterOf(row.contentType, row.parameter), row.expected);
    }
    // A null list, as parseContentType gives for a value without ;, finds nothing.
    EXPECT_EQ(findParameter(nullptr, "name"), nullptr);
}

struct DispositionCase {
    const char* name;
    std::string value;
    std::string expected;  // "(none)": no filename
};

TEST(DispositionFileName, Cases) {
    // An unquoted filename, unlike a findParameter value, runs on over ; up to white space, a
    // comment or a CR. filename* and filenamex are passed over, and quoted strings and comments
    // are stepped over while looking for the next ;. The search never leaves the header it started
    // in, and an unclosed quote or comment gives no filename.
    const DispositionCase cases[] = {
        {"blanks around '=', a quoted blank", "attachment; FileName = \"my file.txt\"\n", "my file.txt"},
        {"an unquoted value runs over ';'", "attachment; filename=a.txt;size=3 x\n", "a.txt;size=3"},
        {"filename* does not count", "attachment; filename*=utf-8''x.txt\n", "(none)"},
        {"filename after filename*", "attachment; filename*=utf-8''x.txt; filename=y.txt\n", "y.txt"},
        {"no parameters", "attachment\n", "(none)"},
        {"no filename", "attachment; size=3\n", "(none)"},
        {"no disposition type", "; filename=x\n", "x"},
        {"the value ends at the end of its header", "attachment; filename=x.txt\nSubject: y\n", "x.txt"},
        {"a folded parameter", "attachment;\n filename=\n \"folded.txt\"\n", "folded.txt"},
        {"never into the next header", "attachment; filename=\nX-Other: a; filename=z\n", "(none)"},
        {"no ';' in this header, one in the next", "attachment\nX-Other: a; filename=z\n", "(none)"},
        {"a quoted ';' is stepped over", "attachment; x=\"a;filename=q\"; filename=r\n", "r"},
        {"a comment is stepped over", "attachment (a; filename=c) ; filename=d\n", "d"},
        {"comments around '='", "attachment; filename (c) = (d) \"e\"\n", "e"},
        {"an unquoted value ends at a comment", "attachment; filename=a(b).txt\n", "a"},
        {"an unquoted value ends at a CR", "attachment; filename=a.txt\r\n", "a.txt"},
        {"filenamex is not filename", "attachment; filenamex=y; filename=z\n", "z"},
        {"no '=' after filename", "attachment; filename x; filename=z\n", "z"},
        {"an empty quoted value", "inline; filename=\"\"\n", ""},
        {"backslashes in a quoted value", "inline; filename=\"a\\\"b\\\\c\"\n", "a\"b\\c"},
        {"an unclosed quoted string before", "attachment; x=\"open; filename=r\n", "(none)"},
        {"an unclosed quoted value", "attachment; filename=\"open\nSubject: \"x\"\n", "(none)"},
        {"a backslash at the end of the value", "attachment; filename=\"ends\\\nSubject: x\"\n", "(none)"},
        {"a backslash at the end of the block", "attachment; filename=\"ends\\", "(none)"},
        {"an unclosed comment", "attachment (open; filename=r\n", "(none)"},
        {"the value at the end of the block", "attachment; filename=end", "end"},
        {"';' at the end of the block", "attachment;", "(none)"},
    };
    for (const DispositionCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fileNameOf(row.value), row.expected);
    }
    // A null value gives no filename rather than being read.
    EXPECT_EQ(dispositionFileName(nullptr), nullptr);
}

// Values around the 100-byte growth steps and several hundred bytes long come back
// whole, quoted or not.
TEST(ParameterValues, LongValues) {
    // Lengths sit on both sides of 100 and 200 and well past them. Each is tried quoted and
    // unquoted through both lookups.
    for (std::size_t length : {1, 98, 99, 100, 101, 199, 200, 201, 450, 1000}) {
        SCOPED_TRACE(length);
        std::string value;
        // A repeating a to z pattern, rather than one letter, makes most misplaced or repeated
        // spans show up, not only a wrong length.
        for (std::size_t i = 0; i < length; ++i)
            value += static_cast<char>('a' + i % 26);
        EXPECT_EQ(parameterOf("a/b; name=" + value + "\n", "name"), value);
        EXPECT_EQ(parameterOf("a/b; name=\"" + value + "\"\n", "name"), value);
        EXPECT_EQ(fileNameOf("attachment; filename=" + value + "\n"), value);
        EXPECT_EQ(fileNameOf("attachment; filename=\"" + value + "\"\n"), value);
    }
}

}  // namespace
}  // namespace vexfold
