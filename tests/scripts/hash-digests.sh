#!/usr/bin/env bash
# hash-digests.sh VEXFOLD - --hash gives the digest that sha256sum, sha1sum and md5sum
# give of every file written
#
# For each algorithm, inputs of every kind (a base64 body of 3 MiB, larger than what
# is hashed at once, so that the worker thread hashes most of it; small MIME parts;
# a uuencoded file; a yEnc file joined from three pieces; a -u file that turns out to
# be a copy of another) are unpacked in one run, as text and as --json. Every file
# line must end in "ALGORITHM:HEX" and every written file's event must hold HEX,
# where HEX is what the coreutils tool prints for the file on disk and, for the large
# body, for the bytes that were encoded.
. "$(dirname "$0")/lib.sh"
cases=$here/../cases
head -c 3145728 /dev/urandom >big.bin
{
    printf 'Content-Type: application/octet-stream; name=big.bin\nContent-Transfer-Encoding: base64\n\n'
    base64 big.bin
} >inputs-big.eml
cp "$cases/mime-image-md5-ok/input/trip.eml" inputs-trip.eml
cp "$cases/uu-single-file/input/mail.txt" inputs-uu.txt
cp "$cases/yenc-pieces-three-runs/run1/input/post3.txt" inputs-y3.txt
cp "$cases/yenc-pieces-three-runs/run2/input/post1.txt" inputs-y1.txt
cp "$cases/yenc-pieces-three-runs/run3/input/post2.txt" inputs-y2.txt
inputs=(../inputs-big.eml ../inputs-trip.eml ../inputs-uu.txt ../inputs-y3.txt ../inputs-y1.txt ../inputs-y2.txt ../inputs-trip.eml)

for algorithm in sha256 sha1 md5; do
    for mode in text json; do
        rm -rf out "$TMP" && mkdir out "$TMP"
        extra=()
        [ $mode = json ] && extra=(--json)
        (cd out && "$vexfold" -u --hash $algorithm "${extra[@]}" "${inputs[@]}" >../lines 2>../errors) ||
            fail "$algorithm $mode: exit status $?"
        [ -s errors ] && fail "$algorithm $mode: standard error: $(head -3 errors)"
        if [ $mode = text ]; then
            grep -v '^Saving part' lines | sed -E "s/^(.*) \(.*\) $algorithm:([0-9a-f]+)$/\2 \1/;t;s/^/BAD /" >claimed
        else
            python3 -c '
import json, sys
for line in open("lines"):
    event = json.loads(line)
    if event["event"] == "file" and event["written"]:
        print(event.get(sys.argv[1], "MISSING"), event["name"])' $algorithm >claimed
        fi
        grep -q '^BAD\|^MISSING' claimed && fail "$algorithm $mode: lines without a digest: $(grep '^BAD\|^MISSING' claimed | head -3)"
        [ "$(wc -l <claimed)" = 5 ] || fail "$algorithm $mode: $(wc -l <claimed) files"
        while read -r digest name; do
            actual=$(cd out && ${algorithm}sum -- "$name" | cut -d' ' -f1)
            [ "$digest" = "$actual" ] || fail "$algorithm $mode: $name: $digest, ${algorithm}sum says $actual"
        done <claimed
        original=$(${algorithm}sum big.bin | cut -d' ' -f1)
        grep -q "^$original big.bin$" claimed || fail "$algorithm $mode: big.bin's digest is not that of its bytes"
    done
done
exit $failed
