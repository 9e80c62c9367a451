#!/usr/bin/env bash
# Configures (when the tree is new or its settings differ) and builds the one build tree,
# build/. Ninja re-runs the configure itself when a CMake file changed, so an up-to-date tree
# costs one ninja check.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
werror=OFF
[ "${CI:-}" = true ] && werror=ON
cache_value() { sed -n "s/^$1:[A-Za-z]*=//p" build/CMakeCache.txt 2>/dev/null | head -n 1; }
if [ ! -f build/build.ninja ] || [ "$(cache_value CMAKE_BUILD_TYPE)" != RelWithDebInfo ] ||
  [ "$(cache_value LUMENWICK_WERROR)" != "$werror" ] ||
  [ "$(cache_value CMAKE_EXPORT_COMPILE_COMMANDS)" != ON ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENWICK_WERROR="$werror" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
cmake --build build
