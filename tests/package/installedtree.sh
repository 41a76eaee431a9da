# shellcheck shell=bash
# Checks shared by the install and the package test: what an installed tree
# under /usr holds, and how it may be seen. Sourced; each check prints what is
# wrong and ends the test with exit 1.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# need PROGRAM PACKAGE: skips the test (exit 77) when a tool is missing.
need() {
  command -v "$1" >/dev/null || { echo "SKIP: $1 not found (Debian package $2)"; exit 77; }
}

# check_modes LISTING WITH_WINDOW: LISTING holds one "<ls-style mode> <path>"
# line per entry below the root, paths relative to it ("usr/bin/zelkorva").
# Everything lies under usr/bin and usr/share; bin holds the executables and
# nothing else; directories are 0755, programs 0755, every other file 0644,
# so no one but root may change what the package installs.
check_modes() {
  local listing=$1 with_window=$2 mode path expected
  local programs="usr/bin/zelkorva-cli"
  [ "$with_window" = ON ] && programs="usr/bin/zelkorva $programs"
  local found
  found=$(awk '$2 ~ /^usr\/bin\/./ { print $2 }' "$listing" | sort | xargs)
  [ "$found" = "$(xargs -n1 <<<"$programs" | sort | xargs)" ] || fail "bin/ holds '$found', expected '$programs'"
  while read -r mode path; do
    case "$path" in
      usr | usr/bin | usr/share | usr/bin/* | usr/share/*) ;;
      *) fail "$path: outside bin/ and share/" ;;
    esac
    case "$mode" in
      d*) expected=drwxr-xr-x ;;
      -*) expected=-rw-r--r-- ;;
      *) fail "$path: neither a directory nor a regular file ($mode)" ;;
    esac
    [[ "$mode" == -* && "$path" == usr/bin/* ]] && expected=-rwxr-xr-x
    [ "$mode" = "$expected" ] || fail "$path: mode $mode, expected $expected"
  done <"$listing"
}

# check_files ROOT WITH_WINDOW BUILD_DIR: the files of an installed tree at
# ROOT/usr, read and run.
check_files() {
  local root=$1 with_window=$2 build=$3 program
  local sources
  sources=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  local programs="$root/usr/bin/zelkorva-cli"
  [ "$with_window" = ON ] && programs="$programs $root/usr/bin/zelkorva"
  for program in $programs; do
    # Every library found on this system, none from the build tree.
    ldd "$program" | grep -q 'not found' && fail "$program: $(ldd "$program" | grep 'not found')"
    if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -q -F -e "$sources" -e "$(cd "$build" && pwd)"; then
      fail "$program: searches its libraries in the build: $(readelf -d "$program" | grep -E 'R(UN)?PATH')"
    fi
  done
  # The installed command line runs: a call without a command is malformed.
  # Its program directory is one of its own, not the tree under test.
  local usage status=0 data
  data=$(mktemp -d)
  usage=$("$root/usr/bin/zelkorva-cli" --data-dir "$data" 2>&1 >/dev/null) || status=$?
  rm -rf "$data"
  [ "$status" -eq 2 ] || fail "zelkorva-cli without a command: exit $status, expected 2"
  [[ "$usage" == "Aufruf: zelkorva-cli "* ]] || fail "zelkorva-cli without a command printed: ${usage:0:200}"

  # Without --data-dir an installed executable keeps its files in the user's
  # data folder: the settings there are the ones it reads (a malformed value
  # is named), and it writes nothing beside itself.
  [ -f "$root/usr/share/zelkorva/installed.txt" ] || fail "no usr/share/zelkorva/installed.txt"
  local home warning
  home=$(mktemp -d)
  mkdir -p "$home/.local/share/zelkorva/ports"
  printf '[General]\nComPortDirectory=ports\nHttpPort=keine\n' >"$home/.local/share/zelkorva/zelkorva.ini"
  warning=$(HOME=$home XDG_DATA_HOME= "$root/usr/bin/zelkorva-cli" scan 2>&1 >/dev/null) || fail "installed zelkorva-cli scan failed: $warning"
  rm -rf "$home"
  [[ "$warning" == *HttpPort* ]] || fail "installed zelkorva-cli did not read ~/.local/share/zelkorva/zelkorva.ini: '${warning:0:200}'"

  [ "$with_window" = ON ] || return 0
  local desktop=$root/usr/share/applications/zelkorva.desktop
  local icon=$root/usr/share/icons/hicolor/scalable/apps/zelkorva.svg
  [ -f "$desktop" ] || fail "no $desktop"
  [ -f "$icon" ] || fail "no $icon"
  local report
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate has remarks: $report"
  local key
  for key in Type=Application Exec=zelkorva Icon=zelkorva Terminal=false; do
    grep -q -x -F "$key" "$desktop" || fail "$desktop lacks the line $key"
  done
  grep -q -x 'Name=.\+' "$desktop" || fail "$desktop has no Name"
  # A menu icon is drawn by whatever reads it: plain, square, self-contained SVG.
  python3 - "$icon" <<'PY' || fail "$icon is no plain square SVG"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
svg = "{http://www.w3.org/2000/svg}"
assert root.tag == svg + "svg", root.tag
x, y, w, h = (float(v) for v in root.get("viewBox").split())
assert w == h and w > 0, root.get("viewBox")
for element in root.iter():
    assert element.tag not in (svg + "script", svg + "image", svg + "foreignObject"), element.tag
    for name, value in element.attrib.items():
        assert not name.endswith("href"), (element.tag, name, value)
        assert not name.startswith("on"), (element.tag, name)
PY
}
