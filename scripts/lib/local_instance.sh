#!/usr/bin/env bash
# Starts one more instance of the application as a device of its own, on the local account
# server at SERVER_URL: its data, settings, cache and state inside PROFILE, and its own D-Bus
# session with its own unlocked keyring. On the user's bus it would only hand the start over to
# the running instance (the single-instance rule works over the session bus). Every further
# argument and the environment reach the application unchanged, so WebDriver can start it as
# its browser. Its standard output and error go to PROFILE/logs/app.log.
# usage: local_instance.sh BINARY PROFILE SERVER_URL [APPLICATION ARGUMENTS...]
set -euo pipefail
if [ "$#" -lt 3 ]; then
  echo "usage: local_instance.sh BINARY PROFILE SERVER_URL [APPLICATION ARGUMENTS...]" >&2
  exit 2
fi
binary=$1
profile=$2
url=$3
shift 3
case "$url" in
  http://127.0.0.1:[0-9]*) ;;
  *)
    echo "local_instance.sh: the server address must be http://127.0.0.1:PORT, not $url" >&2
    exit 2
    ;;
esac

mkdir -p "$profile"
chmod 0700 "$profile"
profile=$(cd "$profile" && pwd)
mkdir -p "$profile/data" "$profile/config" "$profile/cache" "$profile/state" "$profile/logs"
mkdir -p "$profile/keyring"
chmod 0700 "$profile/keyring"
# The keyring's password, fixed and kept here: this keyring guards a trial profile only.
password_file="$profile/keyring-password"
[ -f "$password_file" ] || (umask 077 && printf %s local >"$password_file")

# The bus ends when its child does, so the keyring starts and the application is exec'd in one
# shell under it: the bus lives exactly as long as the instance. The keyring's control socket
# is the profile's, so the daemon never finds and unlocks the user's own keyring instead.
pid_file="$profile/app.pid"
rm -f "$pid_file"
env XDG_DATA_HOME="$profile/data" XDG_CONFIG_HOME="$profile/config" \
  XDG_CACHE_HOME="$profile/cache" XDG_STATE_HOME="$profile/state" \
  LUMENWICK_TEST_API_BASE_URL="$url" LUMENWICK_TEST_GOOGLE_AUTH_BASE_URL="$url" \
  LUMENWICK_TEST_APPLE_AUTH_BASE_URL="$url" \
  LUMENWICK_TEST_GOOGLE_CALENDAR_API_BASE="$url/calendar/v3" \
  dbus-run-session -- bash -c '
    env -u GNOME_KEYRING_CONTROL gnome-keyring-daemon --unlock --components=secrets \
      --control-directory="$2" <"$1" >/dev/null 2>&1 || true
    echo $$ >"$3"
    shift 3
    exec "$@"
  ' local-instance "$password_file" "$profile/keyring" "$pid_file" "$binary" "$@" \
  >>"$profile/logs/app.log" 2>&1 &
session=$!

# dbus-run-session, stopped itself, would leave the application and its bus behind: a stop
# goes to the application, and the bus follows it.
alive() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
stop_app() {
  local app
  app=$(cat "$pid_file" 2>/dev/null || true)
  [ -n "$app" ] || return 0
  kill -TERM "$app" 2>/dev/null || return 0
  local deadline=$((SECONDS + 10))
  while alive "$app" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  if alive "$app"; then kill -KILL "$app" 2>/dev/null || true; fi
}
trap stop_app TERM INT HUP

set +e
while :; do
  wait "$session"
  status=$?
  # A trapped signal ends the wait early; the session's own end ends the loop.
  kill -0 "$session" 2>/dev/null || break
done
rm -f "$pid_file"
exit "$status"
