#!/usr/bin/env bash
# store-failed-write.sh VEXFOLD - a collection whose output cannot be written keeps every piece
#
# Three collections wait in the store for their last piece: a yEnc file of four
# pieces with a description, a uuencoded file of two pieces, and a message in three
# message/partial fragments with a 150,000-byte attachment. The last pieces then
# arrive in a run whose writes fail part way: under a file size limit (ulimit -f,
# where the joined message itself is too large for the store), and, as root, into
# a full tmpfs (where the attachment of the joined message is what fails). That run
# names each file and the reason and exits 3 with --strict-exit; no file is left
# under an output's name, and every collection stays, pieces and all. Once there is
# room again, the next piece (the last postings again) or the same inputs again give
# every file byte for byte, the description beside its file, and an empty store.
. "$(dirname "$0")/lib.sh"

python3 - <<'PY' || exit 1
import base64, binascii, random
rng = random.Random(27)

def yenc_lines(data):
    lines, line = [], bytearray()
    for byte in data:
        value = (byte + 42) % 256
        if value in (0, 10, 13, 61) or (not line and value in (9, 32, 46)):
            line += bytes((61, (value + 64) % 256))
        else:
            line.append(value)
        if len(line) >= 128:
            lines.append(bytes(line) + b"\n")
            line = bytearray()
    if line:
        lines.append(bytes(line) + b"\n")
    return b"".join(lines)

y = rng.randbytes(300000)
open("y.orig", "wb").write(y)
for part in range(1, 5):
    begin, end = (part - 1) * 75000, part * 75000
    text = b"Subject: y.bin (%d/4)\n\n" % part
    if part == 1:
        text += b"A picture of the harbour at night.\n\n"
    text += b"=ybegin part=%d total=4 line=128 size=300000 name=y.bin\n" % part
    text += b"=ypart begin=%d end=%d\n" % (begin + 1, end)
    text += yenc_lines(y[begin:end])
    text += b"=yend size=75000 part=%d pcrc32=%08x\n" % (part, binascii.crc32(y[begin:end]))
    open("y%d.txt" % part, "wb").write(text)

u = rng.randbytes(120000)
open("u.orig", "wb").write(u)
lines = [binascii.b2a_uu(u[i:i + 45]) for i in range(0, len(u), 45)]
half = len(lines) // 2
open("u1.txt", "wb").write(b"Subject: u.bin (1/2)\n\nbegin 644 u.bin\n" + b"".join(lines[:half]))
open("u2.txt", "wb").write(b"Subject: u.bin (2/2)\n\n" + b"".join(lines[half:]) + b"`\nend\n")

m = rng.randbytes(150000)
open("m.orig", "wb").write(m)
message = (b"Subject: the harbour\nMIME-Version: 1.0\n"
           b"Content-Type: application/octet-stream; name=m.bin\nContent-Transfer-Encoding: base64\n\n"
           + base64.encodebytes(m)).splitlines(keepends=True)
third = len(message) // 3
for number, chunk in enumerate((message[:third], message[third:2 * third], message[2 * third:]), 1):
    open("m%d.eml" % number, "wb").write(
        b"Subject: the harbour (%d/3)\nMIME-Version: 1.0\n"
        b"Content-Type: message/partial; id=\"harbour@example.org\"; number=%d; total=3\n\n" % (number, number)
        + b"".join(chunk))
PY

y_store=$TMP/parts/$(collection file y.bin 300000)
u_store=$TMP/parts/$(collection file u.bin)
m_store=$TMP/parts/$(collection message harbour@example.org)
first=(y1.txt y2.txt y3.txt u1.txt m1.eml m2.eml)
last=(y4.txt u2.txt m3.eml)

