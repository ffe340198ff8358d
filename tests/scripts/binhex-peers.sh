#!/usr/bin/env bash
# binhex-peers.sh VEXFOLD - BinHex 4.0 text written by other encoders decodes byte for byte
#
# Convert::BinHex (libconvert-binhex-perl) and macutils' binhex each encode files of
# 0, 1, 127, 128, 129 bytes, 1 MiB, one of every byte value and one of long runs, in
# one plain mail each (each with its own marker line: macutils words it "(This file
# must be converted; you knew that already.)"), and in the text/plain part of a
# MIME mail, after a line of text that becomes the file's description. Each
# encoder's 1 MiB text is also split at line ends over three postings "big.hqx
# (i/3)" with a signature each, given in order, reversed, and one a run in a
# shuffled order. Exits 77 when an encoder is missing.
set -u
if ! perl -MConvert::BinHex -e 1 2>/dev/null || ! command -v binhex >/dev/null; then
    echo "SKIP: Convert::BinHex (libconvert-binhex-perl) or binhex (macutils) is not installed"
    exit 77
fi

. "$(dirname "$0")/lib.sh"
mkdir -p "$TMP" "$scratch/data"

# perl_binhex FILE NAME: the text Convert::BinHex writes for FILE under NAME.
perl_binhex() {
    perl -MConvert::BinHex -e '
        my $h = Convert::BinHex->new;
        $h->filename($ARGV[1]); $h->type("TEXT"); $h->creator("ttxt");
        $h->data(Path => $ARGV[0]); $h->resource(Data => "");
        $h->encode(\*STDOUT);' "$1" "$2" 2>/dev/null
}

# macutils_binhex FILE: the text macutils writes for FILE.
macutils_binhex() {
    (cd "$(dirname "$1")" && binhex -d "$(basename "$1")")
}

# encode ENCODER FILE NAME
encode() {
    if [ "$1" = perl ]; then perl_binhex "$2" "$3"; else macutils_binhex "$2"; fi
}

# Sample files: name size-or-recipe
make_samples() {
    for size in 0 1 127 128 129 1048576; do
        head -c $size /dev/urandom >"$scratch/data/s$size.bin"
    done
    python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4)' >"$scratch/data/all.bin"
    python3 -c 'import sys; sys.stdout.buffer.write(b"".join(bytes([b]) * n for n in range(1, 700) for b in (0, 0x90, 0xFF, n % 256)))' \
        >"$scratch/data/runs.bin"
}
make_samples

for encoder in perl macutils; do
    for file in "$scratch"/data/*.bin; do
        name=$(basename "$file")
        { printf 'From: peer@example.org\nSubject: a Mac file\n\nThe file follows.\n\n'
          encode $encoder "$file" "$name"
          printf '\n-- \nsignature\n'; } >"$scratch/mail.txt"
        fresh_output
        run_vexfold "$encoder $name" "$scratch/mail.txt"
        expect_same "$encoder $name" "$file" "$scratch/out/$name"
    done

    # In the text/plain part of a MIME mail, after a line of text.
    { printf 'From: peer@example.org\nSubject: a Mac file in a part\nMIME-Version: 1.0\n'
      printf 'Content-Type: multipart/mixed; boundary="b"\n\n--b\nContent-Type: text/plain\n\n'
      printf 'The file follows.\n'
      encode $encoder "$scratch/data/all.bin" all.bin
      printf '\n--b--\n'; } >"$scratch/mail.txt"
    fresh_output
    run_vexfold "$encoder in a text part" "$scratch/mail.txt"
    expect_same "$encoder in a text part" "$scratch/data/all.bin" "$scratch/out/all.bin"
    [ "$(cat "$scratch/out/all.dsc" 2>/dev/null)" = "The file follows." ] ||
        fail "$encoder in a text part: all.dsc does not hold the text before the file"
done

# The 1 MiB file split over three postings at line ends.
cp "$scratch/data/s1048576.bin" "$scratch/data/big.bin"
for encoder in perl macutils; do
    encode $encoder "$scratch/data/big.bin" big.bin >"$scratch/big.hqx"
    lines=$(wc -l <"$scratch/big.hqx")
    per=$(((lines + 2) / 3))
    for i in 1 2 3; do
        { printf 'From: peer@example.org\nSubject: big.hqx (%d/3)\n\n' $i
          sed -n "$(((i - 1) * per + 1)),$((i * per))p" "$scratch/big.hqx"
          printf '\n-- \nsignature\n'; } >"$scratch/post$i.txt"
    done
    for order in "1 2 3" "3 2 1"; do
        fresh_output
        inputs=()
        for i in $order; do inputs+=("$scratch/post$i.txt"); done
        run_vexfold "$encoder split, order $order" "${inputs[@]}"
        expect_same "$encoder split, order $order" "$scratch/data/big.bin" "$scratch/out/big.bin"
        expect_store_empty "$encoder split, order $order"
    done
    fresh_output
    for i in 2 3 1; do
        run_vexfold "$encoder split over three runs, piece $i" "$scratch/post$i.txt"
    done
    expect_same "$encoder split over three runs" "$scratch/data/big.bin" "$scratch/out/big.bin"
    expect_store_empty "$encoder split over three runs"
done

exit $failed
