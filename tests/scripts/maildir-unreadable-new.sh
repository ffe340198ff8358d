#!/usr/bin/env bash
# maildir-unreadable-new.sh VEXFOLD - a Maildir whose new/ cannot be read
#
# The error names the folder, the messages of cur/ are still unpacked, and the exit
# status stays 0. Permissions do not bind root: as root the script runs itself again
# as nobody where it can, and is skipped (exit 77) where it cannot.
set -u
vexfold=$(realpath "$1")
if [ "$(id -u)" = 0 ]; then
    if command -v setpriv >/dev/null && id nobody >/dev/null 2>&1 &&
        setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups test -x "$vexfold" -a -r "$0"; then
        exec setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups bash "$0" "$vexfold"
    fi
    echo "SKIP: running as root, and nobody cannot run $vexfold"
    exit 77
fi

scratch=$(mktemp -d /tmp/vexfold-maildir.XXXXXX)
trap 'chmod -R u+rwx "$scratch"; rm -rf "$scratch"' EXIT
cd "$scratch"
export LC_ALL=C TMP=$scratch/store
mkdir -p store md/new md/cur out
printf 'Content-Type: application/octet-stream; name="a.bin"\n\nay\n' >md/new/a-msg
printf 'Content-Type: application/octet-stream; name="b.bin"\n\nbee\n' >md/cur/b-msg
chmod 000 md/new

"$vexfold" -C out ../md >stdout 2>stderr
status=$?
failed=0
[ $status = 0 ] || { echo "FAIL: exit status $status"; failed=1; }
[ "$(cat stdout)" = "b.bin (application/octet-stream)" ] || { echo "FAIL: stdout:"; cat stdout; failed=1; }
[ "$(cat stderr)" = "../md/new: Permission denied" ] || { echo "FAIL: stderr:"; cat stderr; failed=1; }
[ "$(ls out)" = b.bin ] && [ "$(cat out/b.bin)" = bee ] || { echo "FAIL: output:"; ls -l out; failed=1; }
exit $failed
