#!/usr/bin/env bash
# The fake API server as a program: its listening line, a script file, the stateful encryption
# answers over real HTTP, the request log, and a clean exit on SIGTERM.
set -euo pipefail
program=$1
dir=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [[ -s $dir/err ]] && sed 's/^/  stderr: /' "$dir/err"
  exit 1
}

# Wrong arguments are refused before anything listens.
for args in "--port" "--port x" "--port 70000" "--bogus" "--sync-page-size" "--sync-page-size 0" "--state"; do
  set +e
  # shellcheck disable=SC2086 # the words are the arguments
  "$program" $args >/dev/null 2>&1
  rc=$?
  set -e
  [[ $rc == 2 ]] || fail "'$args' exited $rc, not 2"
done

cat >"$dir/script.json" <<'EOF'
[{"method": "GET", "path": "/api/ping", "status": 418, "body": "teapot"}]
EOF
"$program" --port 0 --script "$dir/script.json" >"$dir/out" 2>"$dir/err" &
pid=$!
for _ in $(seq 100); do
  [[ -s $dir/out ]] && break
  kill -0 "$pid" 2>/dev/null || fail "exited before listening"
  sleep 0.1
done
first=$(head -n 1 "$dir/out")
[[ $first =~ ^listening\ (http://127\.0\.0\.1:[1-9][0-9]*)$ ]] || fail "first line: '$first'"
base=${BASH_REMATCH[1]}

setup() {
  curl -s -o "$dir/body" -w '%{http_code}' -X POST -H 'Authorization: Bearer t' \
    -d '{"key_hash":"ab","version":1}' "$base/api/encryption/setup"
}
code=$(setup)
[[ $code == 200 ]] || fail "first setup gave $code: $(cat "$dir/body")"
code=$(setup)
[[ $code == 409 ]] || fail "second setup gave $code: $(cat "$dir/body")"
code=$(curl -s -o "$dir/body" -w '%{http_code}' "$base/api/ping")
[[ $code == 418 && $(cat "$dir/body") == teapot ]] || fail "scripted ping gave $code"

curl -s "$base/__fake/requests" >"$dir/requests.json"
python3 - "$dir/requests.json" <<'EOF' || fail "request log: $(cat "$dir/requests.json")"
import json, sys
log = json.load(open(sys.argv[1]))
seen = [(r["method"], r["path"], r["headers"].get("Authorization"), r["body"]) for r in log]
setup = ("POST", "/api/encryption/setup", "Bearer t", '{"key_hash":"ab","version":1}')
assert seen == [setup, setup, ("GET", "/api/ping", None, "")], seen
EOF

# A second program cannot take the same port.
port=${base##*:}
set +e
timeout 10 "$program" --port "$port" >/dev/null 2>"$dir/busy"
rc=$?
set -e
[[ $rc == 1 ]] || fail "a second server on port $port exited $rc, not 1"

kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
pid=""
[[ $rc == 0 ]] || fail "SIGTERM exit status $rc"
echo "fake API program: listening, stateful setup, request log and SIGTERM ok"
