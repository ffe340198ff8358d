#!/usr/bin/env bash
# runCase.sh VEXFOLD CASE_DIR - run one end-to-end golden case
#
# A case directory gives the arguments, inputs and standard input of one run (or of
# run1/, run2/, ... that share a working directory and store) and what each run must
# print and exit with; the output tree and the store it must leave; scripts that
# generate large inputs or plant links, FIFOs and foreign stores. Every case is also
# held to a timeout and a memory limit, and nothing outside its working directory
# and store may change. tests/cases/README.md describes the format, the checks and
# the variables (VEXFOLD_WRAPPER, VEXFOLD_SMALL_INPUTS, VEXFOLD_TIMEOUT_FACTOR,
# VEXFOLD_MEMORY_LIMIT_KIB, KEEP_SCRATCH, WRITE_ACTUAL) in full.
#
# The working directory is $SCRATCH/work and the store $SCRATCH/tmp; beside them lies
# $SCRATCH/outside, a canary directory with known content. Everything in the working
# directory before the run is recorded: after the last run such a path is left out of
# the output tree when it is unchanged; when it changed it stays in the tree; when it
# is gone the case fails unless `gone` lists it.
set -u
umask 022
vexfold=$(realpath "$1")
case_dir=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexfold-case.XXXXXX")
chmod 755 "$scratch"
work=$scratch/work
store=$scratch/tmp
runner=$scratch/runner
mkdir -p "$work" "$store" "$runner" "$scratch/outside/deeper"
export LC_ALL=C TMP=$store SCRATCH=$scratch
failed=0

