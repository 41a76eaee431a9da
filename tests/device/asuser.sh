#!/bin/sh
# Runs a test program as an unprivileged user when started as root, because
# root passes every permission check such a test is about. That user runs a
# copy in a directory of its own, since it may not reach the build directory.
# Where there is no such user or no setpriv, the program runs as it is (and
# the test skips).
program="$1"
as_nobody="setpriv --reuid=nobody --regid=nogroup --clear-groups"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1; then
  copies=$(mktemp -d /tmp/asuser.XXXXXX) || exit 1
  trap 'rm -rf "$copies"' EXIT
  trap 'exit 143' HUP INT TERM
  copy="$copies/$(basename "$program")"
  cp "$program" "$copy" || exit 1
  chmod 755 "$copies" "$copy"
  if $as_nobody test -x "$copy" 2>/dev/null; then
    $as_nobody env HOME=/tmp TMPDIR=/tmp "$copy"
    exit $?
  fi
fi
exec "$program"
