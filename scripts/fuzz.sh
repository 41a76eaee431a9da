#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang into build-fuzz/
# and runs each for SECONDS (default 60) on its seed corpus
# tests/fuzz/<harness>/corpus and its old crash inputs, at most
# FUZZ_PARALLEL (default 6) at a time.
#   fuzz.sh [SECONDS] [HARNESS ...]
# New inputs the fuzzer finds go to build-fuzz/corpus/<harness>, never into
# the checked-in corpus; crash inputs to build-fuzz/crashes/<harness>, the
# fuzzer's output to build-fuzz/logs/<harness>.log. Exits 1 when any
# harness crashed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
parallel=${FUZZ_PARALLEL:-6}
dir=$root/build-fuzz

compiler=${FUZZ_CXX:-}
if [ -z "$compiler" ]; then
  for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null; then
      compiler=$candidate
      break
    fi
  done
fi
if [ -z "$compiler" ]; then
  echo "fuzz.sh: no clang++ found (set FUZZ_CXX)" >&2
  exit 2
fi

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
  -DZELKORVA_FUZZ=ON -DZELKORVA_BUILD_TESTS=OFF -DZELKORVA_BUILD_WINDOWS=OFF >/dev/null
cmake --build "$dir" --parallel "$parallel" --target fuzzers

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for corpus in "$root"/tests/fuzz/*/corpus; do
    harnesses+=("$(basename "$(dirname "$corpus")")")
  done
fi

run() {
  local harness=$1
  local source=$root/tests/fuzz/$harness
  mkdir -p "$dir/corpus/$harness" "$dir/crashes/$harness" "$dir/tmp/$harness" "$dir/logs"
  local dictionary=()
  if [ -f "$source/dictionary" ]; then
    dictionary=(-dict="$source/dictionary")
  fi
  # Harness scratch files land in build-fuzz/tmp even when a crash ends the run.
  TMPDIR=$dir/tmp/$harness \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  QT_QPA_PLATFORM=offscreen \
    "$dir/bin/fuzz_$harness" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/$harness/" "${dictionary[@]}" \
      "$dir/corpus/$harness" "$source/corpus" "$source/crashes" >"$dir/logs/$harness.log" 2>&1
}

pids=()
names=()
failed=()
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if ! wait "$pid"; then
    failed+=("$name")
  fi
}
for harness in "${harnesses[@]}"; do
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait_one
  fi
  run "$harness" &
  pids+=($!)
  names+=("$harness")
done
while [ ${#pids[@]} -gt 0 ]; do
  wait_one
done

# One line per harness: runs, coverage and features, corpus size.
printf '%-22s %12s %6s %7s %7s %s\n' harness runs cov ft corpus crashed
for harness in "${harnesses[@]}"; do
  log=$dir/logs/$harness.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")
  crashed=no
  for name in "${failed[@]}"; do
    [ "$name" = "$harness" ] && crashed="yes: $dir/crashes/$harness, $log"
  done
  printf '%-22s %12s %6s %7s %7s %s\n' "$harness" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$crashed"
done
[ ${#failed[@]} -eq 0 ]
