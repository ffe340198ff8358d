#!/usr/bin/env bash
# runCase.sh VEXFOLD CASE_DIR - run one end-to-end golden case
#
# A case directory holds, for a single run:
#   args     the arguments as shell words on one line (quote what must not expand)
#   input/   files copied into the fresh working directory before the run
#   stdin    fed to standard input (otherwise standard input is empty)
#   stdin-file   instead: a path, relative to the working directory, of a file made by
#            `generate` that is fed to standard input
#   stdin-pipe   instead: a bash script whose standard output is piped into the program
#            (run in the working directory; $0 is its own path, so it may read files
#            beside it), for inputs too large to keep on disk
#   stdout, stderr, exit   what the run must print and return (missing: empty, 0); the
#            scratch root (see below) is written there as $SCRATCH
# or, for state that a run leaves for the next, run1/, run2/, ... each holding the
# same files. For the whole case it may also hold:
#   generate  a bash script run once in the working directory before the first run; it
#            writes large inputs there, so that no big file is committed
#   setup    a bash script run once in the working directory after `generate`, to plant
#            symbolic links, FIFOs, pre-existing files or a foreign-owned store. It
#            exits 77 after printing "SKIP ..." when it cannot (for example chown
#            without root); the case is then skipped (exit status 77)
#   timeout  seconds the program may run (default 60), times VEXFOLD_TIMEOUT_FACTOR
#            (default 1, and 20 under a wrapper)
#   gone     paths (one a line, relative to the working directory) that were there
#            before the run and that the run must remove
# Both scripts get TMP (the store) and SCRATCH (the scratch root) in the environment.
#
# The working directory is $SCRATCH/work and the store $SCRATCH/tmp; beside them lies
# $SCRATCH/outside, a canary directory with known content. Everything in the working
# directory before the run (input copies, generated files, what setup made) is
# recorded: after the last run such a path is left out of the output tree when it is
# unchanged (type, link target, content); when it changed it stays in the tree, so
# output/ shows it; when it is gone the case fails unless `gone` lists it. Copied
# directories left empty are left out too. The rest of the working directory must
# equal output/ (missing: nothing else), and the store under TMP must list exactly as
# the file store (find . -mindepth 1 | sort; missing: empty).
#
# What every case checks besides:
#   - limits: the run is stopped after the timeout, and runs under ulimit -v of
#     VEXFOLD_MEMORY_LIMIT_KIB (default 512 MiB; "unlimited" under a wrapper and for
#     sanitizer builds, which reserve vast address space); exceeding either fails;
#   - nothing outside the working directory and the store is created, changed or
#     removed: the scratch root outside them, the canary included, is listed with
#     types, link targets and checksums before and after;
#   - no symbolic link in the working directory points outside it, except the links
#     that were there before the run, which must still point where they did;
#   - every regular file the program created (working directory and store) has no
#     group or other permission bits.
#
# VEXFOLD_WRAPPER, when set (for example "valgrind --error-exitcode=99 -q"), is put in
# front of the program; its error status (VEXFOLD_WRAPPER_STATUS, default 99) fails
# the case. Scripts that make large inputs (generate, stdin-pipe) make smaller ones
# when VEXFOLD_SMALL_INPUTS is set (always under a wrapper; the sanitizer build sets
# it too), where every realloc copies; the expected results stay the same.
# KEEP_SCRATCH=1 keeps the scratch directory and prints where it is.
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

finish $failed
