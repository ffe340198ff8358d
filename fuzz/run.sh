#!/usr/bin/env bash
# run.sh DURATION_SECONDS [TARGET...] - fuzzes the targets with libFuzzer
#
# Builds the libFuzzer programs with clang in build-fuzz/ (address and undefined
# behaviour sanitizers, assertions kept), then fuzzes each target named (every
# fuzz/*Fuzz.cpp when none is) for DURATION_SECONDS, with its dictionary fuzz/dict/<target>.dict
# and its working corpus build-fuzz/corpus/<target>/, into which the seeds (written
# by seed.py into build-fuzz/seeds/<target>/) and fuzz/regressions/<target>/ are
# copied first.
#
# FUZZ_JOBS (default: every core) is the number of cores used. With fewer targets than that,
# all run at once, each with FUZZ_JOBS / targets worker processes that share the
# working corpus (libFuzzer reloads it); otherwise the targets take turns, FUZZ_JOBS
# at a time, one worker each. A worker that stops at a finding is started again
# until its time is up, so a finding does not end the run.
#
# Findings go to build-fuzz/artifacts/<target>/, logs to
# build-fuzz/logs/<target>.<worker>.<start>.log.
# The targets' scratch directories and temporary files go to FUZZ_SCRATCH: by
# default a fresh directory in /dev/shm when there is one (file operations in memory
# run several times faster), else under build-fuzz/scratch; it is removed at the end.
# At the end one line per target: seconds, executions, cov and ft of the last stats
# line, and the number of findings of this run.
set -euo pipefail
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: fuzz/run.sh DURATION_SECONDS [TARGET...]" >&2
    exit 2
fi
duration=$1
shift
fuzz=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$fuzz")
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for source in "$fuzz"/*Fuzz.cpp; do
        name=${source##*/}
        targets+=("${name%.cpp}")
    done
fi

# Assertions stay on: the RelWithDebInfo flags without -DNDEBUG.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DVEXFOLD_FUZZ=ON -DVEXFOLD_TESTS=OFF -DVEXFOLD_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
python3 "$fuzz/seed.py" "$build/seeds"

workers=$((jobs / ${#targets[@]}))
[ "$workers" -ge 1 ] || workers=1
mkdir -p "$build/logs"
if [ -n "${FUZZ_SCRATCH:-}" ]; then
    scratch=$FUZZ_SCRATCH
    mkdir -p "$scratch"
else
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        scratch=$(mktemp -d /dev/shm/vexfold-fuzz.XXXXXX)
    else
        mkdir -p "$build/scratch"
        scratch=$(mktemp -d "$build/scratch/run.XXXXXX")
    fi
    trap 'rm -rf "$scratch"' EXIT
fi
marker=$build/logs/.started
touch "$marker"

# Runs one worker of a target until the time is up, one log per start.
fuzzWorker() {
    local target=$1 worker=$2 began=$3
    local now start=0
    local options=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -dict="$fuzz/dict/$target.dict"
        -artifact_prefix="$build/artifacts/$target/")
    cd "$scratch"
    while now=$(date +%s) && [ "$now" -lt $((began + duration)) ]; do
        start=$((start + 1))
        TMPDIR=$scratch ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
            "$build/fuzz/$target" "${options[@]}" -max_total_time=$((began + duration - now)) \
            "$build/corpus/$target" >"$build/logs/$target.$worker.$start.log" 2>&1 || true
        # A process that ends at once (a seed that fails) would only fail again.
        [ $(($(date +%s) - now)) -ge 2 ] || break
    done
}

# Runs the workers of one target; its wall time goes to logs/<target>.seconds.
fuzzTarget() {
    local target=$1 began worker
    mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
    rm -f "$build/logs/$target".*
    find "$build/seeds/$target" "$fuzz/regressions/$target" -type f ! -name '.*' \
        -exec cp -n -t "$build/corpus/$target" {} + 2>/dev/null || true
    began=$(date +%s)
    for ((worker = 1; worker <= workers; worker++)); do
        fuzzWorker "$target" "$worker" "$began" &
    done
    wait
    echo $(($(date +%s) - began)) >"$build/logs/$target.seconds"
}

running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzzTarget "$target" &
    running=$((running + 1))
done
wait

printf '%-14s %8s %12s %8s %8s %9s\n' target seconds executions cov ft findings
for target in "${targets[@]}"; do
    executions=0 cov=0 ft=0
    for log in "$build/logs/$target".*.log; do
        units=$(grep -a -E '^stat::number_of_executed_units: ' "$log" | tail -n 1 | cut -d' ' -f2 || true)
        [ -n "$units" ] || units=$(grep -a -E '^#[0-9]+' "$log" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1/' || true)
        executions=$((executions + ${units:-0}))
        # cov and ft: the highest of the last stats lines of all processes.
        stats=$(grep -a -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
        [ -n "$stats" ] || continue
        last=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$stats")
        [ "$last" -le "$cov" ] || cov=$last
        last=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$stats")
        [ "$last" -le "$ft" ] || ft=$last
    done
    findings=$(find "$build/artifacts/$target" -type f -newer "$marker" | wc -l)
    printf '%-14s %8s %12s %8s %8s %9s\n' "$target" "$(cat "$build/logs/$target.seconds")" \
        "$executions" "$cov" "$ft" "$findings"
done
