#!/usr/bin/env bash
# format-check.sh [--fix] - the C++ sources of src/, tests/, fuzz/ and bench/ are laid
# out as .clang-format says
#
# Runs clang-format --dry-run --Werror over every .cpp, .h and .c file there (the files
# git tracks, or all of them outside a git checkout) and prints what would change.
# Exits 1 when a file needs formatting, 77 when clang-format is not installed. With
# --fix the files are formatted in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "SKIP: clang-format is not installed"
    exit 77
fi
if git rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
        'bench/*.cpp' 'bench/*.h' 'bench/*.c')
else
    mapfile -t files < <(find src tests fuzz bench -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
fi
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run --Werror "${files[@]}"
fi
