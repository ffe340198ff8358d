#!/usr/bin/env bash
# store-crash.sh VEXFOLD - a run killed anywhere in the store loses nothing
#
# Inputs: the fragments of six messages and the postings of four split uuencoded
# files, one per input file, given in one shuffled order. For every point where the
# store is written (any store file complete under its temporary name), joined,
# unpacked, decoded or cleared, and for every time the run passes that point, a run
# is killed there with SIGKILL (VEXFOLD_FAULT_POINT=point:N). The same inputs are then
# given again, in the same order, into a fresh output directory: every file must
# come out byte-identical, nothing else, and the store must end empty. Given again
# in reverse order instead, every file must still come out; the store may then keep
# a new collection of pieces that the killed run had stored already (a message
# completes as soon as all its pieces are there, old or new).
. "$(dirname "$0")/lib.sh"

python3 "$here/storeInputs.py" "$scratch" 6 4 11 || exit 1
mapfile -t inputs < <(cd inputs && ls | python3 -c 'import random, sys; names = sys.stdin.read().split(); random.Random(5).shuffle(names); print("\n".join(names))')
reversed=()
for ((i = ${#inputs[@]} - 1; i >= 0; i--)); do reversed+=("${inputs[i]}"); done

# run DIR [FILE...]: vexfold on the named inputs in a fresh output directory DIR.
run() {
    local out=$1
    shift
    rm -rf "$out" && mkdir "$out"
    (cd "$out" && "$vexfold" -q "${@/#/../inputs/}" >"../$out.stdout" 2>"../$out.stderr")
}

# check LABEL DIR [any]: DIR holds exactly the expected files, and the store is
# empty (not checked with "any").
check() {
    local label=$1 out=$2 order=${3:-}
    if [ "$(ls -A "$out")" != "$(ls -A expected)" ]; then
        fail "$label: files $(ls -A "$out" | tr '\n' ' ')"
    else
        local name
        for name in expected/*; do
            cmp -s "$name" "$out/${name#expected/}" || fail "$label: ${name#expected/} differs"
        done
    fi
    [ "$order" = any ] || [ -z "$(find store -mindepth 2)" ] || fail "$label: store left: $(find store -mindepth 2 | head -5 | tr '\n' ' ')"
    [ -s "$out.stderr" ] && fail "$label: stderr: $(head -c 300 "$out.stderr")"
}

mkdir store
run clean "${inputs[@]}"
check "without a fault" clean

kills=0
for point in store-written joined clearing unpacking unpacked decoded; do
    n=1
    while :; do
        rm -rf store && mkdir store
        VEXFOLD_FAULT_POINT=$point:$n run killed "${inputs[@]}" 2>/dev/null
        status=$?
        if [ $status != 137 ]; then
            [ $n -gt 1 ] || fail "$point: never reached (status $status)"
            break
        fi
        kills=$((kills + 1))
        cp -R store store-killed
        run again "${inputs[@]}"
        check "killed at $point:$n" again
        rm -rf store && mv store-killed store
        run again "${reversed[@]}"
        check "killed at $point:$n, inputs reversed" again any
        n=$((n + 1))
    done
done
echo "$kills runs killed and recovered"
exit $failed
