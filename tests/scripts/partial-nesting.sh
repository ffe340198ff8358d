#!/usr/bin/env bash
# partial-nesting.sh VEXFOLD - reassembled messages that hold fragments again
#
# 1. 150 levels of "fragment 1 of 1" inside each other, with distinct ids and with
#    one id throughout: the reassembled messages count as nesting levels, so the
#    levels 0 to 100 are stored and joined, the next one is skipped with "ignoring
#    part nested too deeply", and the store is cleaned up on the way back.
# 2. A joined message of more than one input block that holds, before another
#    attachment, a fragment of its own id: the inner reassembly writes a new joined
#    file, and the outer one still reads its own to the end.
. "$(dirname "$0")/lib.sh"

# expect_store LABEL: the store holds nothing but the "parts" directory.
expect_store() {
    local listing
    listing=$(cd "$TMP" && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$listing" = "./parts " ] || fail "$1: store holds $listing"
}

for ids in distinct same; do
    rm -rf "$TMP" out && mkdir -p "$TMP" out
    {
        for i in $(seq 0 149); do
            id=level$i
            [ $ids = same ] && id=level
            printf 'Content-Type: message/partial; id="%s"; number=1; total=1\n\n' "$id"
        done
        printf 'Content-Type: application/octet-stream; name=deep.bin\n\nbottom\n'
    } >nested-$ids.eml
    (cd out && "$vexfold" "../nested-$ids.eml" >../stdout 2>../stderr)
    status=$?
    [ $status = 0 ] || fail "$ids ids: exit status $status"
    [ "$(grep -c '^Saving part 1 of 1 level' stdout)" = 101 ] || fail "$ids ids: $(grep -c Saving stdout) progress lines"
    [ "$(grep -vc '^Saving part 1 of 1 level' stdout)" = 0 ] || fail "$ids ids: other output: $(grep -v Saving stdout | head -3)"
    if [ $ids = distinct ]; then
        [ "$(sed -n '101p' stdout)" = "Saving part 1 of 1 level100" ] || fail "distinct ids: last level $(sed -n '101p' stdout)"
    fi
    [ "$(cat stderr)" = "vexfold: warning: ignoring part nested too deeply" ] || fail "$ids ids: stderr $(head -c 300 stderr)"
    [ -z "$(ls -A out)" ] || fail "$ids ids: files written: $(ls -A out | head -3)"
    expect_store "$ids ids"
done

# 2. The same id inside its own joined message, with more than 64 KiB after it.
rm -rf "$TMP" out && mkdir -p "$TMP" out
head -c 150000 /dev/urandom >x.bin
head -c 200000 /dev/urandom >y.bin
{
    printf 'Content-Type: message/partial; id="self@example.org"; number=1; total=1\n\n'
    printf 'Content-Type: multipart/mixed; boundary="own"\n\n--own\n'
    printf 'Content-Type: message/partial; id="self@example.org"; number=1; total=1\n\n'
    printf 'Content-Type: application/octet-stream; name="x.bin"\nContent-Transfer-Encoding: base64\n\n'
    base64 x.bin
    printf '\n--own\n'
    printf 'Content-Type: application/octet-stream; name="y.bin"\nContent-Transfer-Encoding: base64\n\n'
    base64 y.bin
    printf '\n--own--\n'
} >self.eml
(cd out && "$vexfold" ../self.eml >../stdout 2>../stderr)
status=$?
expected='Saving part 1 of 1 self@example.org
Saving part 1 of 1 self@example.org
x.bin (application/octet-stream)
y.bin (application/octet-stream)'
[ $status = 0 ] || fail "own id: exit status $status"
[ "$(cat stdout)" = "$expected" ] || fail "own id: stdout $(head -c 500 stdout)"
[ ! -s stderr ] || fail "own id: stderr $(head -c 300 stderr)"
cmp -s x.bin out/x.bin || fail "own id: x.bin differs"
cmp -s y.bin out/y.bin || fail "own id: y.bin differs"
expect_store "own id"
exit $failed
