#!/usr/bin/env bash
# cpack -G DEB of the build into a folder of its own, then the package as
# dpkg sees it: its fields, its dependencies, its files and their owners.
#   check_deb.sh BUILD_DIR WITH_WINDOW SANITIZED VERSION
set -euo pipefail
build=$1 with_window=$2 sanitized=$3 version=$4
source "$(dirname "$0")/installedtree.sh"
if [ "$sanitized" = ON ]; then
  # Sanitized executables are never shipped: their package would depend on
  # the sanitizer runtimes, and packing runs none of the tool's code for the
  # sanitizers to watch. The plain build's run of this test covers it.
  echo "SKIP: a sanitized build is not packaged"
  exit 77
fi
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need desktop-file-validate desktop-file-utils

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 0002
log=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" 2>&1) || fail "cpack: $log"
grep -q -i 'warning' <<<"$log" && fail "cpack warns: $log"
arch=$(dpkg --print-architecture)
deb=$work/out/zelkorva_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zelkorva ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = electronics ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" == *"ZEL_KORVA"* ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[[ "$description" == "service tool for the ZEL_KORVA CAN-bus interface"$'\n'* ]] \
  || fail "Description: $description"

depends=$(field Depends)
[ -n "$depends" ] || fail "the package depends on nothing"
depended=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | sed '/^$/d' | sort -u)
runtime="libqt6core6 libqt6network6 libqt6serialport6"
[ "$with_window" = ON ] && runtime="$runtime libqt6widgets6 libqt6gui6"
for package in $runtime; do
  # With the version the build was linked against, so not listed by hand.
  grep -q -E "(^|, )$package \(>= [0-9]" <<<"$depends" || fail "Depends lacks '$package (>= ...)': $depends"
done

# The package of every library an executable links directly must be named.
# One query for all of them: each reads the whole package database.
dpkg-deb -x "$deb" "$work/root"
programs="$work/root/usr/bin/zelkorva-cli"
[ "$with_window" = ON ] && programs="$programs $work/root/usr/bin/zelkorva"
: >"$work/linked"
for program in $programs; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # "libx.so.1 => /path (...)", or for the dynamic loader "/path (...)".
    path=$(ldd "$program" | awk -v so="$soname" '$1 == so { print $3 } $2 != "=>" && $1 ~ ("/" so "$") { print $1 }')
    [ -n "$path" ] || fail "$program: $soname not found"
    echo "$(basename "$program") $soname $path" >>"$work/linked"
  done
done
# A merged /usr lists a library under /lib or /usr/lib, whichever its package has.
awk '{ print $3; if ($3 ~ /^\/usr\//) print substr($3, 5); else print "/usr" $3 }' "$work/linked" | sort -u |
  xargs dpkg-query -S 2>/dev/null >"$work/owners" || true
while read -r program soname path; do
  packages=$(awk -v a="$path" -v b="${path#/usr}" -v c="/usr$path" -F ': ' '$2 == a || $2 == b || $2 == c { print $1 }' "$work/owners" |
    tr ',' '\n' | sed 's/:.*//; s/[[:space:]]//g' | sort -u)
  [ -n "$packages" ] || fail "$soname ($path) belongs to no installed package"
  grep -q -x -F -f <(echo "$packages") <<<"$depended" \
    || fail "$program links $soname of $(xargs <<<"$packages"), which Depends does not name: $depends"
done <"$work/linked"

# Owned by root, whoever packed it; modes as installed.
dpkg-deb -c "$deb" >"$work/contents"
awk '$2 != "root/root"' "$work/contents" | grep . && fail "entries not owned by root/root"
awk '$6 != "./" { path = $6; sub(/^\.\//, "", path); sub(/\/$/, "", path); print $1, path }' "$work/contents" >"$work/listing"
check_modes "$work/listing" "$with_window"
dpkg-deb --ctrl-tarfile "$deb" | tar -tv | awk '$6 != "./" && ($1 != "-rw-r--r--" || $2 != "root/root")' | grep . \
  && fail "control files not 0644 root/root"
check_files "$work/root" "$with_window" "$build"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, Installed-Size $(field Installed-Size) KiB; Depends: $depends"
