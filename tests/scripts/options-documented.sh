#!/usr/bin/env bash
# options-documented.sh VEXFOLD - every option that --help lists has its entry in the
# man page and is offered by the bash completion, and neither knows an option that
# --help does not list
set -u
vexfold=$1
source=$(dirname "$(realpath "$0")")/../..
export LC_ALL=C
failed=0

# "  -C directory      change ..." and "  -h, --help   ...": the names before the
# description (two spaces or more, or one after a long option's argument), each
# alternative of a ", " list, sorted.
help_options=$("$vexfold" --help | sed -n 's/^  \(-[^ ].*\)/\1/p' | sed 's/   *.*//; s/, /\n/g' |
    sed -n 's/^\(-[^ ]*\).*/\1/p' | sort)
# The tagged paragraphs of OPTIONS: the names on the line after each .TP, "\-" read as "-".
man_options=$(sed -n '/^\.TP$/{n;p}' "$source/docs/vexfold.1" |
    grep -o '\(\\-\)\{1,2\}[A-Za-z0-9]\(\\-\|[A-Za-z]\)*' | sed 's/\\-/-/g' | sort)
# The option names among the words the completion offers (not an option's values).
completion_options=$(sed -n "s/.*compgen -W '\([^']*\)'.*/\1/p" "$source/packaging/vexfold.bash-completion" |
    tr ' ' '\n' | grep '^-' | sort)

[ -n "$help_options" ] || { echo "FAIL: --help lists no option"; exit 1; }
for pair in "man page:$man_options" "bash completion:$completion_options"; do
    where=${pair%%:*}
    listed=${pair#*:}
    if [ "$listed" != "$help_options" ]; then
        echo "FAIL: the $where and --help list different options"
        diff <(echo "$help_options") <(echo "$listed") | sed -n 's/^</  only in --help:/p; s/^>/  only in the '"$where"':/p'
        failed=1
    fi
done
[ $failed = 0 ] && echo "PASS:" $help_options
exit $failed
