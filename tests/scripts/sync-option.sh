#!/usr/bin/env bash
# sync-option.sh VEXFOLD - --sync makes each file durable before its line is printed
#
# A message with a note and two attachments, run under strace: with --sync each
# file line is written to standard output only after the file and its directory
# were synced (two fsync calls for each file and two for its description, before
# the line); without it nothing is synced. Needs strace; skipped otherwise.
. "$(dirname "$0")/lib.sh"

command -v strace >/dev/null || {
    echo "SKIP: strace missing"
    exit 77
}
# A sanitizer build: the leak check cannot run under ptrace, and stdbuf's preloaded
# library must be let in.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:verify_asan_link_order=0"

cat >message.eml <<'EOF'
From: a@example.org
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain

a note
--b
Content-Type: application/octet-stream; name="one.bin"

one
--b
Content-Type: application/octet-stream; name="two.bin"

two
--b--
EOF

# trace OPTIONS...: the run's fsync calls and writes to standard output (line-buffered), one a line
# ("fsync" or "line NAME"), in the order they were made.
trace() {
    rm -rf out && mkdir out
    (cd out && strace -f -qq -e trace=fsync,write -e signal=none -o ../trace stdbuf -oL "$vexfold" "$@" "$scratch/message.eml" \
        >/dev/null 2>"$scratch/stderr") || fail "$*: exit status $?"
    sed -n -e 's/.*fsync(.*/fsync/p' -e 's/.*write(1, "\([^ ]*\) .*/line \1/p' trace
}

# With --sync: one.bin, its description and two.bin, each synced with its directory.
expected=$'fsync\nfsync\nfsync\nfsync\nline one.bin\nfsync\nfsync\nline two.bin'
[ "$(trace --sync)" = "$expected" ] || fail "--sync: calls were"$'\n'"$(trace --sync)"
[ "$(cat out/one.bin)" = one ] && [ "$(cat out/two.bin)" = two ] && [ "$(cat out/one.dsc)" = "a note" ] ||
    fail "--sync: the files are not as sent"
[ "$(trace | grep -c fsync)" = 0 ] || fail "without --sync: files were synced"
exit $failed
