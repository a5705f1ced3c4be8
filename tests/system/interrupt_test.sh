#!/usr/bin/env bash
# interrupt_test.sh REPO BIN: a Ctrl-C in the middle of the demo's rush (SIGINT
# to the demo's whole process group, as a terminal sends it) stops every
# process the demo started, keeps what was stored before it, and the demo
# still prints its report.
set -euo pipefail
repo=$1 bin=$2
out=$(mktemp /tmp/zvinterrupt.XXXXXX)
fail() {
  echo "interrupt test: $*" >&2
  echo "--- demo output" >&2
  tail -30 "$out" >&2
  echo "demo files kept in ${root:-(none)}" >&2
  exit 1
}

# With job control the demo gets its own process group, like a shell's
# foreground job, and SIGINT is not ignored in it as in a plain background job.
set -m
bash "$repo/scripts/demo.sh" --quick --bin "$bin" >"$out" 2>&1 </dev/null &
demo=$!
set +m
pgid=$(ps -o pgid= -p "$demo" | tr -d ' ')
[ "$pgid" = "$demo" ] || fail "the demo is not its own process group ($pgid)"

# The ceilings below are generous: on a loaded machine the demo can take
# minutes to bring its head office and programs up, and to stop them.
root=
end=$((SECONDS + 60))
until root=$(sed -n 's/^Demo store in //p' "$out"); [ -n "$root" ] || [ "$SECONDS" -ge "$end" ]; do
  sleep 0.1
done
[ -n "$root" ] || fail "the demo did not say where its store is"

# Every process of the demo carries the store's root in its environment.
started() {
  grep -lzx "ZVROOT=$root" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}

# Interrupt once the third car is ordering: every program is up by then,
# and the first car's order was finished seconds before.
end=$((SECONDS + 420))
while [ "$SECONDS" -lt "$end" ]; do
  grep -q "car 3 onto order pad" "$root/log/rush.log" 2>/dev/null && break
  kill -0 "$demo" 2>/dev/null || fail "the demo ended before the interrupt"
  sleep 0.1
done
grep -q "car 3 onto order pad" "$root/log/rush.log" || fail "the rush did not reach the third car"
running=$(started | wc -l)
[ "$running" -ge 8 ] || fail "only $running demo processes before the interrupt"
kill -INT -- "-$pgid"

end=$((SECONDS + 120))
while [ "$SECONDS" -lt "$end" ]; do
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$demo" 2>/dev/null; then
  kill -KILL -- "-$pgid" 2>/dev/null || true
  fail "the demo did not end within 120 s of the interrupt"
fi
status=0
wait "$demo" || status=$?
[ "$status" = 130 ] || fail "the demo ended with status $status, want 130"
left=$(started)
if [ -n "$left" ]; then
  ps -o pid,pgid,args -p "$(echo $left | tr ' ' ,)" >&2 || true
  for p in $left; do kill -KILL "$p" 2>/dev/null || true; done
  fail "processes left running after the interrupt: $left"
fi
# The head office's server rewrites its environment for its process titles,
# so it is looked for by its data directory instead.
if [ -d "$root/headoffice" ]; then
  [ ! -e "$root/headoffice/data/postmaster.pid" ] || fail "the head office's server was not stopped"
  server=$(pgrep -f -- "$root/headoffice" || true)
  [ -z "$server" ] || fail "the head office's server is still running: $server"
fi
# The first order as the rush sent it ("number|total|item;item...") is stored whole.
stored=$(python3 - "$root" <<'PY'
import os, sqlite3, sys
number, total, items = open(os.path.join(sys.argv[1], "expected-orders")).readline().rstrip("\n").split("|")
c = sqlite3.connect(os.path.join(sys.argv[1], "zvdb.sqlite"))
check = c.execute("PRAGMA integrity_check").fetchone()[0]
found = c.execute("SELECT count(*) FROM order_tbl o JOIN orderItem_tbl i ON i.order_id = o.id "
                  "WHERE o.order_no = ? AND o.order_total = ?", (int(number), round(float(total) * 100))).fetchone()[0]
want = len(items.split(";"))
print("ok" if check == "ok" and found == want else
      "integrity %s; order %s stored with %d of its %d items" % (check, number, found, want))
PY
)
[ "$stored" = ok ] || fail "after the interrupt: $stored"
grep -q "== What the lane did ==" "$out" || fail "no report after the interrupt"
grep -q "order display screens: [1-9]" "$out" || fail "the report names no order display screens"
rm -rf "$root" "$out"
echo "interrupt test: the demo stopped $running processes on Ctrl-C"
