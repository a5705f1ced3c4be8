#!/usr/bin/env python3
"""Checks a finished demo lane run (ROOT as written by scripts/demo/lane.sh)."""
import os
import re
import sys

root = sys.argv[1]
log = os.path.join(root, "log")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def read(name):
    with open(os.path.join(log, name), errors="replace") as f:
        return f.read()


expected = []
for line in open(os.path.join(root, "expected-orders")):
    number, total, items = line.rstrip("\n").split("|")
    expected.append((int(number), float(total),
                     [(int(q), n, float(p)) for q, n, p in (i.split(",") for i in items.split(";"))]))

rush = read("rush.log")
check("%d cars served" % len(expected) in rush, "the rush did not finish:\n" + rush)

# Every order reached the lane's displays as COD lists with all its items.
frames = read("hub-frames.log")
cod_items = {}
for m in re.finditer(r'cod kind=\d+ order=(\d+) .* qty=(-?\d+) .* mnemonic="([^"]*)"', frames):
    cod_items.setdefault(int(m[1]), {})[m[3]] = int(m[2])
for number, _total, items in expected:
    seen = cod_items.get(number)
    check(seen is not None, "order %d never reached the hub as a COD list" % number)
    for qty, name, _price in items:
        check(seen is not None and seen.get(name) == qty,
              "order %d: item %d %s missing from its COD list (saw %s)" % (number, qty, name, seen))

# Every car became one visit with the order (1) and serve (4) stations timed
# as the rush drove them: order pad 8 units, serve pad 6 (scaled alike).
visits = []
for m in re.finditer(r"orx flags=\d+ (.*)", frames):
    visits.append([tuple(float(x) for x in p.split("=")[1].split("/")) for p in m[1].split()])
check(len(visits) == len(expected), "%d vehicle reports for %d cars" % (len(visits), len(expected)))
for i, v in enumerate(visits):
    timed = [k for k, (on, off) in enumerate(v) if on > 0 and off >= on]
    check(timed == [1, 4], "visit %d: stations timed %s, want order and serve" % (i + 1, timed))
    if timed == [1, 4]:
        order, serve = v[1][1] - v[1][0], v[4][1] - v[4][0]
        check(0.5 < serve / order < 1.0, "visit %d: order %.2f s, serve %.2f s" % (i + 1, order, serve))

# Every order is stored with its items and total, every car as one visit.
import sqlite3
c = sqlite3.connect(os.path.join(root, "zvdb.sqlite"))
for number, total, items in expected:
    rows = c.execute("SELECT id, order_total FROM order_tbl WHERE order_no = ?", (number,)).fetchall()
    check(len(rows) == 1 and rows[0][1] == round(total * 100), "order %d stored as %s, total %.2f" % (number, rows, total))
    if len(rows) == 1:
        got = sorted(c.execute("SELECT p.code, i.quantity FROM orderItem_tbl i JOIN posCode_tbl p "
                               "ON p.id = i.posCode_id WHERE i.order_id = ?", (rows[0][0],)).fetchall())
        want = sorted((n, q) for q, n, _ in items)
        check(got == want, "order %d stored items %s, want %s" % (number, got, want))
nvisits = c.execute("SELECT count(*) FROM visit_tbl").fetchone()[0]
check(nvisits == len(expected), "%d visits stored for %d cars" % (nvisits, len(expected)))
per_visit = c.execute("SELECT count(*) FROM event_tbl GROUP BY visit_id").fetchall()
check(all(n == 2 for (n,) in per_visit), "events per stored visit: %s (want order and serve)" % per_visit)

# The text display ran and showed the lane.
check(os.path.getsize(os.path.join(log, "zvorx.out")) > 0, "the timer's text display printed nothing")

# No program died or was restarted; each was started once.
hub = read("zvserver.log")
starts = re.findall(r"starting process (\S+) id", hub)
check(sorted(starts) == sorted(set(starts)) and len(starts) == 3, "hub starts: %s" % starts)
died = [l for l in hub.splitlines() if "died with status" in l]
check(not died, "hub children died:\n  " + "\n  ".join(died))
for name in ("zvserver.log", "zvorx.err", "hubpeer.err"):
    bad = [l for l in read(name).splitlines() if re.search(r"\b(ERROR|FATAL|error executing|Cannot execute)", l)]
    check(not bad, "%s logged errors:\n  %s" % (name, "\n  ".join(bad)))

if failures:
    print("system lane check failed:", *failures, sep="\n- ")
    sys.exit(1)
print("system lane: %d orders and %d visits checked" % (len(expected), len(visits)))
