#!/usr/bin/env bash
# force-foreign-files.sh VEXFOLD - -f replaces another user's file, never writes through it
#
# In a directory every user may write to, the user nobody leaves two files at the
# names of a message's attachments: open.bin, a file of nobody's that anyone may
# write (mode 0666), and linked.bin, a hard link to a file nobody keeps elsewhere.
# vexfold -f, run as root, must put a new file of its own at each name: nobody's
# files keep their bytes, so nobody never reads the attachments through them.
# Needs root and setpriv (util-linux); skipped otherwise.
. "$(dirname "$0")/lib.sh"

if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "SKIP: needs root, setpriv and the user nobody"
    exit 77
fi
as_nobody() {
    setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups "$@"
}

chmod 755 "$scratch"
mkdir shared spy
chmod 777 shared
chown nobody spy
as_nobody bash -c 'printf "nobody 0666\n" >shared/open.bin && chmod 666 shared/open.bin &&
    ln shared/open.bin spy/open-copy && printf "nobody linked\n" >spy/linked && ln spy/linked shared/linked.bin' ||
    fail "nobody could not plant the files"

cat >message.eml <<'EOF'
From: a@example.org
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: application/octet-stream; name="open.bin"

secret one
--b
Content-Type: application/octet-stream; name="linked.bin"

secret two
--b--
EOF

(cd shared && "$vexfold" -f "$scratch/message.eml" >"$scratch/stdout" 2>"$scratch/stderr") || fail "exit status $?"
[ -s stderr ] && fail "standard error: $(cat stderr)"
for row in "open.bin:secret one:spy/open-copy:nobody 0666" "linked.bin:secret two:spy/linked:nobody linked"; do
    IFS=: read -r name body kept old <<<"$row"
    [ "$(cat "shared/$name")" = "$body" ] || fail "$name does not hold the attachment"
    [ "$(stat -c %U "shared/$name")" = root ] || fail "$name is still $(stat -c %U "shared/$name")'s file"
    [ "$(cat "$kept")" = "$old" ] || fail "$name was written through into nobody's file: $(cat "$kept")"
done
exit $failed
