#!/usr/bin/env bash
# seed.sh CORPUS_DIR - writes the seed corpora CORPUS_DIR/<target>/ from the
# end-to-end cases in tests/cases
#
# The replay tests (into the build tree) and fuzz/run.sh call it, so no generated
# seed is committed. Every input file of a case (input/, runN/input/, stdin) of at
# most 64 KiB becomes a seed in the form its target reads (see the comment at the
# top of each *Fuzz.cpp), plus a few hand-made seeds below. The seed corpora are
# replaced as a whole, and left alone when no case and no line here changed since
# they were written.
set -euo pipefail
fuzz=$(cd "$(dirname "$0")" && pwd)
cases=$fuzz/../tests/cases
corpus=${1:?usage: seed.sh CORPUS_DIR}
stamp=$corpus/.written
if [ -f "$stamp" ] && [ -z "$(find "$cases" "$fuzz/seed.sh" -newer "$stamp" -print -quit)" ]; then
    exit 0
fi
rm -f "$stamp"
targets=(nameFuzz headerFuzz readerFuzz decodeFuzz uuFuzz subjectFuzz scannerFuzz pipelineFuzz)
for target in "${targets[@]}"; do
    rm -rf "${corpus:?}/$target"
    mkdir -p "$corpus/$target"
done

# seed TARGET NAME: standard input becomes corpus/TARGET/NAME.
seed() { cat >"$corpus/$1/$2"; }
# The header block of a message (up to its first empty line), and its body.
headerOf() { sed '/^\r\?$/q' "$1"; }
bodyOf() { sed '1,/^\r\?$/d' "$1"; }

