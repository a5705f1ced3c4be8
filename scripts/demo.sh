#!/usr/bin/env bash
# Sets up the machine, builds the suite and runs it on a demo store:
# a scripted lunch rush through the drive-thru lane.
#   bash scripts/demo.sh [--quick] [--replay] [--no-setup] [--bin DIR]
#   --quick     a shorter rush (6 cars, about 25 s instead of 10 cars, about 100 s)
#   --replay    play the rush from its capture (scripts/demo/rush.zvd, with --quick
#               rush-quick.zvd) with zvethdump instead of the script
#   --no-setup  skip installing packages and building (use the existing build/)
#   --bin DIR   run the programs of DIR (another build tree's bin/); implies --no-setup
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)
usage="usage: bash scripts/demo.sh [--quick] [--replay] [--no-setup] [--bin DIR]"
quick=() replay=0 setup=1 bin=$repo/build/bin
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=(--quick); shift ;;
    --replay) replay=1; shift ;;
    --no-setup) setup=0; shift ;;
    --bin) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
      bin=$(realpath "$2") setup=0; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if [ "$setup" = 1 ]; then
  bash scripts/setup.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)"
fi
root=$(mktemp -d /tmp/zvdemo.XXXXXX)
echo "Demo store in $root"
# The namespace gets its own /tmp, /var/zv, /dev and loopback; the lane
# script stops every program it started, also on Ctrl-C.
status=0
capture=()
if [ "$replay" = 1 ]; then
  rush=rush.zvd
  [ ${#quick[@]} -eq 0 ] || rush=rush-quick.zvd
  capture=(--replay "$repo/scripts/demo/$rush")
fi
bash tests/support/nsrun -k "$root" -k "$bin" -- bash scripts/demo/lane.sh "$root" "$bin" "${quick[@]}" "${capture[@]}" || status=$?
python3 scripts/demo/report.py "$root" || true
exit "$status"
