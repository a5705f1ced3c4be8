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
fuzz_passed=0
if [ -d build-fuzz/fuzzers ]; then
  for f in build-fuzz/fuzzers/*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus=fuzz/corpus/$name
    mkdir -p "build-fuzz/corpus/$name"
    [ -d "$corpus" ] && cp -r "$corpus/." "build-fuzz/corpus/$name/"
    echo "-- $name"
    "$f" -max_total_time="${ZV_FUZZ_SECONDS:-5}" -rss_limit_mb=2048 "build-fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1 \
      || { tail -40 "build-fuzz/$name.log"; echo "fuzz target $name failed"; exit 1; }
    fuzz_passed=$((fuzz_passed + 1))
  done
fi
echo "fuzz: $fuzz_passed passed, 0 failed"
