#!/usr/bin/env bash
# strict-exit.sh VEXFOLD - the status --strict-exit gives, and the plain status beside it
#
# Each row: the arguments, the status with --strict-exit, the status without. 0 when
# everything was read and written, 2 when an input yielded nothing, 3 when an input
# could not be read (/proc/self/mem: its first read fails), a file or store entry not written or cut short by a failed
# write (FSIZE_LIMIT: the file size limit stops it), or a check failed (a
# Content-MD5, a yEnc CRC-32, a BinHex CRC, BinHex text cut short; 3 wins
# over 2); 1 for usage errors either way. Every run starts in a fresh directory
# holding the table's inputs and an existing "trip.gif", with its own store.
. "$(dirname "$0")/lib.sh"
cases=$here/../cases

table=(
    "good.eml|0|0"
    "good.eml single.eml|0|0"
    "empty.txt|2|0"
    "good.eml empty.txt|2|0"
    "missing.eml|3|0"
    "empty.txt missing.eml good.eml|3|0"
    "/proc/self/mem|3|0"
    "'nothing*.eml'|3|0"
    "wrong-md5.eml|3|0"
    "yenc-crc.txt|3|0"
    "binhex-crc.eml|3|0"
    "binhex-cut.eml|3|0"
    "clash.eml|3|0"
    "-q single.eml|0|0"
    "STORE_IS_FILE single.eml|3|0"
    "FSIZE_LIMIT good.eml|3|0"
    "--bogus good.eml|1|1"
    "-C missing-dir good.eml|1|1"
)

for row in "${table[@]}"; do
    IFS='|' read -r args strict plain <<<"$row"
    for mode in strict plain; do
        work=$scratch/$mode-$RANDOM$RANDOM
        mkdir -p "$work/in" "$work/store"
        cp "$cases/mime-image-md5-ok/input/trip.eml" "$work/in/good.eml"
        cp "$cases/mime-image-md5-wrong/input/trip.eml" "$work/in/wrong-md5.eml"
        cp "$cases/mime-image-md5-ok/input/trip.eml" "$work/in/clash.eml"
        cp "$cases/partial-single/input/single.eml" "$work/in/single.eml"
        cp "$cases/yenc-mismatch-warnings/input/post.txt" "$work/in/yenc-crc.txt"
        cp "$cases/binhex-crc-mismatch/input/data.eml" "$work/in/binhex-crc.eml"
        cp "$cases/hostile-binhex/input/huge.eml" "$work/in/binhex-cut.eml"
        : >"$work/in/empty.txt"
        store=$work/store
        run_args=$args
        if [[ $args == STORE_IS_FILE* ]]; then
            store=$work/store-file
            : >"$store"
            run_args=${args#STORE_IS_FILE }
        fi
        limited=false
        if [[ $args == FSIZE_LIMIT* ]]; then
            limited=true
            run_args=${args#FSIZE_LIMIT }
        fi
        # clash.eml holds the file good.eml writes: it is made first, under that name.
        [[ $args == *clash.eml* ]] && (cd "$work/in" && TMP=$store "$vexfold" good.eml >/dev/null)
        option=--strict-exit
        expected=$strict
        [ $mode = plain ] && option= && expected=$plain
        (cd "$work/in" && { ! $limited || { trap '' XFSZ && ulimit -f 1; }; } &&
            eval "TMP=\$store \"\$vexfold\" $option $run_args" </dev/null >/dev/null 2>&1)
        status=$?
        if [ "$status" != "$expected" ]; then
            echo "FAIL: $option $args: status $status, expected $expected"
            failed=1
        fi
    done
done
[ $failed = 0 ] && echo "${#table[@]} rows: statuses as expected"
exit $failed
