#!/usr/bin/env bash
# Runs its arguments inside one D-Bus session and one X display with a window manager,
# and returns the command's status. Logs go to build/test-session/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [ "${1:-}" != --inner ]; then
  # xvfb-run writes its log before the inner run could make the folder.
  mkdir -p "$root/build/test-session"
  # -noreset: a reset when the last client leaves drops whoever connects meanwhile.
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
    -e "$root/build/test-session/xvfb.log" "$0" --inner "$@"
fi
shift

logs="$root/build/test-session"
mkdir -p "$logs"
export GDK_BACKEND=x11
# An X11 session whatever the caller's desktop is: the global shortcuts choose their path by it.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
openbox >"$logs/openbox.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.1
done
set +e
"$@"
status=$?
set -e
exit "$status"
