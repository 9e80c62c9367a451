#!/usr/bin/env bash
# scripts/lib/launch.sh, the last step of scripts/run, on build trees that differ in their API
# address and test hooks: which ones get the local account server (the real program), the
# banner and the three address overrides, that the server is stopped by its PID when the
# application ends or the script is stopped, and that a configured build starts no server.
# The trees are the real build's cache with one setting changed and stand-ins for the
# application, so no second build is needed.
# usage: launch.sh SOURCE_DIR BUILD_DIR FAKE_API_PROGRAM
set -euo pipefail
source_dir=$1
build_dir=$2
server_program=$3
launch="$source_dir/scripts/lib/launch.sh"
dir=$(mktemp -d)
cleanup() {
  for pid_file in "$dir"/*/server.pid; do
    [ -f "$pid_file" ] && kill -KILL "$(cat "$pid_file")" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# tree NAME API_URL HOOKS: a build tree whose application records its arguments and the
# address overrides, asks the server (when it got one) for the update feed, and then exits
# or, with HOLD set, waits to be stopped.
tree() {
  local name=$1 url=$2 hooks=$3 t="$dir/$1"
  mkdir -p "$t/desktop" "$t/tests"
  sed -e "s|^LUMENWICK_API_BASE_URL:STRING=.*|LUMENWICK_API_BASE_URL:STRING=$url|" \
    -e "s|^LUMENWICK_TEST_HOOKS:BOOL=.*|LUMENWICK_TEST_HOOKS:BOOL=$hooks|" \
    "$build_dir/CMakeCache.txt" >"$t/CMakeCache.txt"
  cat >"$t/desktop/lumenwick-desktop" <<APP
#!/usr/bin/env bash
{
  echo "args: \$*"
  echo "api: \${LUMENWICK_TEST_API_BASE_URL:-none}"
  echo "google: \${LUMENWICK_TEST_GOOGLE_AUTH_BASE_URL:-none}"
  echo "apple: \${LUMENWICK_TEST_APPLE_AUTH_BASE_URL:-none}"
  if [ -n "\${LUMENWICK_TEST_API_BASE_URL:-}" ]; then
    echo "feed: \$(curl -s -o /dev/null -w '%{http_code}' "\$LUMENWICK_TEST_API_BASE_URL/updates/linux/x86_64/0.1.0")"
  fi
} >"$t/app.out"
echo \$\$ >"$t/app.pid"
if [ -n "\${HOLD:-}" ]; then exec sleep 600; fi
exit 7
APP
  cat >"$t/tests/lumenwick-fake-api" <<SERVER
#!/usr/bin/env bash
echo \$\$ >"$t/server.pid"
echo "\$*" >"$t/server.args"
exec "$server_program" "\$@"
SERVER
  chmod +x "$t/desktop/lumenwick-desktop" "$t/tests/lumenwick-fake-api"
}

# run NAME [ARGS...]: launch.sh on the tree in a home of its own; its status in $status.
run() {
  local name=$1
  shift
  set +e
  env HOME="$dir/$name/home" XDG_STATE_HOME="$dir/$name/state" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    timeout 60 "$launch" "$dir/$name" "$@" >"$dir/$name/out" 2>"$dir/$name/err"
  status=$?
  set -e
}

gone() { ! kill -0 "$1" 2>/dev/null; }

banner_re='^Local account server on http://127\.0\.0\.1:[0-9]+ \(this build has no API server; nothing leaves this computer\)$'

# name | address | test hooks | launch arguments | server expected | first output line
cases=(
  "configured|https://api.example.com|ON|--x|no|"
  "placeholder|https://api.lumenwick.invalid|ON|--x|yes|$banner_re"
  "other_placeholder|https://staging.invalid|ON||yes|$banner_re"
  "asked_for|https://api.example.com|ON|--local --x|yes|^Local account server on http://127\.0\.0\.1:[0-9]+ \(asked for with --local; nothing leaves this computer\)$"
  "release|https://api.lumenwick.invalid|OFF|--x|no|"
  "release_asked_for|https://api.example.com|OFF|--local|no|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name url hooks args server first <<<"$entry"
  tree "$name" "$url" "$hooks"
  # shellcheck disable=SC2086 # the words are the arguments
  run "$name" $args
  t="$dir/$name"
  [ "$status" = 7 ] || fail "$name: exited $status, not the application's 7: $(cat "$t/err")"
  [ -f "$t/app.out" ] || fail "$name: the application did not start"
  want=$(xargs <<<"${args//--local/}")
  got=$(sed -n 's/^args: *//p' "$t/app.out" | xargs)
  [ "$got" = "$want" ] || fail "$name: application arguments '$got', not '$want'"
  if [ "$server" = no ]; then
    [ ! -f "$t/server.pid" ] || fail "$name: a local server was started"
    grep -qx "api: none" "$t/app.out" || fail "$name: the application got an address override"
    [ ! -s "$t/out" ] || fail "$name: printed '$(cat "$t/out")'"
    if [ "$hooks" = OFF ]; then
      grep -q "cannot sign in" "$t/err" || fail "$name: no line about the build: $(cat "$t/err")"
      [ "$(wc -l <"$t/err")" = 1 ] || fail "$name: more than one line: $(cat "$t/err")"
    fi
    continue
  fi
  [ -f "$t/server.pid" ] || fail "$name: no local server"
  [ "$(cat "$t/server.args")" = "--interactive --state $t/state/lumenwick-local/server.json" ] ||
    fail "$name: server arguments: $(cat "$t/server.args")"
  [ "$(wc -l <"$t/out")" = 1 ] || fail "$name: not one banner line: $(cat "$t/out")"
  banner=$(cat "$t/out")
  [[ $banner =~ $first ]] || fail "$name: banner '$banner'"
  server_url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' <<<"$banner")
  for override in api google apple; do
    grep -qx "$override: $server_url" "$t/app.out" ||
      fail "$name: $override override: $(cat "$t/app.out")"
  done
  grep -qx "feed: 204" "$t/app.out" || fail "$name: the server's update feed: $(cat "$t/app.out")"
  gone "$(cat "$t/server.pid")" || fail "$name: the server outlived the application"
done

# SIGTERM to the script while the application runs: both end, the server first writing its
# state.
tree stopped https://api.lumenwick.invalid ON
t="$dir/stopped"
HOME="$t/home" XDG_STATE_HOME="$t/state" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent HOLD=1 \
  "$launch" "$t" >"$t/out" 2>"$t/err" &
script_pid=$!
for _ in $(seq 200); do
  [ -f "$t/app.pid" ] && break
  sleep 0.05
done
[ -f "$t/app.pid" ] || fail "stopped: the application did not start: $(cat "$t/err")"
port=$(grep -o '127\.0\.0\.1:[0-9]*' "$t/out" | cut -d: -f2)
# One change the server must keep.
curl -s -o /dev/null -X POST -H 'Authorization: Bearer t' -d '{"key_hash":"kh"}' \
  "http://127.0.0.1:$port/api/encryption/setup"
kill -TERM "$script_pid"
set +e
wait "$script_pid"
status=$?
set -e
[ "$status" = 143 ] || fail "stopped: exited $status after SIGTERM"
gone "$(cat "$t/app.pid")" || fail "stopped: the application is still running"
gone "$(cat "$t/server.pid")" || fail "stopped: the server is still running"
grep -q '"kh"' "$t/state/lumenwick-local/server.json" || fail "stopped: the state was not written"
[ "$(stat -c %a "$t/state/lumenwick-local")" = 700 ] || fail "stopped: the state folder is not private"

# A server that cannot start: its log is shown and the application is not started.
tree broken https://api.lumenwick.invalid ON
printf '#!/usr/bin/env bash\necho "cannot listen" >&2\necho "early line"\nexit 1\n' \
  >"$dir/broken/tests/lumenwick-fake-api"
run broken
[ "$status" = 1 ] || fail "broken: exited $status, not 1"
[ ! -f "$dir/broken/app.out" ] || fail "broken: the application started"
grep -q "did not start" "$dir/broken/err" && grep -q "early line" "$dir/broken/err" ||
  fail "broken: no log shown: $(cat "$dir/broken/err")"

# A second launch while the application runs (its name owned on the session bus) goes to the
# running instance, which has its server already: no second one starts.
tree second https://api.lumenwick.invalid ON
t="$dir/second"
dbus-run-session -- bash -c '
  t=$1 launch=$2
  /usr/bin/python3 -c "import dbus, time
bus = dbus.SessionBus()
bus.request_name(\"io.lumenwick.desktop\")
print(\"owned\", flush=True)
time.sleep(60)" >"$t/owner.out" &
  owner=$!
  for _ in $(seq 200); do grep -q owned "$t/owner.out" && break; sleep 0.05; done
  set +e
  HOME="$t/home" XDG_STATE_HOME="$t/state" "$launch" "$t" --x >"$t/out" 2>"$t/err"
  echo $? >"$t/status"
  kill "$owner"' _ "$t" "$launch"
grep -q owned "$t/owner.out" || fail "second: the stand-in instance did not take its bus name"
[ "$(cat "$t/status")" = 7 ] || fail "second: exited $(cat "$t/status"): $(cat "$t/err")"
[ ! -f "$t/server.pid" ] || fail "second: a second server was started"
grep -qx "api: none" "$t/app.out" || fail "second: the hand-over got an address override"

echo "launch: ${#cases[@]} build trees, a stop by SIGTERM, a server that cannot start and a" \
  "hand-over to a running instance"
