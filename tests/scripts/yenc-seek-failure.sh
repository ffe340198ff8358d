#!/usr/bin/env bash
# yenc-seek-failure.sh VEXFOLD - a yEnc range the filesystem cannot reach is an error
#
# Two stored pieces of far.bin: the first at the start, the second at 16 TiB, past
# the largest file ext4 holds (16 TiB less a block), so the seek to it fails. The
# failure is reported under the file's name, no far.bin appears, and both pieces
# stay in the store, run after run. Other filesystems reach that offset: skipped.
. "$(dirname "$0")/lib.sh"

mkdir out "$TMP"
case $(stat -f -c %T out) in
ext2/ext3) ;;
*)
    echo "SKIP: the output directory is not on ext4"
    exit 77
    ;;
esac

python3 - <<'PYTHON' || exit 1
size = 2**44 + 10
for part, begin in ((1, 1), (2, 2**44 + 1)):
    data = bytes(b"piece %d..." % part)[:10]
    encoded = bytes((b + 42) % 256 for b in data)  # none of them needs an escape
    with open(f"post{part}.txt", "wb") as f:
        f.write(b"Subject: far.bin (%d/2)\n\n" % part)
        f.write(b"=ybegin part=%d total=2 line=128 size=%d name=far.bin\n" % (part, size))
        f.write(b"=ypart begin=%d end=%d\n" % (begin, begin + 9))
        f.write(encoded + b"\n")
        f.write(b"=yend size=10 part=%d\n" % part)
PYTHON

for run in 1 2; do
    (cd out && "$vexfold" -q "$scratch/post1.txt" "$scratch/post2.txt" >"$scratch/stdout" 2>"$scratch/stderr")
    grep -qx 'far.bin: Invalid argument' stderr || fail "run $run: no error under the file's name: $(cat stderr)"
    [ -z "$(ls -A out)" ] || fail "run $run: output left: $(ls -A out)"
    pieces=$(find "$TMP/parts" -type f -name '[12]' | wc -l)
    [ "$pieces" = 2 ] || fail "run $run: $pieces of the 2 pieces kept in the store"
done
exit $failed
