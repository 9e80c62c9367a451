#!/usr/bin/env bash
# Prints why each failed test of a tree's last ctest run failed (its failures and sanitizer
# reports, then the end of its output), so that the last lines of a long log still say it.
# Usage: failed_output.sh BUILD_TREE
set -euo pipefail
tmp="$1/Testing/Temporary"
[ -f "$tmp/LastTestsFailed.log" ] || exit 0
log=$(ls -t "$tmp"/LastTest*.log 2>/dev/null | grep -v LastTestsFailed | head -n 1)
[ -n "$log" ] || exit 0
while IFS=: read -r _ name; do
  [ -n "$name" ] || continue
  # The block between the test's own "Output:" line and its "<end of output>".
  output=$(awk -v name="$name" '
    $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, "Test: ") + 6) == name { mine = 1; next }
    mine && /^<end of output>/ { exit }
    mine && started { print; next }
    mine && /^Output:/ { started = 1; getline }  # the dashes under "Output:"
  ' "$log")
  echo "==== why $name failed"
  grep -a -E -A12 'Failure$|^\[  FAILED  \]|ERROR: [A-Za-z]+Sanitizer|runtime error:|terminate called|Assertion .* failed' \
    <<<"$output" | head -n 80 || true
  echo "---- the end of its output"
  tail -n 15 <<<"$output"
done <"$tmp/LastTestsFailed.log"
