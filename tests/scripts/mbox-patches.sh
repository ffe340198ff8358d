#!/usr/bin/env bash
# mbox-patches.sh VEXFOLD - a patch attached to a saved message stays whole
#
# git format-patch writes a patch that begins with its own "From <sha> Mon Sep 17
# 00:00:00 2001" line; Python's email package attaches it as a 7bit text part of a
# multipart message, saved with an envelope line and no quoting (a mailbox of one
# message). The patch comes out byte for byte, from the file and from a pipe. In a
# mailbox of three such messages, the second of which lacks its closing boundary,
# each message still comes out as it does on its own.
. "$(dirname "$0")/lib.sh"
python=/usr/bin/python3
command -v git >/dev/null || { echo "SKIP: git is not installed"; exit 77; }
[ -x "$python" ] || { echo "SKIP: /usr/bin/python3 is not installed"; exit 77; }

git init -q repo && (
    cd repo && export GIT_AUTHOR_NAME=Ann GIT_AUTHOR_EMAIL=ann@example.org GIT_COMMITTER_NAME=Ann \
        GIT_COMMITTER_EMAIL=ann@example.org GIT_AUTHOR_DATE='2004-01-01 00:00 +0000' \
        GIT_COMMITTER_DATE='2004-01-01 00:00 +0000'
    printf 'one\ntwo\n' >f.txt && git add f.txt && git commit -qm first &&
        printf 'one\n2\n' >f.txt && git commit -qam 'fix two' && git format-patch -q -1 -o ..
) || { echo "FAIL: git format-patch"; exit 1; }
patch=$(ls "$scratch"/0001-*.patch)

# message.py PATCH OUT NAME [open]: a message with the patch attached as NAME; with
# "open" its closing boundary line is left out.
cat >message.py <<'PY'
import sys, email.policy
from email.message import EmailMessage
from email.generator import BytesGenerator
m = EmailMessage()
m['From'] = 'Ann <ann@example.org>'
m['Subject'] = sys.argv[3]
m.set_content('Here is the fix.\n')
m.add_attachment(open(sys.argv[1]).read(), subtype='x-patch', filename=sys.argv[3], cte='7bit')
text = m.as_bytes(policy=email.policy.SMTP.clone(linesep='\n'))
if len(sys.argv) > 4:
    text = text[:text.rindex(b'\n--')] + b'\n'
with open(sys.argv[2], 'wb') as out:
    out.write(b'From ann@example.org Thu Jan  1 00:00:00 2004\n' + text)
PY
"$python" message.py "$patch" one.eml fix.patch &&
    "$python" message.py "$patch" two.eml open.patch open &&
    "$python" message.py "$patch" three.eml last.patch || { echo "FAIL: making the messages"; exit 1; }

mkdir file pipe
(cd file && "$vexfold" --strict-exit ../one.eml >/dev/null) || fail "the file run exited with $?"
(cd pipe && "$vexfold" --strict-exit <../one.eml >/dev/null 2>&1) || fail "the pipe run exited with $?"
cmp -s "$patch" file/fix.patch || fail "the patch from the file differs from git's ($(wc -c <file/fix.patch) bytes)"
cmp -s "$patch" pipe/fix.patch || fail "the patch from the pipe differs from git's"

# The mailbox: each message followed by an empty line, the open one in the middle.
cat one.eml >all.mbox && echo >>all.mbox && cat two.eml >>all.mbox && echo >>all.mbox && cat three.eml >>all.mbox
mkdir box apart
(cd box && "$vexfold" ../all.mbox >../box.out 2>&1) || fail "the mailbox run exited with $?"
(cd apart && "$vexfold" ../one.eml ../two.eml ../three.eml >../apart.out 2>&1) || fail "the run over the messages exited with $?"
diff -r box apart || fail "the mailbox gives other files than its messages one by one"
diff box.out apart.out || fail "the mailbox gives other lines than its messages one by one"
for name in fix.patch last.patch; do
    cmp -s "$patch" "box/$name" || fail "$name from the mailbox differs from git's"
done
exit $failed
