#!/usr/bin/env bash
# cmake --install of the build, as a package build stages it: prefix /usr
# under a DESTDIR, with a umask that would leave group-writable directories.
#   check_install.sh BUILD_DIR WITH_WINDOW
set -euo pipefail
build=$1 with_window=$2
source "$(dirname "$0")/installedtree.sh"
need desktop-file-validate desktop-file-utils

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 0002
log=$(DESTDIR="$work/root" cmake --install "$build" --prefix /usr 2>&1) || fail "cmake --install: $log"

# Nothing lands outside the prefix, even through an absolute destination.
find "$work/root" -mindepth 1 -printf '%M %P\n' >"$work/listing"
check_modes "$work/listing" "$with_window"
check_files "$work/root" "$with_window" "$build"
echo "installed: $(awk '$1 ~ /^-/ { print $2 }' "$work/listing" | tr '\n' ' ')"
