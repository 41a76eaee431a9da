#!/usr/bin/env bash
# Builds the tool and runs the whole test suite headless: once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the plain build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# "devices" slots: a test that keeps the tool polling its line takes two, one
# that mostly waits one (tests/CMakeLists.txt). Many tests mostly wait (a
# paced line, a server, a timer), so more tests than cores run at once: two
# slots a core, and as many tests, under the sanitizers; three in the plain
# build, whose tests take a third less processor time and would otherwise
# wait for slots while a core idles.
resources=$(mktemp)
plain_build=
# An interrupted run leaves no build behind.
finish() {
  if [ -n "$plain_build" ]; then kill -TERM -- "-$plain_build" 2>/dev/null || true; fi
  rm -f "$resources"
}
trap finish EXIT
# run_tests DIR PER_CORE
run_tests() {
  local slots=$(($2 * jobs))
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"devices": [{"id": "0", "slots": %d}]}]}\n' "$slots" >"$resources"
  ctest --test-dir "$1" --output-on-failure --parallel "$slots" --resource-spec-file "$resources"
}

"$root/scripts/build.sh" "$root/build-asan" -DZELKORVA_SANITIZE=ON -DZELKORVA_BUILD_TESTS=ON

# The sanitizer's tests leave cores idle while they wait; the plain build of
# all that the tests run takes them, at idle priority, so that the tests come
# first (on two cores they take about a quarter longer beside it, the whole
# command a little less). The benchmarks, which no test runs, are built the
# same way beside the plain build's tests. Each build in its own process
# group, to be stopped as a whole; its output only on failure.
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
plain_log="$root/build/test-build.log"
mkdir -p "$root/build"
build_beside() {
  setsid "${idle[@]}" "$root/scripts/build.sh" "$@" >"$plain_log" 2>&1 &
  plain_build=$!
}
wait_for_build() {
  if ! wait "$plain_build"; then
    plain_build=
    cat "$plain_log" >&2
    echo "test.sh: the plain build failed" >&2
    exit 1
  fi
  plain_build=
}
build_beside "$root/build" -DZELKORVA_BUILD_TESTS=ON suite

# Qt keeps some allocations to the end of the process on purpose; leak
# reports of those would drown real ones.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$root/build-asan" 2
wait_for_build
build_beside "$root/build"
run_tests "$root/build" 3
wait_for_build
