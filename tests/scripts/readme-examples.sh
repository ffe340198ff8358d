#!/usr/bin/env bash
# readme-examples.sh VEXFOLD - the README's examples print what the README shows
#
# In a scratch tree holding examples/ and VEXFOLD as build/vexfold, the Quick start's
# command runs without its installing and building steps; then every transcript of the
# README (a fenced block of "$ command" lines, each followed by what it prints) runs in
# the README's order, each command's standard output and error together, and must print
# exactly what the README shows. A transcript whose commands run an installed vexfold
# (not build/vexfold) is left out. ls writes columns, as on a terminal.
source=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/lib.sh"

mkdir -p "$TMP" tree/build && cp -R "$source/examples" tree/ && ln -s "$vexfold" tree/build/vexfold
cd tree || exit 1
export COLUMNS=80
run() {
    bash -c $'shopt -s expand_aliases\nalias ls="ls -C"\n'"$1" 2>&1
}

quick_start=$(awk '/^```sh$/ { inside = 1; next } inside { print; exit }' "$source/README.md")
steps=
while read -r step; do
    case $step in
    packaging/* | cmake*) ;;
    *) steps+="${steps:+ && }$step" ;;
    esac
done < <(sed 's/ && /\n/g' <<<"$quick_start")
[ -n "$steps" ] || fail "no run steps in the Quick start: $quick_start"
run "$steps" >quick-start.out || { fail "the Quick start's command failed"; cat quick-start.out; }

# Each transcript as "$ command" and output lines, one file per command.
awk -v dir="$scratch" '
    /^```$/ && !inside { inside = 1; block++; first = 1; next }
    /^```/ && inside { inside = 0; next }
    inside && first && !/^\$ / { inside = 0; next }
    inside && /^\$ / { n++; file = sprintf("%s/command-%03d", dir, n); print substr($0, 3) >file ".cmd";
                       printf "" >file ".expected"; first = 0; next }
    inside { print >>file ".expected" }' "$source/README.md"

checked=0
for command_file in "$scratch"/command-*.cmd; do
    command=$(cat "$command_file")
    case $command in vexfold* | *"| vexfold"*) continue ;; esac
    checked=$((checked + 1))
    run "$command" >"${command_file%.cmd}.actual"
    diff -u "${command_file%.cmd}.expected" "${command_file%.cmd}.actual" >"$scratch/diff" ||
        { fail "\$ $command"; cat "$scratch/diff"; }
done
[ "$checked" -ge 10 ] || fail "only $checked README commands found"
exit $failed