wrapper=()
[ -n "${VEXFOLD_WRAPPER:-}" ] && read -r -a wrapper <<<"$VEXFOLD_WRAPPER"
[ ${#wrapper[@]} -gt 0 ] && export VEXFOLD_SMALL_INPUTS=1
wrapper_status=${VEXFOLD_WRAPPER_STATUS:-99}
memory_limit_kib=${VEXFOLD_MEMORY_LIMIT_KIB:-$((512 * 1024))}
[ ${#wrapper[@]} -gt 0 ] && memory_limit_kib=unlimited
time_limit=60
[ -f "$case_dir/timeout" ] && time_limit=$(cat "$case_dir/timeout")
time_factor=${VEXFOLD_TIMEOUT_FACTOR:-1}
[ ${#wrapper[@]} -gt 0 ] && time_factor=${VEXFOLD_TIMEOUT_FACTOR:-20}
time_limit=$((time_limit * time_factor))

finish() {
    if [ "${WRITE_ACTUAL:-0}" = 1 ] && [ "$1" != 77 ]; then
        rm -rf "$case_dir/actual"
        if [ "$1" != 0 ] && [ -d "$runner/actual" ]; then
            cp -RP "$runner/actual" "$case_dir/actual"
            echo "what the run produced is in $case_dir/actual"
        fi
    fi
    if [ "${KEEP_SCRATCH:-0}" = 1 ]; then
        echo "scratch kept in $scratch"
    else
        chmod -R u+rwX "$scratch" 2>/dev/null
        rm -rf "$scratch"
    fi
    exit "$1"
}

fail() {
    echo "FAIL: $*"
    failed=1
}

compare_text() { # expected-file actual-file label
    local expected=$1 actual=$2 label=$3
    if [ -f "$expected" ]; then
        cmp -s "$expected" "$actual" || { fail "$label differs"; diff -a -u "$expected" "$actual" | head -n 60; }
    elif [ -s "$actual" ]; then
        fail "$label should be empty"
        head -c 3000 "$actual"
    fi
}

# describe PATH...: one line per path: kind, link target or checksum, path (tab-separated).
describe() {
    local path
    for path in "$@"; do
        if [ -L "$path" ]; then
            printf 'link\t%s\t%s\n' "$(readlink "$path")" "$path"
        elif [ -f "$path" ]; then
            printf 'file\t%s\t%s\n' "$(cksum <"$path" | tr ' ' :)" "$path"
        elif [ -d "$path" ]; then
            printf 'dir\t-\t%s\n' "$path"
        elif [ -p "$path" ]; then
            printf 'fifo\t-\t%s\n' "$path"
        elif [ -e "$path" ]; then
            printf 'other\t-\t%s\n' "$path"
        fi
    done
}

# The scratch root outside the working directory, the store and the runner's files.
snapshot_outside() {
    (cd "$scratch" && find . -mindepth 1 \( -path ./work -o -path ./tmp -o -path ./runner \) -prune -o -print |
        LC_ALL=C sort | while IFS= read -r path; do describe "$path"; done)
}

# record PATH...: adds the paths (relative to the working directory) to the record of
# what was there before the run.
record() {
    (cd "$work" && describe "$@") >>"$runner/before"
}

# run_once RUN_DIR LABEL: copies the run's inputs and runs the program once.
run_once() {
    local dir=$1 label=$2
    if [ -d "$dir/input" ]; then
        cp -R "$dir/input/." "$work/"
        local -a copied=()
        mapfile -t copied < <(cd "$dir/input" && find . -mindepth 1)
        record "${copied[@]}"
    fi
    local -a words=()
    if [ -f "$dir/args" ]; then
        eval "words=($(cat "$dir/args"))"
    fi
    local input=/dev/null
    [ -f "$dir/stdin" ] && input=$dir/stdin
    [ -f "$dir/stdin-file" ] && input=$work/$(cat "$dir/stdin-file")
    local -a limit=(ulimit -v "$memory_limit_kib")
    local status
    touch "$runner/start"
    if [ -f "$dir/stdin-pipe" ]; then
        (cd "$work" && bash "$dir/stdin-pipe") |
            (cd "$work" && "${limit[@]}" &&
                exec timeout -k 10 "$time_limit" "${wrapper[@]}" "$vexfold" "${words[@]}" \
                    >"$runner/stdout" 2>"$runner/stderr")
        status=${PIPESTATUS[1]}
    else
        (cd "$work" && "${limit[@]}" &&
            exec timeout -k 10 "$time_limit" "${wrapper[@]}" "$vexfold" "${words[@]}" \
                <"$input" >"$runner/stdout" 2>"$runner/stderr")
        status=$?
    fi
    local expected_status=0
    [ -f "$dir/exit" ] && expected_status=$(cat "$dir/exit")
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        fail "$label: stopped after the time limit of $time_limit s"
    elif [ ${#wrapper[@]} -gt 0 ] && [ "$status" = "$wrapper_status" ]; then
        fail "$label: ${wrapper[0]} reported errors (status $status)"
    elif [ "$status" != "$expected_status" ]; then
        fail "$label: exit status $status, expected $expected_status"
    fi
    # The scratch root differs from run to run: expected texts write it as $SCRATCH.
    local stream
    for stream in stdout stderr; do
        sed "s|${scratch//./\\.}|\$SCRATCH|g" "$runner/$stream" >"$runner/$stream.shown"
    done
    compare_text "$dir/stdout" "$runner/stdout.shown" "$label: standard output"
    compare_text "$dir/stderr" "$runner/stderr.shown" "$label: standard error"
    # What actual/ gets under WRITE_ACTUAL, in the layout of the expected files.
    local actual=$runner/actual${dir#"$case_dir"}
    mkdir -p "$actual"
    [ -s "$runner/stdout.shown" ] && cp "$runner/stdout.shown" "$actual/stdout"
    [ -s "$runner/stderr.shown" ] && cp "$runner/stderr.shown" "$actual/stderr"
    [ "$status" != 0 ] && echo "$status" >"$actual/exit"
    # Files the program made are private.
    local made
    while IFS= read -r made; do
        cut -f3 "$runner/before" | grep -qxF -- "$made" ||
            fail "$label: $made was created with group or other permissions"
    done < <(cd "$scratch" && find work tmp -type f -newer "$runner/start" -perm /077 |
        sed 's,^work/,./,' | head -n 5)
}

printf 'a file no run may touch\n' >"$scratch/outside/canary.txt"
printf 'nor this one\n' >"$scratch/outside/deeper/canary.bin"
: >"$runner/before"
for script in generate setup; do
    [ -f "$case_dir/$script" ] || continue
    (cd "$work" && bash "$case_dir/$script") >"$runner/$script.out" 2>&1
    status=$?
    if [ $status = 77 ]; then
        cat "$runner/$script.out"
        finish 77
    elif [ $status != 0 ]; then
        echo "FAIL: $script exited with status $status"
        cat "$runner/$script.out"
        finish 1
    fi
done
mapfile -t made < <(cd "$work" && find . -mindepth 1)
[ ${#made[@]} -gt 0 ] && record "${made[@]}"
snapshot_outside >"$runner/outside.before"
(cd "$work" && find . -type l -printf '%p -> %l\n' | sort) >"$runner/links.before"

if [ -d "$case_dir/run1" ]; then
    n=1
    while [ -d "$case_dir/run$n" ]; do
        run_once "$case_dir/run$n" "run$n"
        n=$((n + 1))
    done
else
    run_once "$case_dir" "run"
fi

# Nothing outside the working directory and the store may have changed.
snapshot_outside >"$runner/outside.after"
cmp -s "$runner/outside.before" "$runner/outside.after" || {
    fail "something outside the working directory and the store changed"
    diff -u "$runner/outside.before" "$runner/outside.after" | head -n 20
}
# Links: the ones planted before the run stay as they were, new ones stay inside.
while IFS= read -r link; do
    grep -qxF -- "$link" "$runner/links.before" && continue
    target=$(realpath -m "$work/${link%% -> *}")
    case $target in
    "$work"/*) ;;
    *) fail "symbolic link $link points outside the working directory" ;;
    esac
done < <(cd "$work" && find . -type l -printf '%p -> %l\n' | sort)
# The output tree: the working directory less what was there unchanged before the run.
actual_tree=$runner/actual-tree
cp -RP "$work" "$actual_tree"
# The latest record of each path counts; children come before their parents.
awk -F'\t' '{ latest[$3] = $0 } END { for (name in latest) print latest[name] }' "$runner/before" |
    sort -t "$(printf '\t')" -k3,3r >"$runner/latest"
while IFS=$'\t' read -r kind detail name; do
    now=$(cd "$work" && describe "$name")
    if [ -z "$now" ]; then
        grep -qxF -- "${name#./}" "$case_dir/gone" 2>/dev/null || fail "$name was removed by the run"
    elif [ "$kind" = dir ]; then
        [ -d "$actual_tree/$name" ] && [ ! -L "$actual_tree/$name" ] && rmdir "$actual_tree/$name" 2>/dev/null
    elif [ "$now" = "$kind"$'\t'"$detail"$'\t'"$name" ]; then
        rm -f "$actual_tree/$name"
    fi
done <"$runner/latest"
expected_tree=$case_dir/output
[ -d "$expected_tree" ] || expected_tree=$runner/empty-tree
mkdir -p "$runner/empty-tree"
diff -r --no-dereference "$expected_tree" "$actual_tree" >"$runner/tree.diff" 2>&1 || {
    fail "output tree differs"
    head -n 40 "$runner/tree.diff"
}

(cd "$store" && find . -mindepth 1 | sort) >"$runner/store.list"
compare_text "$case_dir/store" "$runner/store.list" "store"
[ -s "$runner/store.list" ] && cp "$runner/store.list" "$runner/actual/store"
[ -n "$(ls -A "$actual_tree")" ] && cp -RP "$actual_tree" "$runner/actual/output"

finish $failed
