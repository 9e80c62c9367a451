#!/usr/bin/env bash
# Our SQLCipher must stay private to our binaries: WebKitGTK links the system SQLite, and any
# exported or NEEDED sqlite would make one of the two silently use the other's functions.
# usage: sqlite_isolation.sh BUILD_DIR DESKTOP_BINARY [OTHER_BINARIES...]
set -euo pipefail
build_dir=$1; shift
desktop=$1
status=0
for bin in "$@"; do
  if readelf -d "$bin" | grep NEEDED | grep -q libsqlite3; then
    echo "FAIL: $bin links the system libsqlite3"
    status=1
  fi
done
exported=$(nm -D --defined-only "$desktop" | grep -c ' sqlite3_' || true)
if [ "$exported" != 0 ]; then
  echo "FAIL: $desktop exports $exported sqlite3_* symbols"
  status=1
fi
# The app binary must carry our codec build, not rely on the system library.
if ! grep -qa 'sqlcipher_export' "$desktop"; then
  echo "FAIL: $desktop does not contain the SQLCipher build"
  status=1
fi
[ "$status" = 0 ] && echo "sqlite isolation: ok ($build_dir)"
exit "$status"
