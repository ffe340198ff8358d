#!/usr/bin/env bash
# unicode-names.sh VEXFOLD - names written by another program's MIME encoder
#
# Python's email package encodes every name twice, each time in a message of its
# own: as RFC 2231 parameters (policy.default for UTF-8, with its own continuations
# for long names; email.utils.encode_rfc2231 for the other charsets) and as quoted
# RFC 2047 words as some mail clients write them (email.header, long names folded
# over several words). The expected name of each part
# is computed here with unicodedata: letters, marks and
# digits kept in NFC, ASCII safe characters kept, everything else dropped, no
# leading dot, at most 200 bytes. vexfold must print exactly those names and write
# each body under its name. Skipped (77) without python3.
set -u
vexfold=$(realpath "$1")
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexfold-unicode-names.XXXXXX")
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
export TMP=$scratch/store LC_ALL=C
mkdir "$TMP"

python3 - "$scratch" <<'EOF' || exit 1
import email.header
import email.message
import email.policy
import email.utils
import sys
import unicodedata

scratch = sys.argv[1]

# (charset, name): every charset the names are written in, scripts of many kinds,
# hidden characters, symbols and names long enough to be continued.
names = [
    ("utf-8", "Rechnung März 2024.pdf"),
    ("utf-8", "todo-déjeuner.txt"),
    ("utf-8", "マイルストーン表示.bmp"),
    ("utf-8", "管理.doc"),
    ("utf-8", "Ελληνικά έγγραφα.odt"),
    ("utf-8", "Отчёт за квартал.xlsx"),
    ("utf-8", "תקציב.csv"),
    ("utf-8", "تقرير ٢٠٢٤.pdf"),
    ("utf-8", "हिन्दी दस्तावेज़.docx"),
    ("utf-8", "ภาษาไทย.txt"),
    ("utf-8", "한국어 문서.hwp"),
    ("utf-8", "Ⅻ² ½ ③.txt"),
    ("utf-8", "invoice\u202egpj.exe"),
    ("utf-8", "zero\u200bwidth\u200d\ufeff.txt"),
    ("utf-8", "private\ue000use.txt"),
    ("utf-8", "★★★ stars.pdf"),
    ("utf-8", "★★★.pdf"),
    ("utf-8", "emoji 😀 name.png"),
    ("utf-8", "e\u0301cole decomposed.txt"),
    ("utf-8", "Å Kelvin \u212a.txt"),
    ("utf-8", "naïve façade résumé " * 6 + ".txt"),
    ("utf-8", "長い名前" * 30 + ".txt"),
    ("utf-8", ".hidden-ünïcode"),
    ("iso-8859-1", "Café crème.txt"),
    ("iso-8859-2", "Zażółć gęślą.txt"),
    ("iso-8859-5", "Документ.pdf"),
    ("iso-8859-7", "Αρχείο.txt"),
    ("iso-8859-15", "Prix en €uro.txt"),
    ("windows-1250", "Příliš žluťoučký.txt"),
    ("windows-1251", "Отчет.pdf"),
    ("windows-1252", "Smörgåsbord.txt"),
    ("koi8-r", "Привет мир.txt"),
    ("koi8-u", "Звіт їжі.pdf"),
    ("shift_jis", "資料 一覧.xls"),
    ("euc-jp", "議事録.txt"),
    ("iso-2022-jp", "会議資料.pdf"),
    ("gb2312", "报告 草稿.doc"),
    ("gbk", "简体中文.txt"),
    ("gb18030", "文件𠀀.txt"),
    ("big5", "繁體中文.doc"),
    ("euc-kr", "보고서.hwp"),
]

SAFE_ASCII = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_^$~!#%&{}@`'().")


def kept(text):
    return "".join(
        c for c in text
        if (ord(c) < 128 and c in SAFE_ASCII) or (ord(c) >= 128 and unicodedata.category(c)[0] in "LMN"))


def expected(name, unnamed):
    safe = kept(unicodedata.normalize("NFC", kept(name)))
    encoded = safe.encode("utf-8")
    if len(encoded) > 200:
        cut = 200
        while cut > 0 and (encoded[cut] & 0xC0) == 0x80:
            cut -= 1
        safe = encoded[:cut].decode("utf-8")
    if safe == "" or safe.startswith("."):
        unnamed[0] += 1
        safe = "part%d" % unnamed[0] + safe
    return safe


def disposition(style, charset, name):
    if style == "rfc2047":
        words = email.header.Header(name, charset).encode()
        # email.header labels two charsets with Python's codec names, which no mail
        # client writes: put back the registered ones.
        words = words.replace("=?eucgb2312_cn?", "=?gb2312?").replace("=?big5_tw?", "=?big5?")
        return 'Content-Disposition: attachment; filename="%s"' % words
    if charset != "utf-8":
        return "Content-Disposition: attachment; filename*=" + email.utils.encode_rfc2231(name, charset)
    part = email.message.EmailMessage(policy=email.policy.default)
    part.add_header("Content-Disposition", "attachment", filename=name)
    return part.as_string(policy=email.policy.default.clone(linesep="\n")).split("\n\n")[0]


number = 0
for style in ("rfc2231", "rfc2047"):
    message = ["From: sender@example.org\nSubject: names\nMIME-Version: 1.0\n"
               'Content-Type: multipart/mixed; boundary="sep"\n\n']
    lines = []
    unnamed = [0]
    for charset, name in names:
        number += 1
        body = "body %d\n" % number
        message.append("--sep\nContent-Type: application/octet-stream\n%s\n\n%s\n"
                       % (disposition(style, charset, name), body))
        final = expected(name, unnamed)
        lines.append("%s (application/octet-stream)" % final)
        with open("%s/%s.expected-%s" % (scratch, style, final.replace("/", "_")), "w") as out:
            out.write(body)
    message.append("--sep--\n")
    with open("%s/%s.eml" % (scratch, style), "w", encoding="utf-8") as out:
        out.write("".join(message))
    with open("%s/%s.lines" % (scratch, style), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
print("%d names" % number)
EOF

failed=0
for style in rfc2231 rfc2047; do
    mkdir "$scratch/$style"
    (cd "$scratch/$style" && "$vexfold" ../$style.eml >"$scratch/stdout" 2>"$scratch/stderr") ||
        { echo "FAIL: $style: exit status $?"; failed=1; }
    [ -s "$scratch/stderr" ] && { echo "FAIL: $style: standard error:"; cat "$scratch/stderr"; failed=1; }
    if ! diff "$scratch/$style.lines" "$scratch/stdout"; then
        echo "FAIL: $style: the names differ (expected < > printed)"
        failed=1
    fi
    while IFS= read -r line; do
        name=${line% (application/octet-stream)}
        if ! cmp -s "$scratch/$style/$name" "$scratch/$style.expected-${name//\//_}"; then
            echo "FAIL: $style: $name does not hold its body"
            failed=1
        fi
    done <"$scratch/$style.lines"
done
[ $failed = 0 ] && echo "all names as expected"
exit $failed
