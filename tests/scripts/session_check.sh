#!/usr/bin/env bash
# The test session gives every test an X display with a window manager and a session bus.
set -euo pipefail
xdpyinfo >/dev/null
check=$(xprop -root _NET_SUPPORTING_WM_CHECK)
case "$check" in
  *"window id #"*) ;;
  *) echo "FAIL: no window manager: $check"; exit 1 ;;
esac
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ListNames >/dev/null
echo "session: display ${DISPLAY}, window manager and session bus ok"
