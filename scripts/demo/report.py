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
screens = sorted(glob.glob(os.path.join(root, "screens", "*")))
print("order display screens: %s" % (("%d files in %s" % (len(screens), os.path.join(root, "screens")))
                                      if screens else "none (the order display is not part of this build yet)"))
print("logs: %s" % log)