# Input files of the cases, named <case>.<file> (runs and directories folded in).
mapfile -t inputs < <(cd "$cases" && find . \( -path "*/input/*" -o -name stdin \) -type f -size +0 -size -65537c | sort)
for input in "${inputs[@]}"; do
    file=$cases/${input#./}
    name=$(echo "${input#./}" | sed 's#/input/#.#; s#/#.#g')
    seed pipelineFuzz "$name" <"$file"
    seed headerFuzz "$name" <"$file"
    # The scanner gets the body, with the Subject value in front when there is one.
    subject=$(headerOf "$file" | grep -a -i -m1 '^subject:' | sed 's/^[^:]*: *//' || true)
    if [ -n "$subject" ]; then
        { printf '\002%s\n' "$subject"; bodyOf "$file"; } | seed scannerFuzz "$name"
        printf '%s\n' "$subject" | seed subjectFuzz "$name"
    else
        { printf '\000'; cat "$file"; } | seed scannerFuzz "$name"
    fi
    # Names as messages give them: filename and name parameters, "begin" lines.
    { grep -a -o -i -E '(file)?name="?[^";]+' "$file" || true; } | sed -E 's/^[^=]*="?//' | tr -d '\r' |
        while IFS= read -r fileName; do
            printf '\001%s' "$fileName" | seed nameFuzz "$name.$(printf '%s' "$fileName" | cksum | cut -d' ' -f1)"
        done
    { grep -a -E '^begin [0-7]+ ' "$file" || true; } | sed -E 's/^begin [0-7]+ //' | tr -d '\r' |
        while IFS= read -r fileName; do
            printf '\003%s' "$fileName" | seed nameFuzz "$name.begin"
        done
    # A body with uuencoded data is the one piece of its file.
    if grep -a -q -E '^begin [0-7]+ ' "$file"; then
        { printf '\000'; cat "$file"; } | seed uuFuzz "$name"
    fi
    # The reader and the decoders see the input as one part of the boundary "b".
    { printf '\146\000--b\n'; cat "$file"; printf -- '\n--b--\n'; } | seed decodeFuzz "$name.plain"
    # Scripts: read lines; walk a multipart of "b"; read bytes and put text back.
    { printf '\006\000\010\061\061\061\061\061\061\061\061'; cat "$file"; } | seed readerFuzz "$name.lines"
    { printf '\000\000\005\003\005\007\004\061'; cat "$file"; } | seed readerFuzz "$name.multipart"
    { printf '\002\000\006\000\372\066\016\021\007'; cat "$file"; } | seed readerFuzz "$name.unread"
done

# Pieces of split uuencoded files, in piece order, cut by NUL bytes.
for split in uu-split-three-runs uu-announcement-forms; do
    mapfile -t pieces < <(find "$cases/$split" -path '*/input/*' -type f -printf '%f\t%p\n' | sort | cut -f2)
    {
        printf '\000'
        first=1
        for piece in "${pieces[@]}"; do
            [ "$first" = 1 ] || printf '\000'
            first=0
            cat "$piece"
        done
    } | seed uuFuzz "$split.pieces"
done

# One file whose piece holds its data lines many times over, without an end.
{ printf '\374begin 644 big.bin\n'; grep -a '^M' "$cases/uu-single-file/input/mail.txt"; } | seed uuFuzz repeated-data

# Encoded bodies for each decoder, with and without digests, at several block sizes.
encoded=$cases/mime-image-md5-ok/input/trip.eml
{ printf '\144\000--b\n'; base64 "$encoded"; printf -- '--b\nQUJD\n--b\nQQ==\n--b\nQUJDRA\n--b--\n'; } |
    seed decodeFuzz base64-digest
{ printf '\154\000--b\n'; printf 'line one\r\nline two\r\n' | base64; printf -- '--b--\n'; } |
    seed decodeFuzz base64-drop-carriage-returns
{ printf '\145\000--b\n'; bodyOf "$cases/mime-quoted-printable-attachment/input/notes.eml";
  printf -- '\n--b\na=3Db\n--b\nab=\ncd\n--b\nx=0D=0A\n--b\nabc=\n--b--\n'; } | seed decodeFuzz quoted-printable-digest
{ printf '\006\000--b\nabc\nd\n--b\n\n--b--\n'; } | seed decodeFuzz plain-small-blocks
{ printf '\144\017--b\n'; base64 "$encoded" | tr -d '\n'; } | seed decodeFuzz base64-repeated
# The same two base64 bodies on the portable path.
{ printf '\147\000--b\n'; base64 "$encoded"; printf -- '--b\nQUJD\n--b\nQQ==\n--b\nQUJDRA\n--b--\n'; } |
    seed decodeFuzz base64-digest-portable
{ printf '\147\017--b\n'; base64 "$encoded" | tr -d '\n'; } | seed decodeFuzz base64-repeated-portable
{ printf '\146\017--b\n'; head -c 3000 "$encoded"; } | seed decodeFuzz plain-repeated

# Delimiter lines of the longest boundary, around the end of the reader's first buffer.
for shift in 0 1 2 3; do
    { printf "\\006\\$(printf %03o $((shift + 1)))\\004\\073\\005\\007\\004"; printf 'x%.0s' $(seq 948);
      printf '\n--%s\npart\n--%s--\n' "$(printf 'L%.0s' $(seq 75))" "$(printf 'L%.0s' $(seq 70))"; } |
        seed readerFuzz "long-boundary.$shift"
done

# Subject lines of the shapes piece numbers come in.
while IFS= read -r subject; do
    printf '%s\n' "$subject" | seed subjectFuzz "form.$(printf '%s' "$subject" | cksum | cut -d' ' -f1)"
done <<'EOF'
file.zip (2/5)
Re: file.zip (2/5)
Repost: file.zip (2/5)
file.zip [3 of 7]
file.zip part 3 of 7
file.zip part3-of-7
file.zip 3o7
file.zip (7 parts) part 3
v12i034: file.zip 01/10
my picture.gif 1/2
my notes 1.5 1/2
file.zip 2 of 3 parts
file.zip (0/5)
Part 1/3 of file.zip
file.zip department 4 of 9
file.zip (3 PARTS) 2
EOF

# Names that try to leave the output directory or to be something else.
while IFS= read -r fileName; do
    printf '\001%s' "$fileName" | seed nameFuzz "hostile.$(printf '%s' "$fileName" | cksum | cut -d' ' -f1)"
done <<'EOF'
../../etc/passwd
C:\temp\x.gif
C:temp\x.gif
a\..\..\b
. .\x
/abs/path/name.txt
a/..
..
tempdesc.txt
./tempdesc.txt
docs/read me.txt
???
EOF
printf '\001%0300d' 0 | seed nameFuzz hostile.long
printf '\001%0150d/%0100d' 0 0 | seed nameFuzz hostile.long-path

# Scanner bodies with announcement lines and undeclared MIME text.
printf '\000section 1 of 2 of file x.zip \nbegin 644 x.zip\nM\n' | seed scannerFuzz section-form
printf '\000--xyz\nContent-Type: text/plain\n\nhello\n--xyz--\n' | seed scannerFuzz bare-boundary
printf '\000x-file-name: a.bin\nx-part: 1\nx-part-total: 1\nbegin 644 a.bin\n#86)C\n`\nend\n' | seed scannerFuzz x-headers
touch "$stamp"
