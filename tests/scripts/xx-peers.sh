#!/usr/bin/env bash
# xx-peers.sh VEXFOLD - files xxencoded by uudeview's uuenview -x decode byte for byte
#
# Files of 0, 1, 127, 128, 129 bytes, 1 MiB and one holding every byte value, each
# in one mail with a Subject line; the 1 MiB file split with -200 (lines a part)
# into postings under Subject lines "big.bin (i/N)", given in order, in reverse, and
# shuffled over three runs. Skipped (exit 77) when uuenview is not installed.
set -u
if ! command -v uuenview >/dev/null; then
    echo "SKIP: uuenview (uudeview) is not installed"
    exit 77
fi

. "$(dirname "$0")/lib.sh"
mkdir -p "$TMP" "$scratch/out"

for size in 0 1 127 128 129 1048576 all; do
    make_sample data.bin "$size"
    { printf 'From: peer@example.org\nSubject: data.bin, xxencoded\n\nThe file follows.\n\n'
      (cd "$scratch" && uuenview -x data.bin); } >"$scratch/mail.txt"
    fresh_output
    run_vexfold "$size bytes" "$scratch/mail.txt"
    expect_same "$size bytes" "$scratch/data.bin" "$scratch/out/data.bin"
    expect_store_empty "$size bytes"
done

make_sample big.bin 1048576
mkdir -p "$scratch/split"
(cd "$scratch" && uuenview -x -200 -od split big.bin) || fail "uuenview -200 failed"
pieces=("$scratch"/split/big.*)
count=${#pieces[@]}
[ "$count" -ge 3 ] || fail "uuenview made $count pieces"
posts=()
for i in $(seq 1 "$count"); do
    { printf 'Subject: big.bin (%d/%d)\n\n' "$i" "$count"; cat "${pieces[$((i - 1))]}"; } >"$scratch/post$i.txt"
    posts+=("$scratch/post$i.txt")
done
expect_pieces_join "$scratch/big.bin" "${posts[@]}"

[ $failed = 0 ] && echo "xxencoded files from uuenview: every file byte-identical"
exit $failed
