#!/usr/bin/env bash
# partial-store-safety.sh VEXFOLD - the fragment store is never used through another's hands
#
# A "parts" directory that is a symbolic link, or that another user owns (this
# needs root: chown nobody), is refused once with "store <path> <why>"; a collection
# directory so with "<path>: Operation not permitted". The fragment is dropped, with
# nothing written through the link or into the foreign directory. An id that keeps
# no safe character is stored like any other. Store files that are symbolic links
# are never followed: links at store names are replaced when the file is written,
# links at temporary names are cleared away.
. "$(dirname "$0")/lib.sh"

# fragment ID NUMBER TOTAL: a fragment message of the message "hello.txt".
fragment() {
    printf 'Subject: hello\nContent-Type: message/partial; id="%s"; number=%s; total=%s\n\n' "$1" "$2" "$3"
    case $2 in
    1) printf 'Content-Type: text/plain; name="hello.txt"\n\nhello, ' ;;
    2) printf 'world\n' ;;
    esac
}

# run LABEL [EXPECTED_STDERR]: runs vexfold on frag.eml in a fresh output directory.
run() {
    rm -rf out && mkdir out
    (cd out && "$vexfold" ../frag.eml >../stdout 2>../stderr)
    local status=$?
    [ $status = 0 ] || fail "$1: exit status $status"
    [ $# = 1 ] || [ "$(cat stderr)" = "$2" ] || fail "$1: stderr: $(head -c 300 stderr)"
}

# refused LABEL REPORT: the fragment was dropped with REPORT.
refused() {
    run "$1" "$2"
    [ "$(cat stdout)" = "Did not find anything to unpack from ../frag.eml" ] || fail "$1: stdout: $(head -c 300 stdout)"
}

# untouched LABEL DIR: nothing was written into DIR.
untouched() {
    [ -z "$(ls -A "$2")" ] || fail "$1: written into $2: $(ls -A "$2" | head -3)"
}

reset() {
    rm -rf "$TMP" victim && mkdir -p "$TMP" victim
}

fragment abc@example.org 1 2 >frag.eml

reset
ln -s "$scratch/victim" "$TMP/parts"
refused "parts is a link" "store $TMP/parts is a symbolic link"
untouched "parts is a link" victim

reset
mkdir -m 700 "$TMP/parts"
abc=$TMP/parts/$(collection message abc@example.org)
ln -s "$scratch/victim" "$abc"
refused "id directory is a link" "$abc: Operation not permitted"
untouched "id directory is a link" victim

if [ "$(id -u)" = 0 ]; then
    reset
    mkdir -m 777 "$TMP/parts" && chown nobody "$TMP/parts"
    refused "parts owned by another user" "store $TMP/parts belongs to another user"
    untouched "parts owned by another user" "$TMP/parts"

    reset
    mkdir -m 700 "$TMP/parts" && mkdir -m 777 "$abc" && chown nobody "$abc"
    refused "id directory owned by another user" "$abc: Operation not permitted"
    untouched "id directory owned by another user" "$abc"
else
    echo "not root: the checks of foreign owners are skipped"
fi

reset
fragment '<...>' 1 2 >frag.eml
run "id without kept characters" ""
[ "$(cat stdout)" = "Saving part 1 of 2 <...>" ] || fail "id without kept characters: stdout"
[ -f "$TMP/parts/$(collection message '<...>')/1" ] || fail "id without kept characters: $(ls "$TMP/parts")"

# Links planted among the store files, at real and at temporary names, are
# replaced or cleared away, never written through.
reset
echo precious >victim/file
dir=$abc
mkdir -p -m 700 "$dir"
for name in CT 1 FULL .tmp-1 .tmp-CT .tmp-FULL; do
    ln -s "$scratch/victim/file" "$dir/$name"
done
fragment abc@example.org 1 2 >frag.eml
run "first fragment over links" ""
[ "$(cat stdout)" = "Saving part 1 of 2 abc@example.org" ] || fail "first fragment over links: stdout: $(head -c 300 stdout)"
[ -f "$dir/1" ] && [ ! -L "$dir/1" ] || fail "fragment file: the link was kept"
[ "$(cat "$dir/CT")" = 2 ] && [ ! -L "$dir/CT" ] || fail "count file: the link was kept"
[ -z "$(cd "$dir" && ls -A | grep '^\.tmp-')" ] || fail "links at temporary names were kept: $(ls -A "$dir")"

fragment abc@example.org 2 2 >frag.eml
run "joined file is a link" ""
[ "$(cat out/hello.txt 2>/dev/null)" = "hello, world" ] || fail "joined file is a link: hello.txt: $(cat out/hello.txt 2>&1)"
[ ! -e "$dir" ] || fail "joined file is a link: $dir is left: $(ls -A "$dir")"
[ "$(cat victim/file)" = precious ] || fail "a store file link was written through"
exit $failed
