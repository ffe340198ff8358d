#!/usr/bin/env bash
# files-from.sh VEXFOLD - --files-from reads its inputs from a list, -0 a NUL-separated one
#
# Messages of one attachment each, under names that a list must keep as they are (a
# '*' that is no pattern, a newline for -0), a Maildir and a missing file, listed
# with relative paths (taken after -C) and absolute ones, with empty lines; every
# attachment must come out with the bytes that were encoded, each exactly once.
. "$(dirname "$0")/lib.sh"

message() {  # message FILE NAME
    printf 'Subject: %s\nMIME-Version: 1.0\nContent-Type: application/octet-stream; name="%s"\n' "$2" "$2"
    printf 'Content-Transfer-Encoding: base64\n\n'
    printf 'the bytes of %s\n' "$2" | base64
}
mkdir -p in/md/cur in/md/new in/md/tmp out
message in/plain.eml plain.bin >in/plain.eml
message x x.bin >'in/star*.eml'
message x extra.bin >in/star-not-listed.eml
message x maildir.bin >in/md/new/1
message x absolute.bin >in/absolute.eml
message x newline.bin >"in/new
line.eml"

check_outputs() {  # LABEL NAME...
    local label=$1 name
    shift
    for name in "$@"; do
        [ "$(cat "out/$name" 2>/dev/null)" = "the bytes of $name" ] || fail "$label: $name missing or wrong"
    done
    [ "$(ls out | wc -l)" = $# ] || fail "$label: $(ls out | wc -l) files in out, expected $#: $(ls out | tr '\n' ' ')"
}

# Relative entries are taken after -C; the list itself, named before -C, where we are.
printf '../in/plain.eml\n\n../in/star*.eml\n../in/md\n%s/in/absolute.eml\n../in/missing.eml\n' "$scratch" >list
"$vexfold" --files-from list -C out >stdout 2>stderr
status=$?
[ $status = 0 ] || fail "list: exit status $status"
grep -qx '../in/missing.eml: No such file or directory' stderr || fail "list: missing entry not reported: $(cat stderr)"
check_outputs list plain.bin x.bin maildir.bin absolute.bin

# A file argument comes first, then the list from standard input, NUL-separated.
rm -rf out && mkdir out
printf '../in/new\nline.eml\0../in/plain.eml\0' | "$vexfold" -C out -0 --files-from - ../in/absolute.eml >stdout 2>stderr ||
    fail "-0: exit status $?"
[ -s stderr ] && fail "-0: standard error: $(cat stderr)"
printf 'absolute.bin (application/octet-stream)\nnewline.bin (application/octet-stream)\nplain.bin (application/octet-stream)\n' >expected
cmp -s stdout expected || fail "-0: lines not in argument-then-list order: $(cat stdout)"
check_outputs -0 absolute.bin newline.bin plain.bin

# A list that cannot be opened names itself and ends the run with 1, reading nothing.
for list in absent.list in; do
    rm -rf out && mkdir out
    "$vexfold" -C out --files-from "$list" ../in/plain.eml >stdout 2>stderr
    status=$?
    [ $status = 1 ] || fail "unopenable $list: exit status $status"
    grep -q "^$list: " stderr || fail "unopenable $list: not named: $(cat stderr)"
    [ -z "$(ls out)" ] || fail "unopenable $list: files were written"
done

# -0 alone is a usage error.
"$vexfold" -0 in/plain.eml >/dev/null 2>stderr
[ $? = 1 ] || fail "-0 without --files-from: not a usage error"
exit $failed
