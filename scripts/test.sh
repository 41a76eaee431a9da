#!/usr/bin/env bash
# Builds the tool and runs the whole test suite headless: once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the plain build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

"$root/scripts/build.sh" "$root/build-asan" -DZELKORVA_SANITIZE=ON -DZELKORVA_BUILD_TESTS=ON
# Qt keeps some allocations to the end of the process on purpose; leak
# reports of those would drown real ones.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs"

"$root/scripts/build.sh" "$root/build" -DZELKORVA_BUILD_TESTS=ON
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs"
