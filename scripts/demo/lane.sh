#!/usr/bin/env bash
# lane.sh ROOT BIN [--quick] [--text FILE]
# Runs the demo store inside a private namespace (started by tests/support/nsrun):
# writes ROOT's configuration, starts zvserver with its children, the timer with
# its text display and a hub listener, plays the lunch rush and stops them all.
# Everything it writes lies under ROOT or the namespace's private /tmp.
set -euo pipefail
root=$1 bin=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
scale=1.0 cars=10 text=
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) scale=0.3 cars=6; shift ;;
    --text) text=$2; shift 2 ;;
    *) echo "lane.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$root/log" "$root/screens"
export ZVROOT=$root
export ZV_PORTIO_FILE=$root/parport
printf '\377\0\0' >"$ZV_PORTIO_FILE"
rm -f /dev/event /dev/trip

# The store's database, from the schema, written by zvdata.
"$bin/zvdbinit" "$root/zvdb.sqlite"
echo "database_file = $root/zvdb.sqlite" >/var/zv/zvdata.conf
cat >"$root/zv.conf" <<CONF
# demo store
start = $bin/zvdata
start = $bin/zvxlator -p zv
start = $bin/loopevent -c 127.0.0.1
CONF
cat >"$root/rx.conf" <<CONF
orderPad = D1
servePad = D2
orderPad_drivebyThreshold = 0.1
servePad_drivebyThreshold = 0.1
CONF

pids=()
stop_all() {
  trap - INT TERM EXIT
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap 'stop_all; exit 130' INT TERM
trap stop_all EXIT

cd "$root"
"$bin/zvserver" -d -c "$root/zv.conf" 2>"$root/log/zvserver.log" &
pids+=($!)
for _ in $(seq 50); do [ -S /tmp/zvsoc.server ] && break; sleep 0.1; done
[ -S /tmp/zvsoc.server ] || { echo "zvserver did not start; see $root/log/zvserver.log" >&2; exit 1; }

# Everything the hub carries for the lane: COD lists, vehicle reports, loop trips.
"$bin/zv_hubpeer" client unix:/tmp/zvsoc.server -n demo -i 99 -m 0x4C -w 100000 \
  >"$root/log/hub-frames.log" 2>"$root/log/hubpeer.err" &
pids+=($!)

if [ -n "$text" ]; then
  "$bin/zvorx" -t -g -c "$root/rx.conf" >"$text" 2>"$root/log/zvorx.err" &
else
  "$bin/zvorx" -t -g -c "$root/rx.conf" 2>"$root/log/zvorx.err" &
fi
pids+=($!)

python3 "$here/rush.py" --port-file "$ZV_PORTIO_FILE" --cars "$cars" --scale "$scale" \
  --expect "$root/expected-orders" 2>"$root/log/rush.log"
sleep 3
stop_all
