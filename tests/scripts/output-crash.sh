#!/usr/bin/env bash
# output-crash.sh VEXFOLD - an output file appears whole or not at all
#
# A message with a 24 MiB attachment (big.bin) and a short one after it. Runs are
# killed with SIGKILL at random moments (seeded, so every run of the check kills at
# the same offsets): into an empty directory, where afterwards big.bin is absent or
# whole; and with -f over an older big.bin, which afterwards holds the old bytes or
# the new ones, never a mix or a short file. No visible file but those is left, and
# the next run removes the hidden temporary files a killed -f run left. Then writes
# that fail part way (the file size limit, and a full filesystem where a small tmpfs
# can be mounted): nothing under the name, the error reported under it, and an
# older file kept.
. "$(dirname "$0")/lib.sh"

python3 - <<'PY' || exit 1
import base64, random
data = random.Random(28).randbytes(24 * 1024 * 1024)
open("big.orig", "wb").write(data)
open("old.orig", "wb").write(b"the older big.bin\n" * 1000)
body = base64.encodebytes(data).decode()
open("big.eml", "w").write(
    "Subject: big\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
    "--b\nContent-Type: application/octet-stream; name=big.bin\nContent-Transfer-Encoding: base64\n\n"
    + body + "--b\nContent-Type: text/plain; name=small.txt\n\nsmall\n--b--\n")
PY

# The visible names DIR may hold.
visible_ok() {
    local name
    for name in $(ls "$1"); do
        case $name in big.bin | small.txt) ;; *) return 1 ;; esac
    done
}

# kill_run LABEL DELAY [OPTIONS...]: runs vexfold in out/ and kills it after DELAY seconds.
kill_run() {
    local label=$1 delay=$2
    shift 2
    (cd out && exec "$vexfold" "$@" ../big.eml >/dev/null 2>&1) &
    local pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    visible_ok out || fail "$label: visible files $(ls out | tr '\n' ' ')"
}

# A whole run's time, so that the kills fall everywhere in it.
rm -rf out && mkdir out
start=$(date +%s%N)
(cd out && "$vexfold" ../big.eml >/dev/null) || fail "a whole run failed"
whole=$((($(date +%s%N) - start) / 1000000))
cmp -s big.orig out/big.bin || fail "a whole run: big.bin differs"
delays=$(python3 -c "import random; r = random.Random(7); print(' '.join('%.3f' % (r.random() * $whole * 1.2 / 1000) for _ in range(20)))")

for delay in $delays; do
    rm -rf out && mkdir out
    kill_run "new, killed after ${delay}s" "$delay"
    [ ! -e out/big.bin ] || cmp -s big.orig out/big.bin || fail "new, killed after ${delay}s: big.bin is cut"
done
# A rerun into the same directory finishes the job.
(cd out && "$vexfold" ../big.eml >/dev/null 2>&1)
cmp -s big.orig out/big.bin || fail "rerun after a kill: big.bin differs"

for delay in $delays; do
    rm -rf out && mkdir out && cp old.orig out/big.bin
    kill_run "-f, killed after ${delay}s" "$delay" -f
    cmp -s old.orig out/big.bin || cmp -s big.orig out/big.bin ||
        fail "-f, killed after ${delay}s: big.bin is neither the old file nor the new one"
    (cd out && "$vexfold" -f ../big.eml >/dev/null 2>&1)
    cmp -s big.orig out/big.bin || fail "-f rerun after ${delay}s: big.bin differs"
    left=$(ls -A out | grep -v -x -e big.bin -e small.txt)
    [ -z "$left" ] || fail "-f rerun after ${delay}s: left $left"
done

# A write that fails part way: nothing under the name, an older file kept.
for force in "" -f; do
    rm -rf out && mkdir out
    [ -n "$force" ] && cp old.orig out/big.bin
    (cd out && ulimit -f 4096 && trap "" XFSZ && exec "$vexfold" $force ../big.eml >../stdout 2>../stderr)
    grep -q -x "big.bin: File too large" stderr || fail "ulimit -f $force: $(cat stderr)"
    if [ -n "$force" ]; then
        cmp -s old.orig out/big.bin || fail "ulimit -f $force: the older big.bin changed"
    else
        [ ! -e out/big.bin ] || fail "ulimit -f: a short big.bin was left"
    fi
    [ "$(ls -A out | grep -v -x -e big.bin -e small.txt)" = "" ] || fail "ulimit -f $force: left $(ls -A out)"
    [ "$(cat out/small.txt)" = small ] || fail "ulimit -f $force: small.txt not written"
done

# A full filesystem, where one can be mounted.
if [ "$(id -u)" = 0 ] && mkdir full && mount -t tmpfs -o size=8m tmpfs full 2>/dev/null; then
    (cd full && "$vexfold" ../big.eml >../stdout 2>../stderr)
    grep -q -x "big.bin: No space left on device" stderr || fail "full disk: $(cat stderr)"
    [ ! -e full/big.bin ] || fail "full disk: a short big.bin was left"
    [ "$(cat full/small.txt)" = small ] || fail "full disk: small.txt not written"
    umount full
else
    echo "no tmpfs mounted (not root): the full disk is shown by ulimit -f alone"
fi
exit $failed
