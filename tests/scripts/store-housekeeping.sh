#!/usr/bin/env bash
# store-housekeeping.sh VEXFOLD - --pending and --expire on a store with a fresh, an
# old, a locked, a linked and a version 1.5 collection
#
# fresh: the first of three fragments of a message; old: the first of two fragments
# of another, its files set back ten days; locked: a split file's piece, also ten
# days old, whose record a helper process holds locked; y.bin: the second piece of a
# yEnc file of three; linked: a symbolic link in the store to a directory elsewhere;
# legacy: a piece under the directory name version 1.5 gave, without a record.
# --pending lists the five real ones with their keys and the totals that the
# fragments, the Subject's numbering and the =ybegin line announced, and reports the link; --expire 5 removes only the old one, keeps the locked one with a
# warning, never follows the link; then --expire with invalid day counts is a usage
# error, and --pending with a file argument too.
set -u
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }
. "$(dirname "$0")/lib.sh"
helper=
cleanup() {
    [ -n "$helper" ] && kill "$helper" 2>/dev/null && wait "$helper" 2>/dev/null
    remove_scratch
}
trap cleanup EXIT
parts=$TMP/parts
mkdir -p store work elsewhere && cd work || exit 1

fragment() {  # id number total
    printf 'MIME-Version: 1.0\nContent-Type: message/partial; id="%s"; number=%s; total=%s\n\n' "$1" "$2" "$3"
    printf 'Content-Type: text/plain\n\nfragment %s\n' "$2"
}
fragment fresh@example.org 1 3 >fresh.eml
fragment old@example.org 1 2 >old.eml
printf 'Subject: locked.bin (1/2)\n\nbegin 644 locked.bin\nM86)C\n' >locked.txt
printf 'Subject: y.bin\n\n=ybegin part=2 total=3 line=128 size=9 name=y.bin\n=ypart begin=4 end=6\nabc\n=yend size=3 part=2\n' >y.txt
"$vexfold" fresh.eml old.eml locked.txt y.txt >/dev/null 2>&1
fresh=$(collection message fresh@example.org)
old=$(collection message old@example.org)
locked=$(collection file locked.bin)
ybin=$(collection file y.bin 9)
mkdir -m 700 "$parts/legacyjpg" && printf 'begin 644 legacy.jpg\n' >"$parts/legacyjpg/1"
touch -d '10 days ago' "$parts/$old"/* "$parts/$locked"/*
echo 1 >"$scratch/elsewhere/1"
ln -s "$scratch/elsewhere" "$parts/linked"

# The helper holds the lock on the locked collection's record (a POSIX record lock,
# which open-file-description locks conflict with) until its standard input ends.
exec {to_helper}> >(exec python3 -c '
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
sys.stdin.read()' "$parts/$locked/RECORD" "$scratch/locked")
helper=$!
until [ -e "$scratch/locked" ]; do sleep 0.05; done

"$vexfold" --pending >pending.out 2>pending.err
status=$?
[ $status = 0 ] || fail "--pending: status $status"
bytes() { cat $(ls -d "$parts/$1"/* | grep -v /RECORD) | wc -c; }
sort pending.out | sed 's/newest [0-9.]* days/newest D days/' >pending.sorted
diff -u - pending.sorted <<EXPECTED || fail "--pending output"
file legacyjpg: 1 of ? pieces, 21 bytes, newest D days old
file locked.bin: 1 of 2 pieces, $(bytes "$locked") bytes, newest D days old
file y.bin (size 9): 1 of 3 pieces, $(bytes "$ybin") bytes, newest D days old
message fresh@example.org: 1 of 3 pieces, $(bytes "$fresh") bytes, newest D days old
message old@example.org: 1 of 2 pieces, $(bytes "$old") bytes, newest D days old
EXPECTED
grep -q 'old@example.org: .* newest 10.0 days old' pending.out || fail "age of the old collection"
[ "$(cat pending.err)" = "$parts/linked: Operation not permitted" ] || fail "--pending errors: $(cat pending.err)"

"$vexfold" --json --pending 2>/dev/null | python3 -c '
import json, sys
events = [json.loads(line) for line in sys.stdin]
assert [e["path"] for e in events if e["event"] == "error"] == [sys.argv[1] + "/linked"], events
events = sorted((e for e in events if e["event"] == "pending"), key=lambda e: e["id"])
assert [(e["event"], e["kind"], e["id"], e["pieces"], e["total"]) for e in events] == [
    ("pending", "message", "fresh@example.org", 1, 3), ("pending", "file", "legacyjpg", 1, None),
    ("pending", "file", "locked.bin", 1, 2), ("pending", "message", "old@example.org", 1, 2),
    ("pending", "file", "y.bin", 1, 3)], events
assert events[3]["age"] >= 10 * 86400 > events[0]["age"], events
' "$parts" || fail "--json --pending"

old_bytes=$(bytes "$old")
"$vexfold" --strict-exit --expire 5 >expire.out 2>expire.err
status=$?
[ $status = 3 ] || fail "--strict-exit --expire 5: status $status (the link is an error)"
grep -q "^Expired message old@example.org: 1 of 2 pieces, $old_bytes bytes, newest 10.0 days old$" expire.out ||
    fail "expire output: $(cat expire.out)"
[ "$(wc -l <expire.out)" = 1 ] || fail "expire removed more: $(cat expire.out)"
grep -qx "vexfold: warning: $parts/$locked is in use, kept" expire.err || fail "no in-use warning: $(cat expire.err)"
grep -qx "$parts/linked: Operation not permitted" expire.err || fail "link not reported: $(cat expire.err)"
[ -d "$parts/$fresh" ] && [ -f "$parts/$locked/1" ] && [ ! -e "$parts/$old" ] && [ -f "$parts/legacyjpg/1" ] ||
    fail "store after expire: $(ls "$parts")"
[ -L "$parts/linked" ] && [ "$(cat "$scratch/elsewhere/1")" = 1 ] || fail "the link or its target changed"

# Once the lock is gone the locked collection goes too.
exec {to_helper}>&-
wait "$helper"
helper=
"$vexfold" --expire 5 2>/dev/null | grep -q '^Expired file locked.bin:' || fail "unlocked collection kept"

for days in -1 abc 99999999999 36501 '' 5x; do
    "$vexfold" --expire "$days" >out 2>err
    status=$?
    [ $status = 1 ] && grep -q '^vexfold: --expire takes a whole number of days from 0 to 36500$' err ||
        fail "--expire '$days': status $status, $(cat err)"
done
"$vexfold" --pending fresh.eml >/dev/null 2>err
[ $? = 1 ] && grep -q 'read no input' err || fail "--pending with a file argument"
# 0 days: everything not written this second goes.
touch -d '1 minute ago' "$parts/$fresh"/* "$parts/legacyjpg"/*
"$vexfold" --expire 0 >expire.out 2>/dev/null
grep -q '^Expired message fresh@example.org' expire.out || fail "--expire 0 kept an old collection"
grep -q '^Expired file legacyjpg' expire.out && [ ! -e "$parts/legacyjpg" ] || fail "--expire 0 kept a 1.5 collection"

[ $failed = 0 ] && echo "pending and expire as expected"
exit $failed
