#!/usr/bin/env bash
# clamav-mails.sh VEXFOLD - the mails of ClamAV's test files give their clam.exe whole
#
# Debian's clamav-testfiles holds clam.exe (544 bytes) and mails that carry it: a
# MIME part in x-uuencode whose data ends with the zero-length line and a cut "end"
# line, one in base64, a BinHex text and a mail whose attachment is the program.
# Each, unpacked alone with --strict-exit, gives exit 0 and clam.exe byte for byte.
# Exits 77 when the package is not installed.
set -u
files=${VEXFOLD_CLAMAV_FILES:-/usr/share/clamav-testfiles}
if [ ! -f "$files/clam.exe" ]; then
    echo "SKIP: ClamAV's test files (clamav-testfiles) are not installed"
    exit 77
fi

. "$(dirname "$0")/lib.sh"

for mail in clam.exe.mbox.uu clam.exe.mbox.base64 clam.exe.binhex clam.mail; do
    mkdir "$mail.out"
    (cd "$mail.out" && "$vexfold" --strict-exit "$files/$mail" >stdout 2>stderr)
    status=$?
    [ $status = 0 ] || fail "$mail: exit $status: $(cat "$mail.out/stderr")"
    if [ ! -f "$mail.out/clam.exe" ]; then
        fail "$mail: no clam.exe: $(ls "$mail.out")"
    elif ! cmp -s "$mail.out/clam.exe" "$files/clam.exe"; then
        fail "$mail: clam.exe has $(wc -c <"$mail.out/clam.exe") bytes, not the 544 of the original"
    fi
done
[ $failed = 0 ] && echo "4 mails, clam.exe whole from each"
exit $failed
