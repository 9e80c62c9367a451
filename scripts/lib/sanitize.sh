#!/usr/bin/env bash
# The unit suites once more under AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# tree of their own (build-asan/). Only the unit test programs are built there: not the desktop
# program, the page shots or the benchmarks. Extra arguments go to ctest; --build-only stops
# after the build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
tree=build-asan
# Warnings are judged in the main tree: at -O1 with the sanitizers' instrumentation GCC 12 reports
# maybe-uninitialized on std::optional<std::expected<…>> temporaries that the -O2 tree doesn't.
werror=OFF
# shellcheck source=ccache_env.sh
source "$root/scripts/lib/ccache_env.sh"
# -O1 and line tables only: the reports name source lines, and the tree builds far faster than
# with full debug information. A finding ends the program rather than being reported and passed.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags="-O1 -g1 $sanitize"
if [ ! -f "$tree/build.ninja" ] || [ "$(cache_value "$tree" CMAKE_CXX_FLAGS)" != "$flags" ] ||
  [ "$(cache_value "$tree" LUMENWICK_WERROR)" != "$werror" ] ||
  [ "$(cache_value "$tree" CMAKE_CXX_COMPILER_LAUNCHER)" != "$launcher" ]; then
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
    -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" -DLUMENWICK_WERROR="$werror" \
    -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
fi
cmake --build "$tree" --target lumenwick_unit_tests
[ "${1:-}" = --build-only ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lib/lsan.supp:print_suppressions=0}
status=0
"$root/scripts/lib/session.sh" ctest --test-dir "$tree" --output-on-failure -L '^unit$' \
  -j"$(nproc)" "$@" || status=$?
[ "$status" -eq 0 ] || "$root/scripts/lib/failed_output.sh" "$tree"
exit "$status"
