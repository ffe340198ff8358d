#!/usr/bin/env bash
# install-packages.sh VEXFOLD - packaging/install-packages.sh installs what is missing
# when it may, and otherwise names every missing package and the line to run
#
# The script runs with a PATH of its own: the real dpkg-query (so bash counts as
# installed and the vexfold-test-* names as missing), and stand-ins for id (root or
# not), sudo (absent, asking for a password, or allowed) and apt-get, which record
# their arguments and install nothing. VEXFOLD is not used.
source=$(cd "$(dirname "$0")/../.." && pwd)
command -v dpkg-query >/dev/null || { echo "SKIP: no dpkg-query"; exit 77; }
. "$(dirname "$0")/lib.sh"

cat >list <<'LIST'
# a comment
[build]
bash
vexfold-test-missing-a
vexfold-test-missing-b

[test]
vexfold-test-missing-c
LIST
printf '[build]\nbash\n' >installed-list

# setup UID SUDO APT: a fresh bin/ for PATH. SUDO: none, password or allowed;
# APT: none, works or fails.
setup() {
    rm -rf bin log && mkdir bin
    for tool in bash awk grep dirname dpkg-query; do
        ln -s "$(command -v $tool)" bin/$tool
    done
    printf '#!/bin/sh\necho %s\n' "$1" >bin/id
    case $2 in
    password) printf '#!/bin/sh\nexit 1\n' >bin/sudo ;;
    allowed) printf '#!/bin/sh\n[ "$*" = "-n true" ] && exit 0\necho "sudo $*" >>%s/log\n' "$scratch" >bin/sudo ;;
    esac
    case $3 in
    works) printf '#!/bin/sh\necho "apt-get $*" >>%s/log\n' "$scratch" >bin/apt-get ;;
    fails) printf '#!/bin/sh\necho "apt-get $*" >>%s/log\nexit 100\n' "$scratch" >bin/apt-get ;;
    esac
    # apt-get runs through env as root; env is the real one with the stand-ins first.
    ln -s "$(command -v env)" bin/env
    chmod +x bin/*
    touch log
}

# check LABEL STATUS LOG STDERR-PATTERN... : runs the script with the arguments in
# $arguments and the list in $list_file.
check() {
    local label=$1 status=$2 log=$3 pattern
    shift 3
    local actual=0
    PATH=$scratch/bin VEXFOLD_PACKAGE_LIST=$scratch/$list_file \
        bash "$source/packaging/install-packages.sh" $arguments 2>stderr >stdout || actual=$?
    [ "$actual" = "$status" ] || fail "$label: exit status $actual, expected $status"
    [ -s stdout ] && { fail "$label: standard output"; cat stdout; }
    [ "$(cat log)" = "$log" ] || { fail "$label: commands run:"; cat log; }
    for pattern in "$@"; do
        grep -qF -- "$pattern" stderr || { fail "$label: no '$pattern' in:"; cat stderr; }
    done
}

missing_ab='vexfold-test-missing-a vexfold-test-missing-b'
install_line="apt-get install -y -q --no-install-recommends"
arguments= list_file=list
setup 1000 none works
check "no sudo" 1 "" "not installed: $missing_ab" "apt-get update && apt-get install $missing_ab"
grep -qw 'bash\|vexfold-test-missing-c' stderr &&
    { fail "no sudo: names a package that is installed or not asked for:"; cat stderr; }
setup 1000 password works
check "sudo asks for a password" 1 "" "not installed: $missing_ab" "apt-get install $missing_ab"
setup 1000 allowed works
check "sudo without a password" 0 "sudo -n apt-get update -q
sudo -n env DEBIAN_FRONTEND=noninteractive $install_line $missing_ab"
setup 0 none works
check "root" 0 "apt-get update -q
$install_line $missing_ab"
setup 0 none fails
check "apt-get fails" 1 "apt-get update -q" "installing $missing_ab failed" "apt-get install $missing_ab"
arguments="build test"
setup 0 none works
check "test section" 0 "apt-get update -q
$install_line $missing_ab vexfold-test-missing-c"
arguments=
setup 1000 none none
check "no apt" 0 "" "no apt here" "packages: bash $missing_ab"
list_file=installed-list
setup 1000 none works
check "all installed" 0 ""
[ -s stderr ] && { fail "all installed: standard error"; cat stderr; }
arguments=nosuch
check "unknown section" 2 "" "has no section [nosuch]"
exit $failed
