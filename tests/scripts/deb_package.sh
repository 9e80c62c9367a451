#!/usr/bin/env bash
# The Debian package as CPack builds it from the build tree: its files, its control fields, and a
# Depends line that is the run-time section of scripts/apt-packages.txt and covers every library
# the program links or loads.
# usage: deb_package.sh BUILD_DIR SOURCE_DIR VERSION [CPACK]
# Leaves the package it checked in BUILD_DIR/package-check/.
set -euo pipefail
build=$1
source_dir=$2
version=$3
cpack=${4:-cpack}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$out/cpack.log")"
arch=$(dpkg --print-architecture)
deb="$out/lumenwick_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lumenwick ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"

files=(./usr/bin/lumenwick-desktop ./usr/share/applications/io.lumenwick.desktop.desktop
  ./usr/share/icons/hicolor/scalable/apps/lumenwick-desktop.svg
  ./usr/share/metainfo/io.lumenwick.desktop.metainfo.xml)
for size in 16 22 24 32 48 64 128 256 512; do
  files+=("./usr/share/icons/hicolor/${size}x${size}/apps/lumenwick-desktop.png")
done
# Regular files only (the listing's mode begins with "-"), owned by root.
listing=$(dpkg-deb -c "$deb")
diff <(printf '%s\n' "${files[@]}" | sort) <(awk '$1 ~ /^-/ { print $6 }' <<<"$listing" | sort) ||
  fail "the package's files differ from the layout above"
awk '$2 != "root/root" { exit 1 }' <<<"$listing" || fail "files not owned by root: $listing"
awk '$6 == "./usr/bin/lumenwick-desktop" && $1 != "-rwxr-xr-x" { exit 1 }' <<<"$listing" ||
  fail "the program is not mode 0755"

# The Depends line is the run-time section, in its order.
runtime=$(awk '/^# /{ on = /^# Run time/; next } on { sub(/#.*/, ""); if (NF) print $1 }' \
  "$source_dir/scripts/apt-packages.txt" | paste -sd, | sed 's/,/, /g')
[ -n "$runtime" ] || fail "scripts/apt-packages.txt has no run-time section"
[ "$(field Depends)" = "$runtime" ] || fail "Depends: $(field Depends), expected $runtime"

# Every library the packaged program needs comes from a package it depends on; so do the two it
# loads itself (the X11 shortcuts and the tray's indicator).
dpkg-deb -x "$deb" "$out/root"
program="$out/root/usr/bin/lumenwick-desktop"
sonames=$(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }')
sonames+=$'\nlibX11.so.6\nlibayatana-appindicator3.so.1'
declare -A depends=()
for pkg in ${runtime//,/ }; do depends[$pkg]=1; done
for soname in $sonames; do
  path=$(ldconfig -p | awk -v n="$soname" '$1 == n && !found { print $NF; found = 1 }')
  [ -n "$path" ] || fail "$soname is not installed here"
  owner=$({ dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true; } | sed -n 1p)
  owner=${owner%%:*}
  [ -n "$owner" ] || fail "no package owns $path"
  [ -n "${depends[$owner]:-}" ] || fail "$soname comes from $owner, which Depends does not name"
done
# Stripped: the package carries no debugging sections.
sections=$(objdump -h "$program")
if grep -q '\.debug_info' <<<"$sections"; then fail "the packaged program is not stripped"; fi
# Kept for the install test (deb_install.sh), which installs what was checked here.
mkdir -p "$build/package-check"
rm -f "$build/package-check"/lumenwick_*.deb
cp "$deb" "$build/package-check/"
echo "package ok: $(basename "$deb")"
