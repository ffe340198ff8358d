#!/usr/bin/env bash
# packaging/install-packages.sh [SECTION...] - installs the Debian packages that vexfold
# needs and the machine lacks: those under the [SECTION] headings of
# packaging/debian-packages, [build] when none is named (tests/run adds test and ci).
#
# apt-get update, then apt-get install of the missing ones, as root or through sudo when
# it runs without a password. Otherwise it names every missing package and the apt-get
# line to run, and fails, so that no build starts without them. Where there is no apt it
# names the packages and succeeds: the build then says what it cannot find.
# VEXFOLD_PACKAGE_LIST reads another list instead of packaging/debian-packages.
set -euo pipefail
me=${0##*/}
list=${VEXFOLD_PACKAGE_LIST:-$(dirname "$0")/debian-packages}
[ $# -gt 0 ] || set -- build

if [ ! -r "$list" ]; then
    echo "$me: cannot read the package list $list" >&2
    exit 2
fi
for section in "$@"; do
    if ! grep -qxF "[$section]" "$list"; then
        echo "$me: $list has no section [$section]" >&2
        exit 2
    fi
done
mapfile -t packages < <(awk -v wanted=" $* " '
    /^[[:space:]]*(#|$)/ { next }
    /^\[.*\]$/ { section = substr($0, 2, length($0) - 2); next }
    index(wanted, " " section " ") { print $1 }' "$list")

if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    echo "$me: no apt here; vexfold needs the equivalents of these Debian packages: ${packages[*]}" >&2
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" = 0 ]; then
    as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    echo "$me: vexfold needs these Debian packages, which are not installed: ${missing[*]}
$me: installing them takes root (or sudo without a password); as root, run
    apt-get update && apt-get install ${missing[*]}
and then this command again." >&2
    exit 1
fi
echo "$me: installing ${missing[*]}" >&2
if ! "${as_root[@]}" apt-get update -q ||
    ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    echo "$me: installing ${missing[*]} failed; as root, run
    apt-get update && apt-get install ${missing[*]}" >&2
    exit 1
fi
