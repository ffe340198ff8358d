#!/bin/sh
# reformime-all.sh - extract every leaf section of each message with reformime
#
# sh bench/reformime-all.sh PREFIX FILE...
# reformime extracts the sections named with -s; "-xPREFIX" alone (every section)
# crashes in Debian's maildrop 2.9.3. So for each message: list its structure
# (plain "reformime"), keep the leaf sections (those no later tag extends), and
# extract them all with one "reformime -s LEAVES -xPREFIX". Two processes a message.
prefix=$1
shift
for file in "$@"; do
    leaves=""
    prev=""
    for tag in $(reformime < "$file"); do
        if [ -n "$prev" ]; then
            case $tag in
                "$prev".*) ;;
                *) leaves="$leaves,$prev" ;;
            esac
        fi
        prev=$tag
    done
    reformime -s "${leaves#,}${leaves:+,}$prev" -x"$prefix" < "$file"
done
