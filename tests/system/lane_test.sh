#!/usr/bin/env bash
# lane_test.sh REPO BIN [LANE OPTION...]: plays the demo's rush (short) and
# checks the lane's work; options go on to lane.sh (--replay CAPTURE).
set -euo pipefail
repo=$1 bin=$2
shift 2
root=$(mktemp -d /tmp/zvlane.XXXXXX)
bash "$repo/tests/support/nsrun" -k "$root" -k "$repo" -k "$bin" -- \
  bash "$repo/scripts/demo/lane.sh" "$root" "$bin" --quick --text "$root/log/zvorx.out" "$@"
if python3 "$repo/tests/system/check_lane.py" "$root"; then
  rm -rf "$root"
else
  echo "lane files kept in $root" >&2
  exit 1
fi
