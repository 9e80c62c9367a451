#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages from
# scripts/apt-packages.txt, Node.js when absent or too old, and the npm trees of third_party/
# and ui/. Does nothing when everything is in place.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

apt_install() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

packages=$(sed -e 's/#.*//' "$root/scripts/apt-packages.txt" | xargs)
missing=()
# The list as last found installed, kept while dpkg's database has not changed since.
stamp="$root/build/.lumenwick-installed-packages.txt"
if ! { [ -f "$stamp" ] && [ "$stamp" -nt /var/lib/dpkg/status ] &&
  cmp -s "$root/scripts/apt-packages.txt" "$stamp"; }; then
  # One dpkg-query for the whole list: a package it does not know prints nothing, so anything
  # not reported as installed is missing.
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null |
    awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }' || true)
  declare -A have=()
  for pkg in $installed; do have[$pkg]=1; done
  for pkg in $packages; do
    [ -n "${have[$pkg]:-}" ] || missing+=("$pkg")
  done
fi

# node --version starts no script engine, unlike node -e.
node_ok() {
  command -v node >/dev/null && command -v npm >/dev/null || return 1
  local version major minor
  version=$(node --version) || return 1
  version=${version#v}
  major=${version%%.*}
  minor=${version#*.}
  minor=${minor%%.*}
  [ "$major" -gt 18 ] || { [ "$major" = 18 ] && [ "$minor" -ge 20 ]; }
}
node_ok || missing+=(nodejs npm)

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  apt_install "${missing[@]}"
fi
if [ "${#missing[@]}" = 0 ] && [ -d "$root/build" ]; then
  cp "$root/scripts/apt-packages.txt" "$stamp"
fi

# npm ci only when the lock differs from the one the last successful install used.
for dir in third_party ui; do
  lock="$root/$dir/package-lock.json"
  saved="$root/$dir/node_modules/.lumenwick-installed-lock.json"
  if [ -d "$root/$dir/node_modules" ] && cmp -s "$lock" "$saved"; then continue; fi
  echo "Installing npm packages in $dir/"
  (cd "$root/$dir" && npm ci --no-audit --no-fund)
  cp "$lock" "$saved"
done
