#!/usr/bin/env bash
# Starts the application of the build tree BUILD. A build that names a real API server talks to
# it. A build on the placeholder address (a host under .invalid, which resolves nowhere) has no
# server to sign in to, so, like --local, it gets the local account server: lumenwick-fake-api
# --interactive on a free port of 127.0.0.1 (or --port N), its state outside the build tree,
# started before the application and stopped by its PID after it.
# --instances 2 (on the local account server always) starts a second instance as a device of
# its own (scripts/lib/local_instance.sh) in the profile profiles/b next to the server's state;
# the script ends, stopping what it started, on Ctrl-C or once the last instance has exited.
# usage: launch.sh BUILD [--local] [--instances 1|2] [--port N] [APPLICATION ARGUMENTS...]
set -euo pipefail
build=$1
shift
local=false
instances=1
port=0
args=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --local) local=true ;;
    --instances | --port)
      if [ "$#" -lt 2 ] || ! [[ $2 =~ ^[0-9]{1,5}$ ]]; then
        echo "$1 needs a number" >&2
        exit 2
      fi
      if [ "$1" = --port ]; then port=$((10#$2)); else instances=$((10#$2)); fi
      shift
      ;;
    *) args+=("$1") ;;
  esac
  shift
done
if [ "$instances" != 1 ] && [ "$instances" != 2 ]; then
  echo "--instances takes 1 or 2" >&2
  exit 2
fi
if [ "$port" -gt 65535 ]; then
  echo "--port takes a port up to 65535" >&2
  exit 2
fi
[ "$instances" = 2 ] && local=true
[ "$port" != 0 ] && local=true
app="$build/desktop/lumenwick-desktop"
second_instance="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/local_instance.sh"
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
  if [ "$instances" = 2 ]; then
    echo "Lumenwick is running already; quit it before starting two instances." >&2
    exit 1
  fi
  exec "$app" ${args[@]+"${args[@]}"}
fi

state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/lumenwick-local"
mkdir -p "$state_dir"
chmod 0700 "$state_dir"
log="$state_dir/server.log"

server_pid=""
app_pid=""
second_pid=""
# A process that has exited but is not reaped yet is gone for our purposes.
alive() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  local deadline=$((SECONDS + ${2:-5}))
  while alive "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}
stop_all() {
  # Both instances at once: each may take its time to leave.
  if [ -n "$second_pid" ]; then kill -TERM "$second_pid" 2>/dev/null || true; fi
  if [ -n "$app_pid" ]; then stop_pid "$app_pid"; fi
  app_pid=""
  # local_instance.sh gives its instance up to 10 s.
  if [ -n "$second_pid" ]; then stop_pid "$second_pid" 15; fi
  second_pid=""
  # SIGTERM lets the server write its state.
  if [ -n "$server_pid" ]; then stop_pid "$server_pid"; fi
  server_pid=""
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM

# Its standard error stays on the terminal: a state file it had to move aside is news.
server_args=(--interactive --state "$state_dir/server.json")
[ "$port" = 0 ] || server_args+=(--port "$port")
"$server_program" "${server_args[@]}" >"$log" &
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
  LUMENWICK_TEST_APPLE_AUTH_BASE_URL=$url LUMENWICK_TEST_GOOGLE_CALENDAR_API_BASE=$url/calendar/v3 \
  "$app" ${args[@]+"${args[@]}"} &
app_pid=$!
if [ "$instances" = 2 ]; then
  profile="$state_dir/profiles/b"
  mkdir -p "$state_dir/profiles"
  chmod 0700 "$state_dir/profiles"
  "$second_instance" "$app" "$profile" "$url" ${args[@]+"${args[@]}"} &
  second_pid=$!
  echo "Second instance (a device of its own): its output in $profile/logs/app.log," \
    "its log in $profile/data/$application_id/logs/lumenwick.log"
fi

# Until the last instance has exited; the first status that is not 0 is the script's.
status=0
set +e
while [ -n "$app_pid" ] || [ -n "$second_pid" ]; do
  wait -n ${app_pid:+"$app_pid"} ${second_pid:+"$second_pid"}
  ended=$?
  if [ -n "$app_pid" ] && ! alive "$app_pid"; then
    wait "$app_pid" 2>/dev/null
    app_pid=""
  fi
  if [ -n "$second_pid" ] && ! alive "$second_pid"; then
    wait "$second_pid" 2>/dev/null
    second_pid=""
  fi
  [ "$status" = 0 ] && status=$ended
done
set -e
stop_all
exit "$status"
