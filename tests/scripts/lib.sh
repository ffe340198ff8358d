# lib.sh - the preamble of the scripted checks: `. "$(dirname "$0")/lib.sh"` at the top
# of a script that CTest runs as `bash SCRIPT VEXFOLD`.
#
# Sets vexfold (the program, an absolute path), here (the scripts' directory) and
# scratch (a fresh directory under TMPDIR or /tmp, the working directory, removed
# at exit unless KEEP_SCRATCH=1); exports LC_ALL=C and TMP=$scratch/store, so that no run touches the
# real store. fail MESSAGE prints the message and marks the check failed; the
# script ends with `exit $failed`.
set -u
vexfold=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexfold-$(basename "$0" .sh).XXXXXX") || exit 1
remove_scratch() {
    if [ "${KEEP_SCRATCH:-0}" = 1 ]; then
        echo "scratch kept in $scratch"
    else
        chmod -R u+rwX "$scratch" 2>/dev/null
        rm -rf "$scratch"
    fi
}
trap remove_scratch EXIT
cd "$scratch" || exit 1
export LC_ALL=C TMP=$scratch/store
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

# The helpers of the peer scripts (binhex-, xx-, yenc-peers.sh).
# run_vexfold LABEL INPUTS... : runs in $scratch/out, which keeps what earlier runs wrote.
run_vexfold() {
    local label=$1
    shift
    (cd "$scratch/out" && "$vexfold" "$@" >"$scratch/stdout" 2>"$scratch/stderr") || fail "$label: exit status $?"
    [ -s "$scratch/stderr" ] && { fail "$label: standard error"; cat "$scratch/stderr"; }
}

fresh_output() {
    rm -rf "$scratch/out"
    mkdir "$scratch/out"
}

# expect_same LABEL ORIGINAL DECODED
expect_same() {
    cmp -s "$2" "$3" || fail "$1: $(basename "$3") differs from the original"
}

expect_store_empty() {
    local left
    left=$(cd "$TMP" && find . -mindepth 1 ! -name parts | head -n 3)
    [ -z "$left" ] || fail "$1: store not cleared: $left"
}
