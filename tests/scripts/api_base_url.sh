#!/usr/bin/env bash
# The API base URL rule: a real configure refuses a trailing slash, and the check alone
# (cmake -P) takes exactly the forms it should, the loopback one only when asked for.
set -euo pipefail
source_dir=$1
cmake=$2
check="$source_dir/cmake/ApiBaseUrl.cmake"
rule='^https://[A-Za-z0-9.-]+$'
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

set +e
"$cmake" -S "$source_dir" -B "$dir/build" -G Ninja \
  -DLUMENWICK_API_BASE_URL=https://api.example.com/ >"$dir/configure.log" 2>&1
rc=$?
set -e
[[ $rc != 0 ]] || fail "configure accepted https://api.example.com/"
# CMake wraps its messages; compare with the line breaks undone.
tr -s ' \n' ' ' <"$dir/configure.log" | grep -qF "$rule" ||
  fail "configure's message does not state $rule: $(cat "$dir/configure.log")"
tr -s ' \n' ' ' <"$dir/configure.log" | grep -qF '"https://api.example.com/"' ||
  fail "configure's message does not name the value"

# url | loopback option | build type | accepted
cases=(
  "https://api.lumenwick.invalid|OFF||yes"
  "https://api-2.example.com|OFF|Release|yes"
  "https://api.example.com/|OFF||no"
  "https://api.example.com:443|OFF||no"
  "https://api.example.com/v1|OFF||no"
  "http://api.example.com|OFF||no"
  "HTTPS://api.example.com|OFF||no"
  "https://|OFF||no"
  "https://api.exa_mple.com|OFF||no"
  "|OFF||no"
  "http://127.0.0.1:8080|OFF||no"
  "http://127.0.0.1:8080|ON||yes"
  "https://api.example.com|ON||yes"
  "http://127.0.0.1:65535|ON||yes"
  "http://127.0.0.1:65536|ON||no"
  "http://127.0.0.1:0|ON||no"
  "http://127.0.0.1|ON||no"
  "http://127.0.0.1:8080/|ON||no"
  "http://localhost:8080|ON||no"
  "https://127.0.0.1:8080|ON||no"
  "https://api.example.com|ON|Release|no"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r url loopback build_type accepted <<<"$entry"
  set +e
  "$cmake" "-DLUMENWICK_API_BASE_URL=$url" "-DLUMENWICK_TEST_LOOPBACK_API=$loopback" \
    "-DCMAKE_BUILD_TYPE=$build_type" -P "$check" >"$dir/check.log" 2>&1
  rc=$?
  set -e
  if [[ $accepted == yes && $rc != 0 ]]; then
    fail "'$url' (loopback $loopback, '$build_type') refused: $(cat "$dir/check.log")"
  fi
  if [[ $accepted == no && $rc == 0 ]]; then
    fail "'$url' (loopback $loopback, '$build_type') accepted"
  fi
done
echo "API base URL rule: configure refuses a trailing slash; ${#cases[@]} forms checked"
