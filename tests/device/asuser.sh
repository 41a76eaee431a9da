#!/bin/sh
# Runs a test program as an unprivileged user when started as root, because
# root passes every permission check such a test is about. Where that user
# cannot reach the program, it runs as it is (and the test skips).
program="$1"
as_nobody="setpriv --reuid=nobody --regid=nogroup --clear-groups"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1 && $as_nobody test -x "$program" 2>/dev/null; then
  exec $as_nobody env HOME=/tmp TMPDIR=/tmp "$program"
fi
exec "$program"
