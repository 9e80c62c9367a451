#!/usr/bin/env bash
# The Debian package as a user meets it: `apt install ./lumenwick_*.deb`, the program started
# from its menu entry shows its window, `apt remove lumenwick` takes every file away again.
# apt runs in a mount namespace of its own whose /usr, /etc and /var are overlays, so the machine
# and whatever else runs on it never see the install. Needs root, an X display and a session bus.
# usage: deb_install.sh DEB|FOLDER [SCREENSHOT.png]  (a folder holding one lumenwick_*.deb)
# Exits 77 (skipped) where the namespace cannot be made.
set -euo pipefail
deb=$(realpath "$1")
if [ -d "$deb" ]; then
  found=("$deb"/lumenwick_*.deb)
  [ "${#found[@]}" = 1 ] && [ -f "${found[0]}" ] || { echo "FAIL: no one package in $deb"; exit 1; }
  deb=${found[0]}
fi
shot=${2:+$(realpath -m "$2")}
fail() {
  echo "FAIL: $*"
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}

if [ -z "${LUMENWICK_DEB_INSTALL_OUTER_NS:-}" ]; then
  [ -f "$deb" ] || fail "no package $deb"
  [ -n "${DISPLAY:-}" ] || skip "no X display"
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || skip "no session bus"
  [ "$(id -u)" = 0 ] || skip "apt needs root"
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace here"
  LUMENWICK_DEB_INSTALL_OUTER_NS=$(readlink /proc/self/ns/mnt) \
    exec unshare --mount --propagation private bash "$0" "$deb" ${shot:+"$shot"}
fi
# The overlays below must never be mounted where the rest of the machine would see them.
[ "$(readlink /proc/self/ns/mnt)" != "$LUMENWICK_DEB_INSTALL_OUTER_NS" ] ||
  fail "not in a mount namespace of its own"

work=$(mktemp -d)
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  for dir in usr etc var; do umount "/$dir" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
for dir in usr etc var; do
  mkdir -p "$work/$dir/upper" "$work/$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/$dir/upper,workdir=$work/$dir/work" \
    "/$dir" || skip "no overlay file system here"
done

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' lumenwick 2>/dev/null)" = installed ]; }
installed && skip "lumenwick is installed on this machine: no install from nothing to try"
# The package's files, from the package itself.
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { sub(/^\./, "", $6); print $6 }')
[ "${#files[@]}" -gt 0 ] || fail "the package holds no files"

# apt wants a path, not a bare name, to take the argument for a file.
cd "$(dirname "$deb")"
DEBIAN_FRONTEND=noninteractive apt install -y "./$(basename "$deb")" >"$work/install.log" 2>&1 ||
  fail "apt install: $(cat "$work/install.log")"
installed || fail "not installed after apt install: $(cat "$work/install.log")"
for file in "${files[@]}"; do [ -f "$file" ] || fail "$file missing after the install"; done

# From the menu entry, with a home of its own.
entry=/usr/share/applications/io.lumenwick.desktop.desktop
home="$work/home"
mkdir -p "$home"
(
  cd "$home"
  env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
    gio launch "$entry" >"$work/launch.log" 2>&1
) || fail "gio launch: $(cat "$work/launch.log")"

class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$class" ] || fail "the entry names no StartupWMClass"
window=""
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --class "^${class}\$" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no window of class $class appeared; $(cat "$work/launch.log")"
program_pid=$(xdotool getwindowpid "$window" 2>/dev/null || true)
[ -n "$program_pid" ] || fail "the window names no process"
[ "$(readlink "/proc/$program_pid/exe")" = /usr/bin/lumenwick-desktop ] ||
  fail "the window belongs to $(readlink "/proc/$program_pid/exe"), not the installed program"
# WM_CLASS(STRING) = "<instance>", "<class>": the dock matches the class to the entry.
wm_class=$(xprop -id "$window" WM_CLASS)
[[ "$wm_class" == *", \"$class\"" ]] || fail "the window's class is $wm_class, the entry says $class"
title=$(xdotool getwindowname "$window")
[ "$title" = Lumenwick ] || fail "the window is titled \"$title\""

if [ -n "$shot" ]; then
  # The page draws after the window maps; give it a few seconds before the picture.
  sleep 10
  /usr/bin/python3 - "$window" "$shot" <<'EOF' || fail "no screenshot"
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11
display = Gdk.Display.get_default()
window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))
shot = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
shot.savev(sys.argv[2], "png", [], [])
EOF
fi

# Not our child (gio launched it), so whoever adopted it may leave it a zombie for a while.
running() { [ -e "/proc/$1" ] && ! awk '{ exit $3 == "Z" ? 0 : 1 }' "/proc/$1/stat" 2>/dev/null; }
kill "$program_pid"
for _ in $(seq 100); do
  running "$program_pid" || break
  sleep 0.1
done
running "$program_pid" && fail "the program did not end on SIGTERM"
program_pid=""

DEBIAN_FRONTEND=noninteractive apt remove -y lumenwick >"$work/remove.log" 2>&1 ||
  fail "apt remove: $(cat "$work/remove.log")"
installed && fail "still installed after apt remove"
for file in "${files[@]}"; do [ ! -e "$file" ] || fail "$file left after the removal"; done
echo "install ok: $(basename "$deb") installed, started as $class, removed"
