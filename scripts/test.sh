#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs every test: once in a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" </dev/null
}

echo "== normal build"
run_suite build
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 run_suite build-asan -DZV_SANITIZE=ON

echo "== fuzz targets"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZV_FUZZ=ON -DZV_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
# Each target runs for a few seconds from its seeds; they run side by side,
# one a core, and a failing one prints the end of its log.
run_fuzzer() {
  local f=$1 name corpus
  name=$(basename "$f")
  corpus=fuzz/corpus/$name
  mkdir -p "build-fuzz/corpus/$name"
  [ -d "$corpus" ] && cp -r "$corpus/." "build-fuzz/corpus/$name/"
  if "$f" -max_total_time="${ZV_FUZZ_SECONDS:-5}" -rss_limit_mb=2048 "build-fuzz/corpus/$name" \
       >"build-fuzz/$name.log" 2>&1; then
    echo "-- $name passed"
  else
    tail -40 "build-fuzz/$name.log"
    echo "-- $name FAILED"
    return 1
  fi
}
export -f run_fuzzer
targets=()
for f in build-fuzz/fuzzers/*; do
  [ -x "$f" ] && targets+=("$f")
done
fuzz_failed=0
printf '%s\n' "${targets[@]}" | xargs -r -P "$jobs" -I{} bash -c 'run_fuzzer "$1"' _ {} >build-fuzz/fuzz-summary.log || fuzz_failed=1
cat build-fuzz/fuzz-summary.log
fuzz_passed=$(grep -c -- ' passed$' build-fuzz/fuzz-summary.log || true)
fuzz_failures=$(grep -c -- ' FAILED$' build-fuzz/fuzz-summary.log || true)
echo "fuzz: $fuzz_passed passed, $fuzz_failures failed"
if [ "$fuzz_failed" -ne 0 ] || [ "$fuzz_failures" -ne 0 ] || [ "$fuzz_passed" -ne "${#targets[@]}" ]; then
  echo "fuzz targets failed"
  exit 1
fi
