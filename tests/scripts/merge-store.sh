#!/usr/bin/env bash
# merge-store.sh VEXFOLD - --merge-store brings the stores of separate runs together
#
# Inputs: the fragments of eight messages and the postings of five split uuencoded
# files (storeInputs.py), dealt out to three runs, each with a store of its own, so
# that most collections are cut between stores. One run merging the three must write
# every file the runs left unfinished; with what the three wrote themselves that is
# every expected file once, byte for byte, and every store ends empty; the same
# merge again does nothing. A merge killed after any piece was copied or after any
# piece left its store, then given again, ends the same. Then: a piece both stores
# hold with other bytes keeps this store's, with a warning; a collection another
# process holds is left for a later merge; a store of another format version, and
# this run's own store, are refused whole.
. "$(dirname "$0")/lib.sh"

python3 "$here/storeInputs.py" "$scratch" 8 5 32 || exit 1
real=$(pwd -P)
mapfile -t inputs < <(cd inputs && ls)

# tasks: three runs, input k to run k mod 3, each in out/k with the store stores/k.
tasks() {
    rm -rf out stores && mkdir -p out/0 out/1 out/2 out/merged stores/0 stores/1 stores/2 stores/merged
    local k n
    for k in 0 1 2; do
        local mine=()
        for ((n = k; n < ${#inputs[@]}; n += 3)); do mine+=("../../inputs/${inputs[n]}"); done
        (cd "out/$k" && TMP=$scratch/stores/$k "$vexfold" -q "${mine[@]}" >/dev/null 2>"../$k.stderr") ||
            fail "task $k: exit status $?"
        [ -s "out/$k.stderr" ] && fail "task $k: $(head -c 300 "out/$k.stderr")"
    done
}

# merge [VEXFOLD OPTIONS...]: merges the three task stores into stores/merged.
merge() {
    TMP=$scratch/stores/merged "$vexfold" -q "$@" --merge-store stores/0 --merge-store stores/1 \
        --merge-store stores/2 -C out/merged >merge.stdout 2>merge.stderr
}

# check LABEL: every expected file once among the outputs, nothing else, stores empty.
check() {
    local label=$1 name found
    for name in expected/*; do
        name=${name#expected/}
        found=$(ls out/*/"$name" 2>/dev/null | wc -l)
        if [ "$found" != 1 ]; then
            fail "$label: $name written $found times"
        else
            cmp -s "expected/$name" out/*/"$name" || fail "$label: $name differs"
        fi
    done
    local written expected
    written=$(cd out && find . -mindepth 2 -type f | sed 's|^\./[^/]*/||' | sort | tr '\n' ' ')
    expected=$(ls expected | sort | tr '\n' ' ')
    [ "$written" = "$expected" ] || fail "$label: written $written"
    [ -z "$(find stores -mindepth 3)" ] || fail "$label: stores left: $(find stores -mindepth 3 | head -5 | tr '\n' ' ')"
}

tasks
[ "$(find stores -mindepth 3 -name RECORD | wc -l)" -ge 4 ] || fail "too few collections cut between the tasks"
merge || fail "merge: exit status $?"
[ -s merge.stderr ] && fail "merge: $(head -c 300 merge.stderr)"
check "merged"
merge --strict-exit
status=$?
[ $status = 0 ] || fail "second merge: exit status $status"
[ -s merge.stdout ] || [ -s merge.stderr ] && fail "second merge: $(cat merge.stdout merge.stderr | head -c 300)"

kills=0
for point in merge-copied merge-clearing; do
    n=1
    while :; do
        tasks
        VEXFOLD_FAULT_POINT=$point:$n merge 2>/dev/null
        status=$?
        if [ $status != 137 ]; then
            [ $n -gt 1 ] || fail "$point: never reached (status $status)"
            break
        fi
        kills=$((kills + 1))
        merge || fail "after $point:$n: exit status $?"
        [ -s merge.stderr ] && fail "after $point:$n: $(head -c 300 merge.stderr)"
        check "killed at $point:$n"
        n=$((n + 4))
    done
done
[ $kills -ge 4 ] || fail "only $kills merges killed"

# A fragment both stores hold, with other bytes: this store's is kept.
fragment() {
    printf 'From: a\nContent-Type: message/partial; id="twice@x"; number=%s; total=2\n\n%s' "$1" "$2"
}
rm -rf out stores && mkdir -p out/merged stores/a stores/merged
fragment 1 $'Content-Type: application/octet-stream; name=t.bin\nContent-Transfer-Encoding: base64\n\naGVM\n' >kept.eml
fragment 1 $'Content-Type: application/octet-stream; name=t.bin\nContent-Transfer-Encoding: base64\n\naGVs\n' >other.eml
fragment 2 $'bG8K\n' >last.eml
TMP=$scratch/stores/merged "$vexfold" -q -C out ../kept.eml >/dev/null 2>&1
TMP=$scratch/stores/a "$vexfold" -q -C out ../other.eml >/dev/null 2>&1
TMP=$scratch/stores/merged "$vexfold" --merge-store stores/a -C out/merged >merge.stdout 2>merge.stderr ||
    fail "conflict: exit status $?"
TMP=$scratch/stores/merged "$vexfold" -q -C out/merged ../../last.eml >/dev/null 2>&1
grep -q "^vexfold: warning: .*stores/a/parts/twice@x\.[0-9a-f]*/1 differs from piece 1 of twice@x in this store, which is kept$" merge.stderr ||
    fail "conflict: no warning: $(cat merge.stderr)"
[ "$(cat out/merged/t.bin 2>/dev/null)" = heLlo ] || fail "conflict: t.bin holds $(cat out/merged/t.bin 2>/dev/null)"
[ -z "$(find stores -mindepth 3)" ] || fail "conflict: stores left: $(find stores -mindepth 3 | tr '\n' ' ')"

# A collection another process holds stays for a later merge.
rm -rf out stores && mkdir -p out/merged stores/a stores/merged
TMP=$scratch/stores/a "$vexfold" -q -C out ../other.eml >/dev/null 2>&1
record=$(echo stores/a/parts/*/RECORD)
python3 -c 'import fcntl, sys, time
f = open(sys.argv[1], "r+")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' "$record" locked &
holder=$!
for ((wait = 0; wait < 100; wait++)); do
    [ -e locked ] && break
    sleep 0.1
done
TMP=$scratch/stores/merged "$vexfold" --merge-store stores/a -C out/merged >merge.stdout 2>merge.stderr
status=$?
kill $holder
wait $holder 2>/dev/null
[ $status = 0 ] || fail "in use: exit status $status"
grep -q "^vexfold: warning: .*stores/a/parts/twice@x\.[0-9a-f]* is in use, kept$" merge.stderr ||
    fail "in use: no warning: $(cat merge.stderr)"
[ -e "${record%/RECORD}/1" ] || fail "in use: the held piece was taken"
TMP=$scratch/stores/merged "$vexfold" -q --merge-store stores/a -C out/merged ../../last.eml >/dev/null 2>merge.stderr
[ "$(cat out/merged/t.bin 2>/dev/null)" = hello ] || fail "in use, merged later: $(cat merge.stderr)"
[ -z "$(find stores -mindepth 3)" ] || fail "in use, merged later: stores left"

# Another format version (a record of version 3, a 1.5 directory without one), and
# this run's own store: refused, nothing taken.
for kind in record 1.5 own; do
    rm -rf out stores && mkdir -p out/merged stores/a stores/merged
    TMP=$scratch/stores/a "$vexfold" -q -C out ../other.eml >/dev/null 2>&1
    from=stores/a
    case $kind in
    record) sed -i '1s/.*/vexfold store 3/' stores/a/parts/*/RECORD ;;
    1.5) mkdir stores/a/parts/old.zip && printf 'x\n' >stores/a/parts/old.zip/1 ;;
    own) from=stores/merged && TMP=$scratch/stores/merged "$vexfold" -q -C out ../other.eml >/dev/null 2>&1 ;;
    esac
    before=$(cd "$from" && find . | sort)
    TMP=$scratch/stores/merged "$vexfold" --strict-exit --merge-store "$from" -C out/merged >merge.stdout 2>merge.stderr
    status=$?
    [ $status = 3 ] || fail "$kind: exit status $status"
    case $kind in
    record) expected="is of store format version 3, not 2: not merged" ;;
    1.5) expected="is of store format version 1.5, not 2: not merged" ;;
    own) expected="is this run's own store: not merged" ;;
    esac
    [ "$(cat merge.stderr)" = "store $real/$from/parts $expected" ] || fail "$kind: $(cat merge.stderr)"
    [ "$(cd "$from" && find . | sort)" = "$before" ] || fail "$kind: the store changed"
done

echo "$kills merges killed and finished"
exit $failed
