#!/usr/bin/env bash
# deep-nesting.sh VEXFOLD - hostile nesting ends with a warning, never a crash
#
# 100,000 levels of message/rfc822, and 100,000 levels of multipart, each with an
# attachment at the bottom: the part beyond the nesting limit is skipped with
# "ignoring part nested too deeply", the run ends with status 0, and nothing else is
# written.
. "$(dirname "$0")/lib.sh"

{
    for _ in $(seq 100000); do printf 'Content-Type: message/rfc822\n\n'; done
    printf 'Content-Type: application/octet-stream; name=deep.bin\n\nbottom\n'
} >messages.eml
{
    for i in $(seq 100000); do printf 'Content-Type: multipart/mixed; boundary=b%06d\n\n--b%06d\n' "$i" "$i"; done
    printf 'Content-Type: application/octet-stream; name=deep.bin\n\nbottom\n'
} >multiparts.eml

for input in messages.eml multiparts.eml; do
    mkdir "out-$input"
    (cd "out-$input" && "$vexfold" "../$input" >../stdout 2>../stderr)
    status=$?
    expected_stderr='vexfold: warning: ignoring part nested too deeply'
    expected_stdout="Did not find anything to unpack from ../$input"
    if [ $status != 0 ] || [ "$(cat stderr)" != "$expected_stderr" ] || [ "$(cat stdout)" != "$expected_stdout" ]; then
        echo "FAIL: $input: status $status"
        head -c 2000 stdout stderr
        failed=1
    fi
    if [ -n "$(ls -A "out-$input")" ]; then
        echo "FAIL: $input: files were written:"
        ls -A "out-$input" | head
        failed=1
    fi
done
exit $failed
