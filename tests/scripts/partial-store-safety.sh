#!/usr/bin/env bash
# partial-store-safety.sh VEXFOLD - the fragment store is never used through another's hands
#
# A "parts" or id directory that is a symbolic link, or that another user owns (this
# needs root: chown nobody), is refused with "<path>: Operation not permitted" and
# the fragment is dropped, with nothing written through the link or into the foreign
# directory. So is an id that keeps no character. Store files that are symbolic
# links are not followed: the count file and a fragment file report the failure,
# and a joined file left as a link is replaced, not written through.
set -u
vexfold=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexfold-partial-safety.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
export LC_ALL=C TMP=$scratch/store
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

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

# refused LABEL PATH: the fragment was dropped with the report of PATH.
refused() {
    run "$1" "$2: Operation not permitted"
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
refused "parts is a link" "$TMP/parts"
untouched "parts is a link" victim

reset
mkdir -m 700 "$TMP/parts"
ln -s "$scratch/victim" "$TMP/parts/abc@exampleorg"
refused "id directory is a link" "$TMP/parts/abc@exampleorg"
untouched "id directory is a link" victim

if [ "$(id -u)" = 0 ]; then
    reset
    mkdir -m 777 "$TMP/parts" && chown nobody "$TMP/parts"
    refused "parts owned by another user" "$TMP/parts"
    untouched "parts owned by another user" "$TMP/parts"

    reset
    mkdir -m 700 "$TMP/parts" && mkdir -m 777 "$TMP/parts/abc@exampleorg" && chown nobody "$TMP/parts/abc@exampleorg"
    refused "id directory owned by another user" "$TMP/parts/abc@exampleorg"
    untouched "id directory owned by another user" "$TMP/parts/abc@exampleorg"
else
    echo "not root: the checks of foreign owners are skipped"
fi

reset
fragment '<...>' 1 2 >frag.eml
run "id without kept characters"
grep -qx "$TMP/parts/*: Operation not permitted" stderr || fail "id without kept characters: stderr: $(head -c 300 stderr)"
[ "$(cat stdout)" = "Did not find anything to unpack from ../frag.eml" ] || fail "id without kept characters: stdout"
untouched "id without kept characters" "$TMP/parts"

# Links planted among the store files.
reset
echo precious >victim/file
dir=$TMP/parts/abc@exampleorg
mkdir -p -m 700 "$dir"
ln -s "$scratch/victim/file" "$dir/CT"
fragment abc@example.org 1 2 >frag.eml
run "count file is a link" "$dir/CT: Too many levels of symbolic links"
[ ! -e "$dir/1" ] || fail "count file is a link: the fragment was stored"

rm "$dir/CT"
ln -s "$scratch/victim/file" "$dir/1"
run "fragment file is a link" "$dir/1: Too many levels of symbolic links"
[ "$(cat stdout)" = "Saving part 1 of 2 abc@example.org" ] || fail "fragment file is a link: stdout: $(head -c 300 stdout)"

rm "$dir/1"
ln -s "$scratch/victim/file" "$dir/FULL"
run "first fragment stored" ""
fragment abc@example.org 2 2 >frag.eml
run "joined file is a link" ""
[ "$(cat out/hello.txt 2>/dev/null)" = "hello, world" ] || fail "joined file is a link: hello.txt: $(cat out/hello.txt 2>&1)"
[ ! -e "$dir" ] || fail "joined file is a link: $dir is left: $(ls -A "$dir")"
[ "$(cat victim/file)" = precious ] || fail "a store file link was written through"
exit $failed
