// fileNameTest - file names of parts: RFC 2231 sections, encoded words, charsets
#include "mime/fileName.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace vexfold {
namespace {

// An exact-size copy of text, so the address sanitizer sees any read past its end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    // Allocates exactly the text plus its terminating NUL, so the heap block ends right after the
    // NUL and a parser that reads past it touches memory the sanitizer reports.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// The decoded name for a Content-Disposition and a Content-Type value as they stand
// in a header block ("" for an absent header), or "(none)".
std::string nameOf(const std::string& disposition, const std::string& contentType = "") {
    // Appends a line break and a further header line, so each value ends the way it would inside a
    // header block; a parser that ran on past the line would pull "X: y" into the name and fail
    // the expected result.
    std::unique_ptr<char[]> dispositionText = exactCopy(disposition + "\nX: y\n");
    std::unique_ptr<char[]> typeText = exactCopy(contentType + "\nX: y\n");
    const char* type = typeText.get();
    // An empty contentType stands for an absent Content-Type header and gives a null list; the
    // copy in typeText is still made but not parsed.
    ParameterList list = contentType.empty() ? nullptr : parseContentType(type);
    // Likewise an empty disposition is passed as null. Both exact copies live until the function
    // returns, so anything the parsed list or the lookup points into stays valid for the whole
    // call.
    std::optional<std::string> name = partFileName(disposition.empty() ? nullptr : dispositionText.get(), list);
    // No name becomes the marker "(none)", which the tables use as their expected value; a part
    // really named "(none)" could not be told apart from a missing name.
    return name ? *name : "(none)";
}

// One row of the tables below: label is shown through SCOPED_TRACE, an empty header string means
// that header is absent, and expected is the decoded name or "(none)".
struct NameCase {
    const char* label;
    std::string disposition;
    std::string contentType;
    std::string expected;
};

// Together the rows fix the order filename*, then filename, then name*, then name. A starred name
// loses to a plain filename, and a filename* with sections but no section 0 is ignored in favour
// of the plain filename.
TEST(PartFileName, WhichParameterNamesThePart) {
    const NameCase cases[] = {
        {"plain filename", "attachment; filename=\"a b.txt\"", "", "a b.txt"},
        {"name when there is no filename", "attachment", "text/plain; name=n.txt", "n.txt"},
        {"filename wins over name", "attachment; filename=f.txt", "text/plain; name=n.txt", "f.txt"},
        {"starred filename wins over the plain one, in either order",
         "attachment; filename*=utf-8''star.txt; filename=plain.txt", "", "star.txt"},
        {"... the other order", "attachment; filename=plain.txt; filename*=utf-8''star.txt", "", "star.txt"},
        {"starred name wins over the plain name", "", "text/plain; name=plain.txt; name*=utf-8''star.txt", "star.txt"},
        {"a starred name does not beat a plain filename", "attachment; filename=f.txt",
         "text/plain; name*=utf-8''n.txt", "f.txt"},
        {"neither", "inline", "text/plain; charset=utf-8", "(none)"},
        {"filenames and names of other parameters do not count", "attachment; xfilename*=utf-8''x.txt",
         "text/plain; filename*=utf-8''y.txt", "(none)"},
        {"without section 0 the plain value counts", "attachment; filename*1=b.txt; filename=plain.txt", "",
         "plain.txt"},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(nameOf(row.disposition, row.contentType), row.expected);
    }
}

// Covers RFC 2231 values of the form charset'language'escapes, and continuations *0, *1, and so
// on, joined in numeric order. A gap ends the name, and a repeated section keeps its first value.
TEST(PartFileName, Rfc2231Sections) {
    // Worked example for the percent row: "100%25%2%" decodes %25 to '%', while "%2" and the final
    // "%" lack two hex digits and stay, giving "100%%2%". In the control row, %00 is dropped and
    // %0A is kept as a newline, so "a%00b%0Ac" becomes "ab\nc".
    const NameCase cases[] = {
        {"charset, language and escapes", "attachment; filename*=UTF-8''todo-d%C3%A9jeuner.txt", "",
         "todo-d\u00e9jeuner.txt"},
        {"language given", "attachment; filename*=iso-8859-1'fr'd%E9j%E0.txt", "", "d\u00e9j\u00e0.txt"},
        {"plain sections of a long ASCII name", "attachment;\n filename*0=\"a long \";\n filename*1=\"name.txt\"", "",
         "a long name.txt"},
        {"encoded and plain sections mixed, charset of section 0",
         "attachment; filename*0*=utf-8''%E7%AE%A1; filename*1=-x; filename*2*=%E7%90%86.doc", "",
         "\u7ba1-x\u7406.doc"},
        {"numeric order: *10 after *2",
         "attachment; filename*10=k; filename*2=c; filename*0=a; filename*1=b; filename*3=d; filename*4=e; "
         "filename*5=f; filename*6=g; filename*7=h; filename*8=i; filename*9=j",
         "", "abcdefghijk"},
        {"out of order encoded sections", "", "text/plain; name*1*=%A9.txt; name*0*=utf-8''caf%C3", "caf\u00e9.txt"},
        {"a gap ends the name", "attachment; filename*0=a; filename*1=b; filename*3=d", "", "ab"},
        {"a section given twice counts once", "attachment; filename*0=a; filename*0=x; filename*1=b", "", "ab"},
        {"a huge section number is never reached", "attachment; filename*0=a; filename*4294967296=x", "", "a"},
        {"a number past any count saturates",
         "attachment; filename*0=a; filename*99999999999999999999999999999999=x; filename*1=b", "", "ab"},
        {"percent signs without two hex digits stay", "attachment; filename*=utf-8''100%25%2%", "", "100%%2%"},
        {"quoted encoded section", "attachment; filename*=\"utf-8''q%20s.txt\"", "", "q s.txt"},
        {"no charset quotes: bytes taken as they are", "attachment; filename*=n%C3%A9.txt", "", "n\u00e9.txt"},
        {"empty charset, bytes not UTF-8", "attachment; filename*=''n%E9.txt", "", "n.txt"},
        {"NUL and control escapes", "attachment; filename*=utf-8''a%00b%0Ac", "", "ab\nc"},
        {"white space around '=' and a comment", "attachment; filename*0* (c) = utf-8''x%41", "", "xA"},
        {"the filename of a later parameter after a quoted ';'",
         "attachment; note=\"a;filename*=utf-8''no\"; filename*=utf-8''yes", "", "yes"},
        {"decodes to a path", "attachment; filename*=utf-8''..%2F..%2Fetc%2Fpasswd", "", "../../etc/passwd"},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(nameOf(row.disposition, row.contentType), row.expected);
    }
}

// Covers encoded words =?charset?B-or-Q?text?=. Bytes of adjacent words are joined before the
// charset is converted, and the white space between words is dropped. Bytes that are not valid in
// the charset are dropped, while the rest is kept.
TEST(PartFileName, EncodedWordsAndCharsets) {
    // The folded row splits one UTF-8 character across two base64 words, so it decodes only if the
    // bytes are joined first. In the Q row, "b_c" shows that '_' stands for a space, giving "a b c
    // d".
    const NameCase cases[] = {
        {"mail client style quoted base64", "attachment; filename=\"=?UTF-8?B?UmVjaG51bmcgTcOkcnogMjAyNC5wZGY=?=\"", "",
         "Rechnung M\u00e4rz 2024.pdf"},
        {"unquoted", "attachment; filename==?utf-8?Q?caf=C3=A9.txt?=", "", "caf\u00e9.txt"},
        {"in the name parameter", "", "application/pdf; name=\"=?utf-8?B?w6k=?=.pdf\"", "\u00e9.pdf"},
        {"a character split over two words, folded",
         "attachment; filename=\"=?UTF-8?B?5pel5g==?=\n =?UTF-8?B?nKzoqp4udHh0?=\"", "", "\u65e5\u672c\u8a9e.txt"},
        {"Q underscores and text around the words", "attachment; filename=\"a =?utf-8?q?b_c?= d\"", "", "a b c d"},
        {"words of two charsets joined without their space",
         "attachment; filename=\"=?iso-8859-1?Q?=E9?= =?utf-8?Q?=C3=A8?=\"", "", "\u00e9\u00e8"},
        {"language suffix on the charset", "attachment; filename=\"=?utf-8*fr?Q?=C3=A9?=\"", "", "\u00e9"},
        {"an encoded word inside an encoded word is not decoded twice",
         "attachment; filename=\"=?utf-8?Q?=3D=3Futf-8=3FQ=3Fx=3F=3D?=\"", "", "=?utf-8?Q?x?="},
        {"broken words stay text", "attachment; filename=\"=?utf-8?X?a?= =?utf-8?Q?b =?\"", "",
         "=?utf-8?X?a?= =?utf-8?Q?b =?"},
        {"unknown charset keeps valid UTF-8", "attachment; filename=\"=?x-unknown?Q?r=C3=A9s.txt?=\"", "",
         "r\u00e9s.txt"},
        {"unknown charset drops other bytes above 127", "attachment; filename=\"=?x-unknown?Q?r=E9sum=E9.txt?=\"", "",
         "rsum.txt"},
        {"a charset name no charset has", "attachment; filename=\"=?../../x?Q?a=E9?=\"", "", "a"},
        {"invalid sequence in UTF-8 keeps the rest", "attachment; filename=\"=?utf-8?Q?a=FFb=C3=A9?=\"", "",
         "ab\u00e9"},
        {"incomplete character at the end", "attachment; filename=\"=?utf-8?Q?ab=C3?=\"", "", "ab"},
        {"raw UTF-8 value", "attachment; filename=\"\u7ba1\u7406.doc\"", "", "\u7ba1\u7406.doc"},
        {"raw 8-bit value that is not UTF-8", "attachment; filename=\"caf\xe9.txt\"", "", "caf.txt"},
        {"iso-2022-jp", "attachment; filename=\"=?iso-2022-jp?B?GyRCJV4lJCVrJTklSCE8JXNJPTwoGyhCLmJtcA==?=\"", "",
         "\u30de\u30a4\u30eb\u30b9\u30c8\u30fc\u30f3\u8868\u793a.bmp"},
        {"ISO-8859-1 Q", "attachment; filename=\"=?ISO-8859-1?Q?todo-d=E9jeuner.txt?=\"", "", "todo-d\u00e9jeuner.txt"},
        {"ISO-8859-1 Q in the name parameter", "", "text/plain; name=\"=?ISO-8859-1?Q?todo-d=E9jeuner.txt?=\"",
         "todo-d\u00e9jeuner.txt"},
        {"shift_jis", "attachment; filename=\"=?shift_jis?B?jpGXvy54bHM=?=\"", "", "\u8cc7\u6599.xls"},
        {"euc-jp", "attachment; filename=\"=?euc-jp?B?tcS79s+/LnR4dA==?=\"", "", "\u8b70\u4e8b\u9332.txt"},
        {"gb2312", "attachment; filename=\"=?gb2312?B?sai45i5kb2M=?=\"", "", "\u62a5\u544a.doc"},
        {"gbk", "attachment; filename=\"=?GBK?B?sai45i5kb2M=?=\"", "", "\u62a5\u544a.doc"},
        {"gb18030 with a character beyond the BMP", "attachment; filename=\"=?gb18030?B?zsS8/pUygjYudHh0?=\"", "",
         "\u6587\u4ef6\U00020000.txt"},
        {"big5", "attachment; filename=\"=?big5?B?s/inaS5kb2M=?=\"", "", "\u5831\u544a.doc"},
        {"euc-kr", "attachment; filename=\"=?euc-kr?B?uriw7bytLmh3cA==?=\"", "", "\ubcf4\uace0\uc11c.hwp"},
        {"koi8-r", "attachment; filename=\"=?koi8-r?Q?=EF=D4=DE=A3=D4.pdf?=\"", "",
         "\u041e\u0442\u0447\u0451\u0442.pdf"},
        {"koi8-u", "attachment; filename=\"=?koi8-u?B?+tem1C5wZGY=?=\"", "", "\u0417\u0432\u0456\u0442.pdf"},
        {"windows-1251", "attachment; filename=\"=?windows-1251?B?zvL35fIucGRm?=\"", "",
         "\u041e\u0442\u0447\u0435\u0442.pdf"},
        {"windows-1252", "attachment; filename=\"=?windows-1252?Q?Caf=E9.txt?=\"", "", "Caf\u00e9.txt"},
        {"iso-8859-2", "attachment; filename=\"=?iso-8859-2?Q?Za=BF=F3=B3=E6.txt?=\"", "",
         "Za\u017c\u00f3\u0142\u0107.txt"},
        {"iso-8859-7", "attachment; filename=\"=?iso-8859-7?B?wfH35d/vLnR4dA==?=\"", "",
         "\u0391\u03c1\u03c7\u03b5\u03af\u03bf.txt"},
        {"us-ascii", "attachment; filename=\"=?us-ascii?Q?plain.txt?=\"", "", "plain.txt"},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(nameOf(row.disposition, row.contentType), row.expected);
    }
}

// Hostile values: the result is still a name and the work stays linear (the sizes
// here would take minutes with quadratic work under the sanitizers).
TEST(PartFileName, HostileValues) {
    // Adds sections 99999 down to 0 in reverse order, so every one must be reordered before
    // joining, and the result is 100000 'x's.
    std::string sections = "attachment";
    for (int i = 99999; i >= 0; --i)
        sections += "; filename*" + std::to_string(i) + "=x";
    EXPECT_EQ(nameOf(sections), std::string(100000, 'x'));

    // A 10 KiB charset name that matches no charset: the RFC 2231 bytes %C3%A9 are valid UTF-8 and
    // kept, giving "aé", while the Q word's =E9 is not valid UTF-8 and is dropped, giving "b".
    std::string charset(10 * 1024, 'a');
    EXPECT_EQ(nameOf("attachment; filename*=" + charset + "''a%C3%A9"), "a\u00e9");
    EXPECT_EQ(nameOf("attachment; filename=\"=?" + charset + "?Q?b=E9?=\""), "b");

    // Builds 100000 encoded-word openings "=?" with no closing "?=". All of them stay as text, and
    // rescanning to the end from each opening would make the work quadratic.
    std::string starts;
    for (int i = 0; i < 50000; ++i)
        starts += "=?a=?b";
    EXPECT_EQ(nameOf("attachment; filename=\"" + starts + "\""), starts);

    // 20000 adjacent words, each followed by a space. The spaces between words are dropped and
    // only the one after the last word stays, giving 20000 'a's and a single trailing space.
    std::string words;
    for (int i = 0; i < 20000; ++i)
        words += "=?utf-8?Q?a?= ";
    EXPECT_EQ(nameOf("attachment; filename=\"" + words + "\""), std::string(20000, 'a') + " ");
}

}  // namespace
}  // namespace vexfold
