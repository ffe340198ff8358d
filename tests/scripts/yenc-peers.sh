#!/usr/bin/env bash
# yenc-peers.sh VEXFOLD - files yEnc-encoded by other people's tools decode byte for byte
#
# uudeview's uuenview -y: files of 0, 1, 127, 128, 129 bytes, 1 MiB and one holding
# every byte value, each in one mail; the 1 MiB file split with -200 (lines a part,
# part= without total=, as uuenview writes them) under Subject lines "big.bin (i/N)",
# given in order, in reverse, and shuffled over three runs. python3-yenc's raw
# encoder (CRLF lines) for the same sizes inside a =ybegin/=yend frame. Each tool
# that is not installed is skipped; with neither the test is skipped (exit 77).
set -u
have_uuenview=0
have_pyyenc=0
command -v uuenview >/dev/null && have_uuenview=1
/usr/bin/python3 -c 'import yenc' 2>/dev/null && have_pyyenc=1
if [ $have_uuenview = 0 ] && [ $have_pyyenc = 0 ]; then
    echo "SKIP: neither uuenview (uudeview) nor python3-yenc is installed"
    exit 77
fi

. "$(dirname "$0")/lib.sh"
mkdir -p "$TMP" "$scratch/out"

sizes=(0 1 127 128 129 1048576 all)

if [ $have_uuenview = 1 ]; then
    for size in "${sizes[@]}"; do
        make_sample data.bin "$size"
        { printf 'From: peer@example.org\nSubject: a file from uuenview\n\nThe file follows.\n\n'
          (cd "$scratch" && uuenview -y data.bin); } >"$scratch/mail.txt"
        fresh_output
        run_vexfold "uuenview $size bytes" "$scratch/mail.txt"
        expect_same "uuenview $size bytes" "$scratch/data.bin" "$scratch/out/data.bin"
    done

    make_sample big.bin 1048576
    mkdir -p "$scratch/split"
    (cd "$scratch" && uuenview -y -200 -od split big.bin) || fail "uuenview -200 failed"
    pieces=("$scratch"/split/big.*)
    count=${#pieces[@]}
    [ "$count" -ge 3 ] || fail "uuenview made $count pieces"
    posts=()
    for i in $(seq 1 "$count"); do
        { printf 'Subject: big.bin (%d/%d)\n\n' "$i" "$count"; cat "${pieces[$((i - 1))]}"; } >"$scratch/post$i.txt"
        posts+=("$scratch/post$i.txt")
    done
    expect_pieces_join "$scratch/big.bin" "${posts[@]}"
fi

if [ $have_pyyenc = 1 ]; then
    for size in "${sizes[@]}"; do
        make_sample raw.bin "$size"
        /usr/bin/python3 - "$scratch/raw.bin" "$scratch/raw.txt" <<'PY'
import io, sys, yenc
data = open(sys.argv[1], 'rb').read()
encoded = io.BytesIO()
_, crc = yenc.encode(io.BytesIO(data), encoded, len(data))
body = encoded.getvalue()
if body and not body.endswith(b'\n'):
    body += b'\r\n'
with open(sys.argv[2], 'wb') as out:
    out.write(b'Subject: raw yEnc\r\n\r\n=ybegin line=128 size=%d name=raw.bin\r\n' % len(data))
    out.write(body)
    out.write(b'=yend size=%d crc32=%s\r\n' % (len(data), crc.encode()))
PY
        fresh_output
        run_vexfold "python3-yenc $size bytes" "$scratch/raw.txt"
        expect_same "python3-yenc $size bytes" "$scratch/raw.bin" "$scratch/out/raw.bin"
    done
fi

[ $failed = 0 ] && echo "yEnc from peer encoders: every file byte-identical"
exit $failed
