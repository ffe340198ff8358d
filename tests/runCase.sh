#!/usr/bin/env bash
# runCase.sh VEXFOLD CASE_DIR - run one end-to-end golden case
#
# A case directory holds, for a single run:
#   args     the arguments as shell words on one line (quote what must not expand)
#   input/   files copied into the fresh working directory before the run
#   stdin    fed to standard input (otherwise standard input is empty)
#   stdout, stderr, exit   what the run must print and return (missing: empty, 0)
# or, for state that a run leaves for the next, run1/, run2/, ... each holding the
# same files. After the last run the working directory, less the files copied from
# input/ (and the copied directories that are left empty), must equal output/ (missing:
# nothing else), and the store under TMP must list exactly as the file store
# (find . -mindepth 1 | sort; missing: empty).
#
# Each case runs in a scratch directory with TMP pointing at a store of its own.
# KEEP_SCRATCH=1 keeps the scratch directory and prints where it is.
set -u
vexfold=$(realpath "$1")
case_dir=$(realpath "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexfold-case.XXXXXX")
work=$scratch/work
store=$scratch/tmp
mkdir -p "$work" "$store"
export LC_ALL=C TMP=$store
failed=0
copied=()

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

run_once() { # run-dir label
    local dir=$1 label=$2 name
    if [ -d "$dir/input" ]; then
        cp -R "$dir/input/." "$work/"
        while IFS= read -r name; do copied+=("$name"); done < <(cd "$dir/input" && find . -mindepth 1 -depth)
    fi
    local -a words=()
    if [ -f "$dir/args" ]; then
        eval "words=($(cat "$dir/args"))"
    fi
    local input=/dev/null
    [ -f "$dir/stdin" ] && input=$dir/stdin
    (cd "$work" && "$vexfold" "${words[@]}" <"$input" >"$scratch/stdout" 2>"$scratch/stderr")
    local status=$?
    local expected_status=0
    [ -f "$dir/exit" ] && expected_status=$(cat "$dir/exit")
    [ "$status" = "$expected_status" ] || fail "$label: exit status $status, expected $expected_status"
    compare_text "$dir/stdout" "$scratch/stdout" "$label: standard output"
    compare_text "$dir/stderr" "$scratch/stderr" "$label: standard error"
}

if [ -d "$case_dir/run1" ]; then
    n=1
    while [ -d "$case_dir/run$n" ]; do
        run_once "$case_dir/run$n" "run$n"
        n=$((n + 1))
    done
else
    run_once "$case_dir" "run"
fi

# The output tree: the working directory less what the case copied in.
actual_tree=$scratch/actual-tree
cp -RP "$work" "$actual_tree"
for name in "${copied[@]+"${copied[@]}"}"; do # deepest first: files, then their directories
    if [ -d "$actual_tree/$name" ] && [ ! -L "$actual_tree/$name" ]; then
        rmdir "$actual_tree/$name" 2>/dev/null
    else
        rm -f "$actual_tree/$name"
    fi
done
expected_tree=$case_dir/output
[ -d "$expected_tree" ] || expected_tree=$scratch/empty-tree
mkdir -p "$scratch/empty-tree"
diff -r "$expected_tree" "$actual_tree" >"$scratch/tree.diff" 2>&1 || {
    fail "output tree differs"
    head -n 40 "$scratch/tree.diff"
}

(cd "$store" && find . -mindepth 1 | sort) >"$scratch/store.list"
compare_text "$case_dir/store" "$scratch/store.list" "store"

if [ "${KEEP_SCRATCH:-0}" = 1 ]; then
    echo "scratch kept in $scratch"
else
    rm -rf "$scratch"
fi
exit $failed
