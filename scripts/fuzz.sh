#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, one per parser of outside input) with clang 14 and libFuzzer
# into build-fuzz/, and runs each for a bounded time on its seed corpus (fuzz/corpus/<target>/).
# Ends with a failure status when any target crashes, leaks, trips a sanitizer or breaks one of
# its properties; the input that did it is kept in build-fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target]      (default 60)
#
# Replay one input: build-fuzz/fuzz/<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVELTRANE_FUZZ=ON -DVELTRANE_TESTS=OFF -DVELTRANE_WARNINGS_AS_ERRORS=ON
cmake --build "$build"

failed=()
for target in "$build"/fuzz/*Fuzzer; do
  name=$(basename "$target")
  # New inputs the fuzzer finds go to a working corpus in the build folder, not the source tree.
  work=$build/corpus/$name
  artifacts=$build/artifacts/$name
  log=$build/logs/$name.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  echo "fuzz: $name for ${seconds} s"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$log" || true
  else
    failed+=("$name")
    tail -n 60 "$log"
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $build/artifacts/, logs in $build/logs/)" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a fault"
