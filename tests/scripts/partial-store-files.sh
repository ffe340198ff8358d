#!/usr/bin/env bash
# partial-store-files.sh VEXFOLD - what the fragment store holds, and its failures
#
# The stored text of fragment 1 (enclosing header less its Content- and Message-ID
# fields, the inner header's Content- fields, the body), of a later fragment, of a
# fragment that ends at a delimiter line (without its last newline), and the count
# file. Then the store files that cannot be written: a count file, a fragment file
# or a joined file in the way (each a directory here) is reported with its path,
# the fragments stay, and the join is tried again with the next fragment.
. "$(dirname "$0")/lib.sh"
dir=$TMP/parts/$(collection message report-7@example.org)
mkdir -p "$TMP"

# run LABEL INPUT EXPECTED_STDOUT EXPECTED_STDERR
run() {
    (mkdir -p out && cd out && "$vexfold" "../$2" >../stdout 2>../stderr)
    local status=$?
    [ $status = 0 ] || fail "$1: exit status $status"
    [ "$(cat stdout)" = "$3" ] || fail "$1: stdout: $(head -c 300 stdout)"
    [ "$(cat stderr)" = "$4" ] || fail "$1: stderr: $(head -c 300 stderr)"
}

# same LABEL FILE EXPECTED_TEXT (printf format without arguments)
same() {
    printf "$3" >expected
    cmp -s expected "$2" || { fail "$1: $2 differs"; diff expected "$2" | head -20; }
}

printf 'From: Ann <ann@example.org>\nSubject: Quarterly report (part 1 of 2)\nMIME-Version: 1.0\nContent-Type: message/partial; id="report-7@example.org";\n\tnumber=1; total=2\nMessage-ID: <p1.report-7@example.org>\n\nSubject: Quarterly report\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\nContent-Disposition: attachment;\n\tfilename="report.txt"\n\nFirst =\nhalf,\n' >report1.eml
printf 'Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/partial; id="report-7@example.org"; number=2\n\nsecond half.\n--b--\n' >report2.eml

run "fragment 1" report1.eml "Saving part 1 of 2 report-7@example.org" ""
same "fragment 1" "$dir/1" 'From: Ann <ann@example.org>\nSubject: Quarterly report (part 1 of 2)\nMIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\nContent-Disposition: attachment;\n\tfilename="report.txt"\n\nFirst =\nhalf,\n'
same "count file" "$dir/CT" '2\n'

# Fragment 2 in a multipart loses the newline in front of the delimiter line.
mkdir -p "$dir/FULL/in-the-way"
run "join blocked" report2.eml "Saving part 2 of 2 report-7@example.org" "$dir/FULL: Is a directory"
same "fragment 2" "$dir/2" 'second half.'
[ -e "$dir/1" ] && [ -e "$dir/CT" ] || fail "join blocked: fragments gone"

rm -r "$dir/FULL"
run "join retried" report2.eml "Saving part 2 of 2 report-7@example.org
report.txt (text/plain)" ""
same "joined" out/report.txt 'First half,\nsecond half.'
[ ! -e "$dir" ] || fail "join retried: $dir is left: $(ls -A "$dir")"

mkdir -p "$dir/CT"
run "count file blocked" report1.eml "Did not find anything to unpack from ../report1.eml" "$dir/CT: Is a directory"
[ ! -e "$dir/1" ] || fail "count file blocked: fragment stored"

rmdir "$dir/CT" && mkdir "$dir/1"
run "fragment file blocked" report1.eml "Did not find anything to unpack from ../report1.eml" "$dir/1: Is a directory"
exit $failed
