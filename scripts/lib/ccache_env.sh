# Sourced by the build scripts. Sets $launcher to ccache when it is installed, keyed on paths
# relative to the tree so another clone or worktree of the project (CI's fresh clone among them)
# reuses the objects this one compiled, and defines cache_value TREE NAME, the value a build
# tree's CMake cache holds for NAME (empty when the tree or the entry is missing).
launcher=""
if command -v ccache >/dev/null; then
  launcher=ccache
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-30G}
fi
cache_value() { sed -n "s/^$2:[A-Za-z]*=//p" "$1/CMakeCache.txt" 2>/dev/null | head -n 1; }
