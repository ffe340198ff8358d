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

# collection KIND KEY [SIZE]: the name of the store directory of a key (message or
# file): its safe characters less '.' (40 at most), '.', and 32 hex digits of the
# SHA-256 of the record's header, from sha256sum.
collection() {
    local prefix
    prefix=$(printf '%s' "$2" | LC_ALL=C tr -cd "0-9A-Za-z_^\$~!#%&{}@\`'()-" | head -c 40)
    printf '%s.%s' "${prefix:-$1}" "$(printf 'vexfold store 2\n%s %s %s\n' "$1" "${3:--}" "$2" | sha256sum | cut -c1-32)"
}

# The helpers of the peer scripts (binhex-, uu-, xx-, yenc-peers.sh).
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

# make_sample NAME SIZE : $scratch/NAME, SIZE random bytes, or every byte value four times for "all".
make_sample() {
    if [ "$2" = all ]; then
        /usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4)' >"$scratch/$1"
    else
        head -c "$2" /dev/urandom >"$scratch/$1"
    fi
}

# expect_pieces_join ORIGINAL POSTINGS... : the postings of one split file, given in order,
# in reverse and shuffled over three runs (the first two must not write the file yet),
# each give the original's bytes under its name and leave the store empty.
expect_pieces_join() {
    local original=$1 name post third
    name=$(basename "$original")
    shift
    local in_order=("$@") reversed=() shuffled=()
    for post in "$@"; do
        reversed=("$post" "${reversed[@]+"${reversed[@]}"}")
    done
    fresh_output
    run_vexfold "pieces in order" "${in_order[@]}"
    expect_same "pieces in order" "$original" "$scratch/out/$name"
    expect_store_empty "pieces in order"
    fresh_output
    run_vexfold "pieces reversed" "${reversed[@]}"
    expect_same "pieces reversed" "$original" "$scratch/out/$name"
    expect_store_empty "pieces reversed"
    mapfile -t shuffled < <(printf '%s\n' "${in_order[@]}" | shuf --random-source=<(yes))
    third=$((${#shuffled[@]} / 3))
    fresh_output
    run_vexfold "shuffled run 1" "${shuffled[@]:0:third}"
    run_vexfold "shuffled run 2" "${shuffled[@]:third:third}"
    [ -e "$scratch/out/$name" ] && fail "shuffled: $name written before all pieces arrived"
    run_vexfold "shuffled run 3" "${shuffled[@]:$((2 * third))}"
    expect_same "shuffled over three runs" "$original" "$scratch/out/$name"
    expect_store_empty "shuffled over three runs"
}
