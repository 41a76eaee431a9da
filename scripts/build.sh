#!/usr/bin/env bash
# Configures and builds into the given directory (default build/).
#   build.sh [DIR] [-DNAME=VALUE ...] [TARGET ...]
# -D arguments go to CMake's configure step; other arguments name the
# targets to build (default: all). Options not given keep the values the
# directory was configured with, so building a few targets for the demo
# never reconfigures what the tests built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
configure=()
targets=()
for argument in "$@"; do
  case "$argument" in
    -D*) configure+=("$argument") ;;
    *) targets+=(--target "$argument") ;;
  esac
done
# Ninja where installed: one graph for the whole build, without make's
# recursion into each target. A directory keeps the generator it was first
# configured with.
generator=()
if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
if [ ! -f "$dir/CMakeCache.txt" ] || [ ${#configure[@]} -gt 0 ]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
