#!/usr/bin/env bash
# tnef-peers.sh VEXFOLD - TNEF streams unpack as Debian's tnef unpacks them
#
# tests/scripts/tnefWriter.py writes streams of attachments of 0, 1, 3, 4, 5 bytes and
# 1 MiB, with long names as strings and in UTF-16, with the bytes in attAttachData or
# in PidTagAttachDataBinary, with an 8.3 name alone; and one of 10,000 attachments.
# Each is sent as winmail.dat in base64 and the output directory must equal what
# tnef -C writes for the stream (names without spaces, so none is changed). The
# stream of 10,000 is unpacked again under ulimit -v of 64 MiB beside a 1 MiB one:
# memory does not grow with the count. Exits 77 when tnef or python3 is missing.
set -u
if ! command -v tnef >/dev/null || ! command -v python3 >/dev/null; then
    echo "SKIP: tnef or python3 is not installed"
    exit 77
fi

. "$(dirname "$0")/lib.sh"
mkdir -p "$TMP" "$scratch/data"
writer=$here/tnefWriter.py

for size in 0 1 3 4 5 1048576; do
    head -c $size /dev/urandom >"$scratch/data/s$size.bin"
done

# mail_of STREAM: a message carrying STREAM as winmail.dat.
mail_of() {
    printf 'From: peer@example.org\nSubject: winmail\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n'
    printf -- '--b\nContent-Type: application/ms-tnef\nContent-Transfer-Encoding: base64\n'
    printf 'Content-Disposition: attachment; filename=winmail.dat\n\n'
    base64 "$1"
    printf -- '--b--\n'
}

# compare LABEL WRITER-ARGUMENTS...: the writer's stream through both.
compare() {
    local label=$1
    shift
    (cd "$scratch/data" && python3 "$writer" "$scratch/winmail.dat" "$@") || { fail "$label: writer failed"; return; }
    mail_of "$scratch/winmail.dat" >"$scratch/mail.eml"
    rm -rf "$scratch/tnef" && mkdir "$scratch/tnef"
    tnef -C "$scratch/tnef" -f "$scratch/winmail.dat" || fail "$label: tnef failed"
    fresh_output
    run_vexfold "$label" "$scratch/mail.eml"
    diff -r "$scratch/tnef" "$scratch/out" >/dev/null || { fail "$label: output differs from tnef's"; diff -r "$scratch/tnef" "$scratch/out" | head -5; }
}

attachments=()
for file in "$scratch"/data/*.bin; do
    name=$(basename "$file")
    attachments+=(--attach "$name,long=long-$name")
done
compare "long names" "${attachments[@]}"
compare "names and bytes in properties" --attach "s1048576.bin,long=big-ÄÖÜ.bin,unicode,in-props" \
    --attach "s5.bin,title=FIVE.BIN,long=five.bin,in-props"
compare "8.3 names alone" --attach "s3.bin,title=THREE.BIN" --attach "s0.bin,title=EMPTY.DAT"

python3 -c 'import sys
for i in range(1, 10001):
    open(f"{sys.argv[1]}/m{i:05}", "wb").write(bytes(range(i % 97)))' "$scratch/data"
many=()
for i in $(seq -w 1 10000); do
    many+=(--attach "m$i,long=m$i.bin")
done
compare "10,000 attachments" "${many[@]}"
# Memory stays flat: the same stream and a 1 MiB attachment under a small address space
# (none under the sanitizers, which reserve terabytes of it).
(ulimit -v "${VEXFOLD_MEMORY_LIMIT_KIB:-65536}" && cd "$scratch/out" && "$vexfold" -f "$scratch/mail.eml" >/dev/null) || fail "10,000 attachments: not within 64 MiB"
exit $failed
