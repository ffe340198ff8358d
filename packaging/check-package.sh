#!/usr/bin/env bash
# check-package.sh BUILD_DIR - makes the Debian package of a build and tries it out
#
# cpack -G DEB in BUILD_DIR, then: the package's contents (dpkg-deb -c) must hold the
# program, the compressed man page, the copyright file and the bash completion;
# lintian must report no error (when it is installed); the package unpacked with
# dpkg -x into a scratch directory must run: its vexfold on a golden case's input
# must print the case's lines and write the case's files.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
case_dir=$source/tests/cases/mime-image-md5-ok
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexfold-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

rm -f "$build"/vexfold_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vexfold_*.deb)
dpkg-deb -c "$deb" | tee "$scratch/contents"
for path in ./usr/bin/vexfold ./usr/share/man/man1/vexfold.1.gz ./usr/share/doc/vexfold/copyright \
    ./usr/share/bash-completion/completions/vexfold; do
    grep -q " $path\$" "$scratch/contents" || { echo "check-package: $path missing from $deb" >&2; exit 1; }
done

if command -v lintian >/dev/null; then
    # Errors fail the check; warnings and notes are shown.
    lintian --fail-on error --tag-display-limit 0 "$deb"
else
    echo "check-package: lintian missing; the package was not linted"
fi

dpkg -x "$deb" "$scratch/root"
mkdir "$scratch/work" "$scratch/store"
cp -R "$case_dir/input/." "$scratch/work/"
(cd "$scratch/work" && TMP=$scratch/store "$scratch/root/usr/bin/vexfold" $(cat "$case_dir/args")) >"$scratch/stdout"
diff -u "$case_dir/stdout" "$scratch/stdout"
for expected in "$case_dir"/output/*; do
    cmp "$expected" "$scratch/work/${expected##*/}"
done
echo "check-package: $deb unpacks and runs"
