#!/usr/bin/env bash
# run-command-without-gtest.sh VEXFOLD - the README's run command works with only a
# compiler and CMake
#
# A fresh clone of the committed tree is configured with GoogleTest hidden: the
# configure must say once that the tests are left out and define none; the README's
# run command (its first sh block) must then build vexfold and unpack the example as
# the README shows. VEXFOLD is not used: the clone builds its own.
source=$(cd "$(dirname "$0")/../.." && pwd)
command -v git >/dev/null && git -C "$source" rev-parse --git-dir >/dev/null 2>&1 || {
    echo "SKIP: the source tree is not a git checkout (or git is missing)"
    exit 77
}
. "$(dirname "$0")/lib.sh"

git clone -q "$source" "$scratch/clone" || exit 1
cd "$scratch/clone" || exit 1
run_command=$(awk '/^```sh$/ { inside = 1; next } inside { print; exit }' README.md)
case $run_command in
*"build/vexfold -C out ../examples/holiday.eml"*) ;;
*)
    echo "FAIL: the README's first sh block is not the run command: $run_command"
    exit 1
    ;;
esac

cmake -S . -B build -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/configure.out" 2>&1 ||
    { cat "$scratch/configure.out"; exit 1; }
[ "$(grep -c 'GoogleTest not found' "$scratch/configure.out")" = 1 ] ||
    fail "the configure does not say once that GoogleTest is missing"
[ -e build/CTestTestfile.cmake ] && fail "tests were defined without GoogleTest"

# The cache keeps GoogleTest hidden when the run command configures again.
bash -c "$run_command" >"$scratch/run.out" 2>&1 || { cat "$scratch/run.out"; exit 1; }
expected_lines=$'beach.gif (image/gif)\nitinerary.txt (text/plain)'
[ "$(tail -n 2 "$scratch/run.out")" = "$expected_lines" ] ||
    { fail "the run command printed something else"; tail -n 20 "$scratch/run.out"; }
[ "$(cd out && ls)" = $'beach.dsc\nbeach.gif\nitinerary.txt' ] ||
    { fail "out/ holds other files"; ls -l out; }
printf 'Hi Bob,\n\nhere is a photo of the beach, and the plan for the trip.\n\nAlice\n' |
    cmp -s - out/beach.dsc || fail "beach.dsc differs"
[ "$(head -c 6 out/beach.gif)" = GIF89a ] || fail "beach.gif is not a GIF image"
printf 'Day 1: Lisbon \342\200\223 arrive 14:05, hotel near the river.\nDay 2: Sintra by train; %s\nDay 3: back home.\n' \
    'the palace opens at 9:30 and the queue gets long by ten.' | cmp -s - out/itinerary.txt ||
    fail "itinerary.txt differs"
exit $failed
