#!/usr/bin/env bash
# store-parallel.sh VEXFOLD - runs at the same time share the store safely
#
# The fragments of 50 messages and the postings of 20 split uuencoded files, one per
# input file, are shuffled and handed to runs working at the same time on one
# store, each run in an output directory of its own: first 8 runs each given an
# eighth of the inputs, then runs of three inputs each, 8 at a time (xargs -P 8),
# and, for the first shuffle, the same with GNU parallel as the README shows it, each
# run keeping its --json report (that part is skipped when GNU parallel is missing). Every file must come
# out exactly once over all output directories, byte-identical, and the store must
# end empty; the merged reports must name every file once. Three shuffles are tried.
. "$(dirname "$0")/lib.sh"
export VEXFOLD=$vexfold

python3 "$here/storeInputs.py" "$scratch" 50 20 3 || exit 1

# shuffled SEED: the input paths in a shuffled order, one per line.
shuffled() {
    ls "$scratch"/inputs/* | python3 -c 'import random, sys; names = sys.stdin.read().split(); random.Random(int(sys.argv[1])).shuffle(names); print("\n".join(names))' "$1"
}

# check LABEL: every expected file came out once, byte-identical; the store is empty.
check() {
    local label=$1 path name
    local -A seen=()
    while IFS= read -r path; do
        name=${path##*/}
        if [ -n "${seen[$name]+set}" ]; then
            fail "$label: $name came out twice"
        elif [ ! -f "expected/$name" ]; then
            fail "$label: unexpected file $path"
        elif ! cmp -s "expected/$name" "$path"; then
            fail "$label: $name differs"
        fi
        seen[$name]=1
    done < <(find out -mindepth 2 -type f)
    for path in expected/*; do
        [ -n "${seen[${path##*/}]+set}" ] || fail "$label: ${path##*/} never came out"
    done
    [ -z "$(find store -mindepth 2)" ] || fail "$label: store left: $(find store -mindepth 2 | head -5 | tr '\n' ' ')"
    grep -v -h '^vexfold: reading' out/*.stderr >errors
    [ -s errors ] && fail "$label: errors: $(head -c 300 errors)"
}

# One run in an output directory of its own under out/.
cat >one-run.sh <<'EOF'
out=$(mktemp -d out/run.XXXXXX)
cd "$out" && "$VEXFOLD" -q "$@" >/dev/null 2>"../$(basename "$out").stderr"
EOF

gnu_parallel=0
if parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
    gnu_parallel=1
else
    echo "SKIP: GNU parallel missing; its runs are left out"
fi

# check_reports LABEL: the merged --json reports name every expected file once (a
# description in the event of its own).
check_reports() {
    cat out/*.jsonl >all.jsonl
    python3 - "$1" all.jsonl expected <<'PYTHON' || failed=1
import json, os, sys
label, report, expected = sys.argv[1:]
events = [json.loads(line) for line in open(report)]
names = sorted(e["name"] for e in events if e["event"] == "description" or e["event"] == "file" and e["written"])
if names != sorted(os.listdir(expected)):
    print(f"FAIL: {label}: the merged reports name {len(names)} files, not each of {len(os.listdir(expected))} once")
    sys.exit(1)
PYTHON
}

for seed in 1 2 3; do
    rm -rf out store && mkdir out store
    mapfile -t inputs < <(shuffled "$seed")
    share=$(((${#inputs[@]} + 7) / 8))
    for ((i = 0; i < 8; i++)); do
        bash one-run.sh "${inputs[@]:i*share:share}" &
    done
    wait
    check "8 runs, shuffle $seed"

    rm -rf out store && mkdir out store
    printf '%s\n' "${inputs[@]}" | xargs -d '\n' -P 8 -n 3 bash one-run.sh
    check "runs of three inputs, 8 at a time, shuffle $seed"

    if [ $gnu_parallel = 1 ] && [ $seed = 1 ]; then
        rm -rf out store && mkdir out store
        printf '%s\n' "${inputs[@]}" | parallel -j8 -N3 \
            'mkdir -p out/{#} && "$VEXFOLD" -q --json -C out/{#} {} > out/{#}.jsonl 2>out/{#}.stderr'
        check "GNU parallel, runs of three inputs, shuffle $seed"
        check_reports "GNU parallel, shuffle $seed"
    fi
done
exit $failed
