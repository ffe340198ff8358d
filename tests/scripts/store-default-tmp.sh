#!/usr/bin/env bash
# store-default-tmp.sh VEXFOLD - without TMP the store is /tmp/parts
#
# Runs in a private mount namespace where /tmp is a scratch directory, so the real
# /tmp/parts is never touched: a fragment read with TMP unset is stored under
# /tmp/parts/<its directory>/. Skipped where unshare cannot make the namespace.
. "$(dirname "$0")/lib.sh"
unshare --user --map-root-user --mount true 2>/dev/null || {
    echo "SKIP: unshare cannot make a user and mount namespace here"
    exit 77
}
mkdir tmp
cp "$vexfold" tmp/vexfold
printf 'Subject: data (1/2)\nContent-Type: message/partial; id="default.store@example.org"; number=1; total=2\n\nContent-Type: text/plain\n\nfirst half\n' >tmp/fragment.eml
unshare --user --map-root-user --mount bash -c 'mount --bind "$1" /tmp && cd /tmp && exec env -u TMP ./vexfold fragment.eml' \
    _ "$scratch/tmp" >stdout 2>stderr
status=$?
[ $status = 0 ] || fail "exit status $status"
[ "$(cat stdout)" = "Saving part 1 of 2 default.store@example.org" ] || fail "stdout: $(cat stdout)"
[ -s stderr ] && fail "stderr: $(cat stderr)"
[ -f "tmp/parts/$(collection message default.store@example.org)/1" ] || fail "no fragment under /tmp/parts: $(cd tmp && find . | sort)"
[ -e store ] && fail "the store under TMP was used"
exit $failed
