#!/usr/bin/env bash
# uu-peers.sh VEXFOLD - files uuencoded by other people's tools decode byte for byte
#
# sharutils uuencode: random files of 0, 1, 44, 45, 46 bytes and 1 MiB, each in one
# plain mail, and the 1 MiB file split over three postings "big.bin (i/3)" given in
# the order 2, 3, 1. uudeview's uuenview: a file split with -1000 (lines a part),
# each part under the Subject line that uuenview itself writes when it posts the
# file, given last part first. Each tool that is not installed is skipped; with neither the
# test is skipped (exit 77).
set -u
have_uuencode=0
have_uuenview=0
command -v uuencode >/dev/null && have_uuencode=1
command -v uuenview >/dev/null && have_uuenview=1
if [ $have_uuencode = 0 ] && [ $have_uuenview = 0 ]; then
    echo "SKIP: neither uuencode (sharutils) nor uuenview (uudeview) is installed"
    exit 77
fi

. "$(dirname "$0")/lib.sh"
mkdir -p "$TMP"

if [ $have_uuencode = 1 ]; then
    for size in 0 1 44 45 46 1048576; do
        head -c $size /dev/urandom >"$scratch/data.bin"
        { printf 'From: peer@example.org\nSubject: a file from sharutils\n\nThe file follows.\n\n'
          uuencode "$scratch/data.bin" data.bin
          printf '\n-- \nsignature\n'; } >"$scratch/mail.txt"
        fresh_output
        run_vexfold "uuencode $size bytes" "$scratch/mail.txt"
        expect_same "uuencode $size bytes" "$scratch/data.bin" "$scratch/out/data.bin"
        expect_store_empty "uuencode $size bytes"
    done

    # The same 1 MiB file split over three postings at line boundaries.
    head -c 1048576 /dev/urandom >"$scratch/big.bin"
    uuencode "$scratch/big.bin" big.bin >"$scratch/big.uu"
    lines=$(wc -l <"$scratch/big.uu")
    per=$(((lines + 2) / 3))
    for i in 1 2 3; do
        { printf 'From: peer@example.org\nSubject: big.bin (%d/3)\n\nPart %d follows.\n\n' $i $i
          sed -n "$(((i - 1) * per + 1)),$((i * per))p" "$scratch/big.uu"
          printf '\n-- \nsignature\n'; } >"$scratch/post$i.txt"
    done
    fresh_output
    run_vexfold "uuencode split" "$scratch/post2.txt" "$scratch/post3.txt" "$scratch/post1.txt"
    expect_same "uuencode split" "$scratch/big.bin" "$scratch/out/big.bin"
    expect_store_empty "uuencode split"
else
    echo "skipped: uuencode (sharutils) is not installed"
fi

if [ $have_uuenview = 1 ]; then
    mkdir -p "$scratch/uuenview/parts" "$scratch/uuenview/posted"
    head -c 100000 /dev/urandom >"$scratch/uuenview/sample.bin"
    # A stand-in for inews that keeps each posting, to learn uuenview's Subject lines.
    printf '#!/bin/sh\nn=1; while [ -e post.$n ]; do n=$((n + 1)); done; cat >post.$n\n' \
        >"$scratch/uuenview/capture.sh"
    chmod +x "$scratch/uuenview/capture.sh"
    (cd "$scratch/uuenview/posted" && INEWS=../capture.sh uuenview -u -1000 -p alt.test ../sample.bin) >/dev/null
    (cd "$scratch/uuenview" && uuenview -u -1000 -od parts sample.bin) >/dev/null
    inputs=()
    n=1
    for part in "$scratch"/uuenview/parts/sample.[0-9]*; do
        { grep -m 1 '^Subject: ' "$scratch/uuenview/posted/post.$n"
          printf 'From: peer@example.org\n\n'
          cat "$part"; } >"$scratch/uuenview/mail.$n"
        inputs=("$scratch/uuenview/mail.$n" "${inputs[@]+"${inputs[@]}"}")
        n=$((n + 1))
    done
    if [ $n -lt 3 ]; then
        fail "uuenview: expected several parts, got $((n - 1))"
    else
        fresh_output
        run_vexfold "uuenview" "${inputs[@]}"
        expect_same "uuenview" "$scratch/uuenview/sample.bin" "$scratch/out/sample.bin"
        expect_store_empty "uuenview"
    fi
else
    echo "skipped: uuenview (uudeview) is not installed"
fi

exit $failed
