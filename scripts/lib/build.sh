#!/usr/bin/env bash
# Configures (when the tree is new or its settings differ) and builds the one build tree,
# build/. Ninja re-runs the configure itself when a CMake file changed, so an up-to-date tree
# costs one ninja check.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
werror=OFF
[ "${CI:-}" = true ] && werror=ON
# ccache keyed on paths relative to the tree, so another clone or worktree of the project (CI's
# fresh clone among them) reuses the objects this one compiled.
launcher=""
if command -v ccache >/dev/null; then
  launcher=ccache
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-30G}
fi
cache_value() { sed -n "s/^$1:[A-Za-z]*=//p" build/CMakeCache.txt 2>/dev/null | head -n 1; }
if [ ! -f build/build.ninja ] || [ "$(cache_value CMAKE_BUILD_TYPE)" != RelWithDebInfo ] ||
  [ "$(cache_value LUMENWICK_WERROR)" != "$werror" ] ||
  [ "$(cache_value CMAKE_EXPORT_COMPILE_COMMANDS)" != ON ] ||
  [ "$(cache_value CMAKE_CXX_COMPILER_LAUNCHER)" != "$launcher" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENWICK_WERROR="$werror" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
fi
cmake --build build
