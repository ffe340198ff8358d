#!/usr/bin/env bash
# stream-arguments.sh VEXFOLD - a file argument that is a pipe or a device is read
#
# A message with an attachment of random bytes, made by Python's email package, is
# given as /dev/stdin from a pipe, as <(cat msg), and as a named FIFO written by
# another process: each time the attachment comes out byte for byte. /dev/null, a
# character device, is an empty input. A wildcard pattern still matches regular
# files only: a FIFO it would match is never opened.
. "$(dirname "$0")/lib.sh"
python=/usr/bin/python3
[ -x "$python" ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }

"$python" - <<'PY' || { echo "FAIL: making the message"; exit 1; }
import random
from email.message import EmailMessage
data = random.Random(29).randbytes(50000)
open('data.bin', 'wb').write(data)
m = EmailMessage()
m['Subject'] = 'data'
m.set_content('The data.\n')
m.add_attachment(data, maintype='application', subtype='octet-stream', filename='data.bin')
open('msg.eml', 'wb').write(bytes(m))
PY

# check LABEL COMMAND...: runs the command in a fresh out/ and compares the attachment.
check() {
    local label=$1
    shift
    rm -rf out && mkdir out
    (cd out && timeout 20 "$@" >../stdout 2>../stderr) || fail "$label: exit status $?"
    [ -s stderr ] && { fail "$label: standard error"; cat stderr; }
    cmp -s data.bin out/data.bin || fail "$label: the attachment differs"
}
check "/dev/stdin from a pipe" sh -c 'cat ../msg.eml | "$0" --strict-exit /dev/stdin' "$vexfold"
check "process substitution" bash -c '"$0" --strict-exit <(cat ../msg.eml)' "$vexfold"
mkfifo fifo
(timeout 20 cat msg.eml >fifo &)
check "named FIFO" "$vexfold" --strict-exit ../fifo

(timeout 20 "$vexfold" --strict-exit /dev/null >stdout 2>stderr)
status=$?
[ "$status" = 2 ] || fail "/dev/null: exit status $status, not 2"
[ "$(cat stdout)" = "Did not find anything to unpack from /dev/null" ] || fail "/dev/null: $(cat stdout stderr)"

(timeout 20 "$vexfold" 'fif*' >stdout 2>stderr)
status=$?
[ "$status" = 0 ] || fail "a pattern matching a FIFO: exit status $status"
[ "$(cat stderr)" = "fif*: No such file or directory" ] || fail "a pattern matching a FIFO: $(cat stdout stderr)"
exit $failed