# store_first DIR: a fresh store and DIR, and the pieces before the last stored.
store_first() {
    rm -rf "$TMP" "$1"/* && mkdir "$TMP"
    (cd "$1" && "$vexfold" "${first[@]/#/$scratch/}" >/dev/null 2>&1) || fail "$1: storing the first pieces: $?"
}

# expect_kept LABEL DIR MESSAGE_FILES: after the failed run, nothing in DIR and each
# collection whole in the store (the message as its fragments or as the file joined from them).
expect_kept() {
    [ "$(grep -c '^Saving part' stdout)" = 3 ] || fail "$1: the last pieces were not all stored: $(cat stdout)"
    [ -z "$(ls -A "$2")" ] || fail "$1: left in the output directory: $(ls -A "$2" | tr '\n' ' ')"
    [ "$(ls "$y_store" | grep -v -x -e RECORD -e CT -e DONE | tr '\n' ' ')" = "0 1 2 3 4 " ] ||
        fail "$1: the yEnc pieces are not all kept: $(ls "$y_store" 2>&1 | tr '\n' ' ')"
    [ "$(ls "$u_store" | grep -v -x -e RECORD -e CT -e DONE | tr '\n' ' ')" = "1 2 " ] ||
        fail "$1: the uuencoded pieces are not all kept: $(ls "$u_store" 2>&1 | tr '\n' ' ')"
    [ "$(ls "$m_store" | grep -v -x -e RECORD -e CT -e DONE | tr '\n' ' ')" = "$3 " ] ||
        fail "$1: the message is not kept: $(ls "$m_store" 2>&1 | tr '\n' ' ')"
    [ "$("$vexfold" --pending | wc -l)" = 3 ] || fail "$1: --pending: $("$vexfold" --pending)"
}

# expect_done LABEL DIR: every file whole in DIR, the description beside y.bin, the store empty.
expect_done() {
    local name
    for name in y u m; do
        cmp -s "$name.orig" "$2/$name.bin" || fail "$1: $name.bin differs from the original"
    done
    [ "$(cat "$2/y.dsc" 2>&1)" = "A picture of the harbour at night." ] || fail "$1: y.dsc: $(cat "$2/y.dsc" 2>&1)"
    expect_store_empty "$1"
}

# The file size limit: 100 KiB, below every output and the joined message.
mkdir out
store_first out
(cd out && ulimit -f 100 && exec "$vexfold" --strict-exit "${last[@]/#/../}" >../stdout 2>../stderr)
status=$?
[ $status = 3 ] || fail "ulimit -f: exit status $status, not 3"
sort stderr | cmp -s - <(printf '%s: File too large\n' "$m_store/FULL" u.bin y.bin | sort) ||
    fail "ulimit -f: standard error: $(cat stderr)"
expect_kept "ulimit -f" out "1 2 3"
# The next piece: the last postings again, with no limit.
(cd out && "$vexfold" --strict-exit "${last[@]/#/../}" >../stdout 2>../stderr) || fail "after ulimit -f: exit status $?"
[ -s stderr ] && fail "after ulimit -f: standard error: $(cat stderr)"
expect_done "after ulimit -f" out

# A full filesystem for the output directory, where a small tmpfs can be mounted.
if [ "$(id -u)" = 0 ] && mkdir full && mount -t tmpfs -o size=1m tmpfs full 2>/dev/null; then
    trap 'umount "$scratch/full"; remove_scratch' EXIT
    store_first full
    head -c 960k /dev/zero >filler && mv filler full/
    (cd full && "$vexfold" --strict-exit "${last[@]/#/../}" >../stdout 2>../stderr)
    status=$?
    rm full/filler
    [ $status = 3 ] || fail "full disk: exit status $status, not 3"
    sort stderr | cmp -s - <(printf '%s: No space left on device\n' m.bin u.bin y.bin | sort) ||
        fail "full disk: standard error: $(cat stderr)"
    expect_kept "full disk" full FULL
    # The same inputs again, once there is room.
    (cd full && "$vexfold" --strict-exit "${first[@]/#/../}" "${last[@]/#/../}" >../stdout 2>../stderr) ||
        fail "after the full disk: exit status $?"
    [ -s stderr ] && fail "after the full disk: standard error: $(cat stderr)"
    expect_done "after the full disk" full
else
    echo "no tmpfs mounted (not root): the failed writes are shown by ulimit -f alone"
fi
exit $failed
