#!/usr/bin/env bash
# lane.sh ROOT BIN [--quick] [--text FILE] [--replay CAPTURE | --record CAPTURE]
# Runs the demo store inside a private namespace (started by tests/support/nsrun):
# writes ROOT's configuration, starts a syslog receiver on the namespace's
# /dev/log, zvserver with its children (the order display among them), the
# timer with its graphical and text displays and a hub listener, plays the lunch rush and
# stops them all. --replay plays the rush from a zvethdump capture instead of
# the script (POS data and detector events as they were recorded);
# --record captures the scripted rush with zvethdump into CAPTURE. With
# PostgreSQL installed it also starts a head office (headoffice.sh) holding
# the store's menu and a promotion, lets vormd load them into the store's
# database, and runs vormd with the lane, forwarding the store's data to head
# office and keeping the menu in step.
# Everything it writes lies under ROOT or the namespace's private /tmp,
# /var/zv and /dev (and /etc/issue, mounted over in the namespace only).
set -euo pipefail
root=$1 bin=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
. "$here/headoffice.sh"
scale=1.0 cars=10 text= replay= record=
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) scale=0.3 cars=6; shift ;;
    --text) text=$2; shift 2 ;;
    --replay) replay=$(realpath "$2"); shift 2 ;;
    --record) record=$(realpath -m "$2"); shift 2 ;;
    *) echo "lane.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$root/log" "$root/screens" "$root/fonts"
export ZVROOT=$root
export ZV_PORTIO_FILE=$root/parport
# The order display and the timer write every screen they show here, compressed.
export ZV_SCREEN_DUMP=$root/screens ZV_SCREEN_DUMP_GZIP=1
printf '\377\0\0' >"$ZV_PORTIO_FILE"
rm -f /dev/event /dev/trip

pids=()
sink=
# Runs "$@" until it succeeds, for at most SECS seconds: 1 if it never did.
# The ceilings are generous; a loaded machine takes long to start programs.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
stop_all() {
  trap - INT TERM EXIT
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ho_dump
  ho_stop
  # Last, so it keeps what the programs log on their way out.
  if [ -n "$sink" ]; then kill -TERM "$sink" 2>/dev/null || true; wait "$sink" 2>/dev/null || true; fi
}
trap 'stop_all; exit 130' INT TERM
trap stop_all EXIT

# What the programs send to syslog, one line each; a Ctrl-C is for the lane,
# not for the receiver, which stops last.
(trap '' INT; exec python3 "$here/logsink.py" /dev/log "$root/log/syslog.log") &
sink=$!
wait_until 120 test -S /dev/log || { echo "the syslog receiver did not start" >&2; exit 1; }

# The store's database, from the schema, written by zvdata.
"$bin/zvdbinit" "$root/zvdb.sqlite"
echo "database_file = $root/zvdb.sqlite" >/var/zv/zvdata.conf
# The order display's menu, pictures and font (DejaVu standing in for the
# store's own face).
python3 "$here/pictures.py" /var/zv/items "$root/images"
ln -sf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$root/fonts/charterb.ttf"
# The head office that vormd forwards the store's data to, when PostgreSQL is installed.
ho_start "$root" "$repo"
ho_first_sync "$bin"
vormd=
[ -z "$ho_dir" ] || vormd="start = $bin/vormd"
cat >"$root/zv.conf" <<CONF
# demo store
start = $bin/zvdata
start = $bin/zvxlator -p zv
start = $bin/loopevent -c 127.0.0.1
start = $bin/zvkopa_ng --dfb:system=dummy --dfb:mode=1024x768
$vormd
# the order display
database_file = $root/zvdb.sqlite
display_mode = landscape
orderPad = D1
vehicle_detect = yes
screen_saver_text = "Welcome to the demo drive-thru"
CONF
# It is lunch time all day at the demo store.
for day in week fri sat sun; do
  printf 'tod_%s_%s = %s\n' "$day" break 00:00 "$day" lunch 00:01 "$day" dinner 23:58 "$day" closed 23:59
done >>"$root/zv.conf"
# The timer: the clockwise lane preset, open all week.
cp "$here/rx.conf" "$root/rx.conf"

cd "$root"
"$bin/zvserver" -d -c "$root/zv.conf" >"$root/log/zvserver.out" 2>"$root/log/zvserver.log" &
pids+=($!)
wait_until 120 test -S /tmp/zvsoc.server || { echo "zvserver did not start; see $root/log/zvserver.log" >&2; exit 1; }

# Everything the hub carries for the lane: COD lists, vehicle reports, loop trips.
"$bin/zv_hubpeer" client unix:/tmp/zvsoc.server -n demo -i 99 -m 0x4C -w 100000 \
  >"$root/log/hub-frames.log" 2>"$root/log/hubpeer.err" &
pids+=($!)

# The timer's screen goes to the dumps (no framebuffer here), its text
# display to the terminal or the text file.
if [ -n "$text" ]; then
  "$bin/zvorx" -t -c "$root/rx.conf" >"$text" 2>"$root/log/zvorx.err" &
else
  "$bin/zvorx" -t -c "$root/rx.conf" 2>"$root/log/zvorx.err" &
fi
pids+=($!)

# The rush starts once every program the hub started has registered (the order
# display brings up DirectFB first, which can take seconds on a busy machine):
# a car that arrives before then would miss its screen.
for prog in zvdata zv KVL_EVENT_SYSTEM zvkopa_ng zvorx; do
  wait_until 120 grep -q "client \"$prog\" has registered" "$root/log/zvserver.log" ||
    echo "warning: $prog has not registered with the hub after 120 s" >&2
done

rush=(python3 "$here/rush.py" --port-file "$ZV_PORTIO_FILE" --cars "$cars" --scale "$scale"
  --expect "$root/expected-orders")
if [ -n "$replay" ]; then
  # The orders the capture holds are those of the script.
  "${rush[@]}" --expect-only
  echo "rush replayed from $replay" >"$root/log/rush.log"
  "$bin/zvethdump" "$replay" >"$root/log/replay.out" 2>>"$root/log/rush.log" &
  pids+=($!)
  if wait "${pids[-1]}"; then echo "replay finished" >>"$root/log/rush.log"; fi
else
  if [ -n "$record" ]; then
    "$bin/zvethdump" -q -o "$record" >"$root/log/record.out" 2>"$root/log/record.err" &
    pids+=($!)
    ethdump_registered() { [ "$(grep -c 'client "zvethdump" has registered' "$root/log/zvserver.log")" -ge 2 ]; }
    wait_until 120 ethdump_registered || echo "warning: zvethdump has not registered with the hub after 120 s" >&2
  fi
  "${rush[@]}" 2>"$root/log/rush.log"
fi
# The lane is done once the store holds every car's order and visit.
lane_stored() {
  python3 - "$root/zvdb.sqlite" "$cars" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
sys.exit(0 if all(c.execute("SELECT count(*) FROM %s" % t).fetchone()[0] >= int(sys.argv[2])
                  for t in ("order_tbl", "visit_tbl")) else 1)
PY
}
wait_until 120 lane_stored || echo "warning: the store does not hold every car's order and visit after 120 s" >&2
ho_wait_caught_up
stop_all
