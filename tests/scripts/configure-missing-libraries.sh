#!/usr/bin/env bash
# configure-missing-libraries.sh VEXFOLD - a configure that finds none of the libraries
# fails once, naming every Debian package that building needs
#
# CMAKE_IGNORE_PREFIX_PATH hides the system's prefixes from every find, as on a machine
# with only a compiler and CMake. The packages expected are the libraries (-dev) under
# [build] in packaging/debian-packages, and libgtest-dev when the tests are asked for.
# VEXFOLD is not used.
source=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/lib.sh"

build_libraries=$(awk '/^\[/ { section = $0; next }
    section == "[build]" && $1 ~ /-dev$/ { print $1 }' "$source/packaging/debian-packages")
for tests in OFF ON; do
    expected=$build_libraries
    [ $tests = ON ] && expected+=$'\nlibgtest-dev'
    if cmake -S "$source" -B "$scratch/build-$tests" -DVEXFOLD_TESTS=$tests \
        '-DCMAKE_IGNORE_PREFIX_PATH=/usr;/usr/local;/' >"$scratch/configure.out" 2>&1; then
        fail "tests $tests: the configure succeeded without the libraries"
        continue
    fi
    [ "$(grep -c 'CMake Error' "$scratch/configure.out")" = 1 ] ||
        { fail "tests $tests: not exactly one error"; cat "$scratch/configure.out"; }
    # CMake wraps the message; the package names follow "packages:" up to the blank line.
    named=$(sed -n '/CMake Error/,/^$/p' "$scratch/configure.out" | tr -s ' \n' '  ' |
        sed -n 's/.*install these Debian packages: \([^(]*\).*/\1/p' | tr ' ' '\n' | sed '/^$/d')
    [ "$(sort <<<"$named")" = "$(sort <<<"$expected")" ] ||
        { fail "tests $tests: the error names '$(echo $named)', not '$(echo $expected)'"; cat "$scratch/configure.out"; }
done
exit $failed
