#!/usr/bin/env bash
# cmake --install into a temporary prefix: the program, its desktop entry, its icon at every
# hicolor size and its metainfo, each where the desktop looks for it, and each valid.
# usage: install_layout.sh BUILD_DIR CMAKE VERSION
set -euo pipefail
build=$1
cmake=$2
version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

sizes=(16 22 24 32 48 64 128 256 512)
expected=(bin/lumenwick-desktop share/applications/io.lumenwick.desktop.desktop
  share/icons/hicolor/scalable/apps/lumenwick-desktop.svg
  share/metainfo/io.lumenwick.desktop.metainfo.xml)
for size in "${sizes[@]}"; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/lumenwick-desktop.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f -printf '%P\n' | sort) ||
  fail "the installed files differ from the layout above"

program="$prefix/bin/lumenwick-desktop"
[ -x "$program" ] || fail "$program is not executable"
# The installed copy runs on its own: --version needs neither a display nor the build tree.
"$program" --version | grep -q "^Lumenwick $version " || fail "the installed program's version"

entry="$prefix/share/applications/io.lumenwick.desktop.desktop"
# Any line is a complaint, hints included.
complaints=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $complaints"
[ -z "$complaints" ] || fail "desktop-file-validate: $complaints"
value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Exec)" = lumenwick-desktop ] || fail "Exec=$(value Exec)"
[ "$(value Icon)" = lumenwick-desktop ] || fail "Icon=$(value Icon)"
[ "$(value Name)" = Lumenwick ] || fail "Name=$(value Name)"
[ -n "$(value Comment)" ] || fail "no Comment"
[ -n "$(value Categories)" ] || fail "no Categories"
[ -n "$(value StartupWMClass)" ] || fail "no StartupWMClass"

# Each bitmap is a PNG of its size: the header's width and height, big-endian at 16 and 20.
for size in "${sizes[@]}"; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/lumenwick-desktop.png"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
  dims=$(od -An -tu1 -j16 -N8 "$png" | xargs)
  [ "$dims" = "$(printf '0 0 %d %d 0 0 %d %d' $((size / 256)) $((size % 256)) $((size / 256)) $((size % 256)))" ] ||
    fail "$png is not ${size}x${size} ($dims)"
done

metainfo="$prefix/share/metainfo/io.lumenwick.desktop.metainfo.xml"
report=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli: $report"
grep -qF "<launchable type=\"desktop-id\">io.lumenwick.desktop.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch the installed entry"
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version"
echo "installed layout ok"
