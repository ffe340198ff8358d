#!/usr/bin/env bash
# bash-completion.sh VEXFOLD - what the bash completion offers on each command line
#
# Each row: a command line (the word under the cursor last, empty after a space) and
# the words offered, sorted. In a directory holding a.eml, b.txt and the directory
# sub: option names while options are read, -C a directory, --expire nothing (a
# number), --hash its algorithms, files after the first file argument or "--".
set -u
source=$(dirname "$(realpath "$0")")/../..
completions=/usr/share/bash-completion/bash_completion
[ -r "$completions" ] || { echo "SKIP: bash-completion missing"; exit 77; }
source "$completions"
source "$source/packaging/vexfold.bash-completion"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vexfold-completion.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && mkdir sub && touch a.eml b.txt
export LC_ALL=C
failed=0

all_options="--expire --files-from --hash --help --json --keep-wrappers --list --merge-store --pending --progress --smime-key --strict-exit --sync --version -0 -C -f -h -q -t -u"
table=(
    "vexfold --pro|--progress"
    "vexfold --li|--list"
    "vexfold --|--expire --files-from --hash --help --json --keep-wrappers --list --merge-store --pending --progress --smime-key --strict-exit --sync --version"
    "vexfold --hash |md5 sha1 sha256"
    "vexfold --hash sha256 |a.eml b.txt sub"
    "vexfold --files-from |a.eml b.txt sub"
    "vexfold --files-from a.eml --st|--strict-exit"
    "vexfold --smime-key |a.eml b.txt sub"
    "vexfold -q -|$all_options"
    "vexfold -C sub --st|--strict-exit"
    "vexfold -C |sub"
    "vexfold -C s|sub"
    "vexfold --merge-store |sub"
    "vexfold --expire |"
    "vexfold |a.eml b.txt sub"
    "vexfold -q a|a.eml"
    "vexfold a.eml --j|"
    "vexfold a.eml |a.eml b.txt sub"
    "vexfold -- -|"
    "vexfold - -|"
)
for row in "${table[@]}"; do
    line=${row%%|*}
    expected=${row#*|}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _vexfold vexfold "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
    got=${got% }
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line': offered '$got', expected '$expected'"
        failed=1
    fi
done
exit $failed
