#!/usr/bin/env bash
# Every C++ file of ours is formatted with the checked-in .clang-format (clang-format 14).
set -euo pipefail
cd "$1"
mapfile -d '' files < <(find core shell desktop tests tools \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print0 | sort -z)
[ "${#files[@]}" -gt 0 ] || { echo "no files to check"; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files ok"
