#!/usr/bin/env bash
# Runs its arguments in a world of their own: a fresh HOME and XDG folders, a private D-Bus
# session and a private X display. Under one shared bus a second instance of the application
# would hand over to the first and exit 0, so every end-to-end test gets its own.
# usage: isolate.sh COMMAND [ARGS...]
set -euo pipefail

if [ "${1:-}" != --inner ]; then
  world=$(mktemp -d "${TMPDIR:-/tmp}/lumenwick-e2e-XXXXXX")
  trap 'rm -rf "$world"' EXIT
  mkdir -p "$world/home" "$world/data" "$world/config" "$world/cache" "$world/state" "$world/tmp"
  mkdir -m 0700 "$world/runtime"
  # A start number of its own makes parallel tests unlikely to race for one display.
  # -noreset: by default Xvfb resets when its last client leaves, and drops a client that
  # connects meanwhile (its XOpenDisplay fails), as a program does while a poll's xdotool exits.
  set +e
  env HOME="$world/home" XDG_DATA_HOME="$world/data" XDG_CONFIG_HOME="$world/config" \
    XDG_CACHE_HOME="$world/cache" XDG_STATE_HOME="$world/state" XDG_RUNTIME_DIR="$world/runtime" \
    TMPDIR="$world/tmp" LUMENWICK_E2E_WORLD="$world" \
    dbus-run-session -- xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24 -noreset" \
    "$0" --inner "$@"
  status=$?
  set -e
  exit "$status"
fi
shift

export GDK_BACKEND=x11
# An X11 session whatever the caller's desktop is: the global shortcuts choose their path by it.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
# A fresh, unlocked keyring on the private bus: otherwise the first secret stored asks for a
# keyring password through a prompt nobody answers, and the program waits until it gives up.
printf lumenwick-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
# The web process sandbox needs user namespaces, which CI containers often lack.
if ! unshare --user --map-root-user true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec "$@"
