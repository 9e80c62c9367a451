#!/usr/bin/env bash
# The no-op path of scripts/run: with everything installed and built, the time from the command
# to the application's first log record, in the median of a few runs; each run is then stopped
# with SIGTERM. Meant for the world of tests/e2e/isolate.sh (a display, a session bus, fresh
# folders), where the build's placeholder address brings the local account server along.
# usage: noop_run.sh [--quick]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=5
[ "${1:-}" = --quick ] && runs=1
dir=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The first run may still build or install; it is not timed.
times=()
for round in $(seq 0 "$runs"); do
  out="$dir/run-$round.out"
  start=$(date +%s%N)
  "$root/scripts/run" >"$out" 2>&1 &
  pid=$!
  deadline=$((SECONDS + 600))
  # The application's first record: "Lumenwick <version> (…) starting".
  until grep -q 'Lumenwick .* starting' "$out" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "scripts/run did not reach the application's start:" >&2
      cat "$out" >&2
      exit 1
    fi
    sleep 0.005
  done
  end=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  [ "$round" = 0 ] || times+=($(((end - start) / 1000000)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((${#times[@]} + 1) / 2))p")
verdict=met
[ "$median" -lt 2000 ] || verdict="NOT met"
load=$(cut -d' ' -f1 /proc/loadavg)
printf 'scripts/run with nothing to do, to the first log record: median %d.%03d s of %d runs (%s ms, load average %s); goal below 2 s: %s\n' \
  $((median / 1000)) $((median % 1000)) "${#times[@]}" "$(
    IFS=,
    echo "${times[*]}"
  )" "$load" "$verdict"
