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

# make_sample NAME SIZE : random bytes, or every byte value four times for "all".
make_sample() {
    if [ "$2" = all ]; then
        /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4)' >"$scratch/$1"
    else
        head -c "$2" /dev/urandom >"$scratch/$1"
    fi
}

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
in_order=() reversed=()
for i in $(seq 1 "$count"); do
    { printf 'Subject: big.bin (%d/%d)\n\n' "$i" "$count"; cat "${pieces[$((i - 1))]}"; } >"$scratch/post$i.txt"
    in_order+=("$scratch/post$i.txt")
    reversed=("$scratch/post$i.txt" "${reversed[@]}")
done
fresh_output
run_vexfold "pieces in order" "${in_order[@]}"
expect_same "pieces in order" "$scratch/big.bin" "$scratch/out/big.bin"
expect_store_empty "pieces in order"
fresh_output
run_vexfold "pieces reversed" "${reversed[@]}"
expect_same "pieces reversed" "$scratch/big.bin" "$scratch/out/big.bin"
expect_store_empty "pieces reversed"
# Shuffled, over three runs: the first two runs must not write the file yet.
mapfile -t shuffled < <(printf '%s\n' "${in_order[@]}" | shuf --random-source=<(yes))
third=$((count / 3))
fresh_output
run_vexfold "shuffled run 1" "${shuffled[@]:0:third}"
run_vexfold "shuffled run 2" "${shuffled[@]:third:third}"
[ -e "$scratch/out/big.bin" ] && fail "shuffled: big.bin written before all pieces arrived"
run_vexfold "shuffled run 3" "${shuffled[@]:$((2 * third))}"
expect_same "shuffled over three runs" "$scratch/big.bin" "$scratch/out/big.bin"
expect_store_empty "shuffled over three runs"

[ $failed = 0 ] && echo "xxencoded files from uuenview: every file byte-identical"
exit $failed
