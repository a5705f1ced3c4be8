#!/usr/bin/env python3
"""Prints what the demo lane did: orders and visits, from the store's
database when the data writer filled one, else from the hub's traffic."""
import collections
import glob
import os
import re
import sys

root = sys.argv[1]
log = os.path.join(root, "log")
frames = os.path.join(log, "hub-frames.log")

cod = collections.OrderedDict()
visits = []
if os.path.exists(frames):
    for line in open(frames, errors="replace"):
        m = re.search(r'cod kind=(\d+) order=(\d+) .* qty=(-?\d+) .* price=(-?\d+) .* mnemonic="([^"]*)"', line)
        if m:
            kind, order, qty, price, name = int(m[1]), int(m[2]), int(m[3]), int(m[4]), m[5]
            o = cod.setdefault(order, {"items": {}, "total": None})
            if name:
                o["items"][name] = qty
            continue
        m = re.search(r"orx flags=\d+ (.*)", line)
        if m:
            ev = [tuple(float(x) for x in p.split("=")[1].split("/")) for p in m[1].split()]
            visits.append(ev)

print()
print("== What the lane did ==")
print("orders sent to the lane's displays: %d" % len(cod))
for n, o in cod.items():
    print("  order %d: %s" % (n, ", ".join("%d %s" % (q, i) for i, q in o["items"].items())))
print("visits reported by the timer: %d" % len(visits))
names = ["preview", "order", "pay", "pre-serve", "serve", "greet"]
for k in range(6):
    times = [off - on for on, off in (v[k] for v in visits) if on > 0 and off >= on]
    if times:
        print("  %-10s average %.1f s over %d cars" % (names[k], sum(times) / len(times), len(times)))
screen_dir = os.path.join(root, "screens")
for program, what in (("zvkopa_ng", "order display"), ("zvorx", "timer")):
    screens = sorted(glob.glob(os.path.join(screen_dir, program + "-*.ppm*")))
    if screens:
        print("%s screens: %d written to %s" % (what, len(screens), screen_dir))
        print("  (PPM images, gzip-compressed: zcat %s > screen.ppm)" % os.path.basename(screens[len(screens) // 2]))
    else:
        print("%s screens: none written to %s" % (what, screen_dir))


def head_office():
    """What vormd forwarded, as counted at head office before it stopped."""
    skipped = os.path.join(root, "headoffice-skipped")
    counts = os.path.join(root, "headoffice-counts.txt")
    if os.path.exists(skipped):
        print("  head office: skipped (%s)" % open(skipped).read().strip())
    elif os.path.exists(counts):
        n = dict(line.strip().split("|") for line in open(counts) if "|" in line)
        print("  reached head office: orders: %s, items: %s, visits: %s, impressions: %s" % tuple(
            n.get(k, "?") for k in ("orders", "items", "visits", "impressions")))


db = os.path.join(root, "zvdb.sqlite")
if os.path.exists(db):
    import sqlite3
    c = sqlite3.connect(db)
    print("stored in %s:" % db)
    print("  orders: %d, items: %d, visits: %d, impressions: %d" % tuple(
        c.execute("SELECT count(*) FROM %s" % t).fetchone()[0]
        for t in ("order_tbl", "orderItem_tbl", "visit_tbl", "promoImprsn_tbl")))
    head_office()
    menu = c.execute("SELECT count(*) FROM menuEntry_tbl").fetchone()[0]
    if menu:
        print("  head office's menu at the store: %d entries, %d POS codes bound, %d pictures, promotions: %s" % (
            menu, c.execute("SELECT count(*) FROM pos_menuEntry_binder_tbl").fetchone()[0],
            c.execute("SELECT count(*) FROM graphic_tbl").fetchone()[0],
            ", ".join(t or "(untitled)" for (t,) in c.execute("SELECT title FROM promotion_tbl ORDER BY id"))))
    for no, total, tendered, items in c.execute(
            "SELECT o.order_no, o.order_total, o.amt_tendered, group_concat(i.quantity || ' ' || p.code, ', ') "
            "FROM order_tbl o LEFT JOIN orderItem_tbl i ON i.order_id = o.id "
            "LEFT JOIN posCode_tbl p ON p.id = i.posCode_id GROUP BY o.id ORDER BY o.id"):
        print("  order %s: total %.2f, tendered %.2f: %s" % (no, (total or 0) / 100, (tendered or 0) / 100, items))
    for etype, n, avg in c.execute(
            "SELECT eventType_id, count(*), avg(duration_dsec) FROM event_tbl GROUP BY eventType_id"):
        print("  event type %s: %d events, average %.1f s" % (etype, n, (avg or 0) / 10))
print("logs: %s (syslog.log: what the programs logged)" % log)
