#!/usr/bin/env bash
# Starts the application of the build tree BUILD. A build that names a real API server talks to
# it. A build on the placeholder address (a host under .invalid, which resolves nowhere) has no
# server to sign in to, so, like --local, it gets the local account server: lumenwick-fake-api
# --interactive on a free port of 127.0.0.1, its state outside the build tree, started before
# the application and stopped by its PID after it.
# usage: launch.sh BUILD [--local] [APPLICATION ARGUMENTS...]
set -euo pipefail
build=$1
shift
local=false
args=()
for arg in "$@"; do
  if [ "$arg" = --local ]; then local=true; else args+=("$arg"); fi
done
app="$build/desktop/lumenwick-desktop"
server_program="$build/tests/lumenwick-fake-api"
# GtkApplication's name on the session bus (kApplicationId in desktop/lib.hpp).
application_id=io.lumenwick.desktop

cache_value() { sed -n "s/^$1:[A-Za-z]*=//p" "$build/CMakeCache.txt" | head -n 1; }
api=$(cache_value LUMENWICK_API_BASE_URL)
hooks=$(cache_value LUMENWICK_TEST_HOOKS)

placeholder=false
case "$api" in https://*.invalid) placeholder=true ;; esac
if ! $placeholder && ! $local; then exec "$app" ${args[@]+"${args[@]}"}; fi

case "${hooks^^}" in
  ON | TRUE | YES | Y | 1) ;;
  *)
    echo "This build has no test hooks (a Release build), so it cannot sign in without an API" \
      "server; scripts/run builds the trial build (RelWithDebInfo, test hooks on) by default." >&2
    exec "$app" ${args[@]+"${args[@]}"}
    ;;
esac

# A running instance takes the launch over and exits; it has its server already.
if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$application_id" 2>/dev/null | grep -q true; then
  exec "$app" ${args[@]+"${args[@]}"}
fi

state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/lumenwick-local"
mkdir -p "$state_dir"
chmod 0700 "$state_dir"
log="$state_dir/server.log"

server_pid=""
app_pid=""
# A process that has exited but is not reaped yet is gone for our purposes.
alive() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  local deadline=$((SECONDS + 5))
  while alive "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}
stop_all() {
  if [ -n "$app_pid" ]; then stop_pid "$app_pid"; fi
  app_pid=""
  # SIGTERM lets the server write its state.
  if [ -n "$server_pid" ]; then stop_pid "$server_pid"; fi
  server_pid=""
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM

# Its standard error stays on the terminal: a state file it had to move aside is news.
"$server_program" --interactive --state "$state_dir/server.json" >"$log" &
server_pid=$!
url=""
deadline=$((SECONDS + 10))
while [ -z "$url" ]; do
  line=$(head -n 1 "$log" 2>/dev/null || true)
  if [[ $line =~ ^listening\ (http://127\.0\.0\.1:[0-9]+)$ ]]; then
    url=${BASH_REMATCH[1]}
  elif ! alive "$server_pid" || [ "$SECONDS" -ge "$deadline" ]; then
    echo "The local account server did not start; its log ($log):" >&2
    cat "$log" >&2
    exit 1
  else
    sleep 0.02
  fi
done

if $placeholder; then
  echo "Local account server on $url (this build has no API server; nothing leaves this computer)"
else
  echo "Local account server on $url (asked for with --local; nothing leaves this computer)"
fi
LUMENWICK_TEST_API_BASE_URL=$url LUMENWICK_TEST_GOOGLE_AUTH_BASE_URL=$url \
  LUMENWICK_TEST_APPLE_AUTH_BASE_URL=$url "$app" ${args[@]+"${args[@]}"} &
app_pid=$!
set +e
wait "$app_pid"
status=$?
set -e
app_pid=""
stop_all
exit "$status"
