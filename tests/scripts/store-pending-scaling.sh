#!/usr/bin/env bash
# store-pending-scaling.sh VEXFOLD - --pending and --expire grow linearly with the store
#
# A store of N collections (each an incomplete message of one piece out of three,
# written ten days ago; every other one in a directory of version 1.5, without a record) is listed with --pending and then cleared with --expire 5, for
# N = 10,000 and N = 100,000. The kernel counts the system calls of each run (perf's
# system-call tracepoint); where perf cannot count, strace does, on 1,000 and 10,000
# collections (tracing a million calls takes minutes). Ten times the collections may
# cost at most fifteen times the calls (a listing that looked at the store again for
# each collection would cost about a hundred times). --pending must print one line per
# collection, --expire remove them all. Skipped when neither can count.
set -u
vexfold=$(realpath "$1")
# 330,000 files and directories: made in memory where /dev/shm is at hand.
base=${TMPDIR:-/tmp}
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
scratch=$(mktemp -d "$base/vexfold-pending-scaling.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
export LC_ALL=C
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

if perf stat -e raw_syscalls:sys_enter -x, -o probe true 2>/dev/null; then
    counter=perf small_store=10000 large_store=100000
elif command -v strace >/dev/null && strace -f -qq -o probe true 2>/dev/null; then
    counter=strace small_store=1000 large_store=10000
    # LeakSanitizer cannot work in a traced process.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
else
    echo "SKIP: neither perf nor strace can count system calls here"
    exit 77
fi

# store N: a store of N collections under store-N/parts, written ten days ago.
store() {
    python3 - "$@" <<'PYTHON'
import hashlib, os, sys, time
count = int(sys.argv[1])
then = time.time() - 10 * 86400
parts = f"store-{count}/parts"
os.makedirs(parts, mode=0o700, exist_ok=True)
for n in range(count):
    key = f"m{n}@example.org"
    if n % 2:
        directory = f"{parts}/{key}"
    else:
        header = f"vexfold store 2\nmessage - {key}\n"
        directory = f"{parts}/{key.replace('.', '')}.{hashlib.sha256(header.encode()).hexdigest()[:32]}"
    os.mkdir(directory, 0o700)
    if not n % 2:
        with open(f"{directory}/RECORD", "w") as record:
            record.write(header + f"1 {int(then)} 0 /mail/{n}.eml\n")
    with open(f"{directory}/1", "w") as piece:
        piece.write("piece one of three\n")
    with open(f"{directory}/CT", "w") as total:
        total.write("3\n")
    for name in ("1", "CT"):
        os.utime(f"{directory}/{name}", (then, then))
PYTHON
}

# calls N OPTION...: the system calls of one run on store N (printed to listing-N).
calls() {
    local count=$1
    shift
    if [ $counter = perf ]; then
        TMP=$scratch/store-$count perf stat -e raw_syscalls:sys_enter -x, -o "summary-$count" \
            "$vexfold" "$@" >"listing-$count" 2>"errors-$count"
        awk -F, '$3 == "raw_syscalls:sys_enter" { print $1 }' "summary-$count"
    else
        TMP=$scratch/store-$count strace -f -qq -c -o "summary-$count" \
            "$vexfold" "$@" >"listing-$count" 2>"errors-$count"
        awk '$NF == "total" { print $(NF - 2) }' "summary-$count"
    fi
    [ -s "errors-$count" ] && fail "$* on $count collections: $(head -c 300 "errors-$count")"
}

for count in $small_store $large_store; do
    store "$count"
done
small=$(calls $small_store --pending)
large=$(calls $large_store --pending)
echo "--pending: $small system calls for $small_store collections, $large for $large_store ($counter)"
for count in $small_store $large_store; do
    lines=$(grep -c '^message m[0-9]*@example.org: 1 of 3 pieces, 21 bytes, newest 10.0 days old$' "listing-$count")
    [ "$lines" = "$count" ] || fail "--pending on $count collections listed $lines of them"
done
[ "${small:-0}" -gt 0 ] || fail "--pending: no system calls counted"
[ "${large:-0}" -le $((small * 15)) ] || fail "--pending: the system calls grow faster than the collections"

small=$(calls $small_store --expire 5)
large=$(calls $large_store --expire 5)
echo "--expire 5: $small system calls for $small_store collections, $large for $large_store ($counter)"
for count in $small_store $large_store; do
    lines=$(grep -c '^Expired message m[0-9]*@example.org: 1 of 3 pieces, 21 bytes, newest 10.0 days old$' "listing-$count")
    [ "$lines" = "$count" ] || fail "--expire on $count collections removed $lines of them"
    [ -z "$(find "store-$count/parts" -mindepth 1 | head -1)" ] || fail "--expire on $count collections left some"
done
[ "${small:-0}" -gt 0 ] || fail "--expire: no system calls counted"
[ "${large:-0}" -le $((small * 15)) ] || fail "--expire: the system calls grow faster than the collections"
exit $failed
