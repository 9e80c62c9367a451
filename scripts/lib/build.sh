#!/usr/bin/env bash
# Configures (when the tree is new or its settings differ) and builds the one build tree,
# build/. Ninja re-runs the configure itself when a CMake file changed, so an up-to-date tree
# costs one ninja check.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
werror=OFF
[ "${CI:-}" = true ] && werror=ON
# shellcheck source=ccache_env.sh
source "$root/scripts/lib/ccache_env.sh"
if [ ! -f build/build.ninja ] || [ "$(cache_value build CMAKE_BUILD_TYPE)" != RelWithDebInfo ] ||
  [ "$(cache_value build LUMENWICK_WERROR)" != "$werror" ] ||
  [ "$(cache_value build CMAKE_EXPORT_COMPILE_COMMANDS)" != ON ] ||
  [ "$(cache_value build CMAKE_CXX_COMPILER_LAUNCHER)" != "$launcher" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENWICK_WERROR="$werror" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_C_COMPILER_LAUNCHER="$launcher" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
fi
cmake --build build
