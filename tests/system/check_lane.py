#!/usr/bin/env python3
"""Checks a finished demo lane run (ROOT as written by scripts/demo/lane.sh)."""
import gzip
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "demo"))
from menu import BACKGROUNDS, HEAD_OFFICE_DISC, MENU, PROMOTION  # noqa: E402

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
replayed = "rush replayed from" in rush
if replayed:
    check("replay finished" in rush, "the replay of the rush did not finish:\n" + rush)
else:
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
# as the rush drove them. The rush logs when it really put each car on a pad
# and took it off (a loaded machine runs it late); loopevent samples the pads
# every 100 ms and its TRIPs cross the hub to zvorx, which stamps them as it
# reads them: each stamp lies a little after the rush's time, and each
# station's time is close to how long the car really stood there.
EARLY, LATE, DURATION = 0.25, 1.5, 1.0  # seconds
driven = {}  # car -> {(pad, "onto" or "off"): wall-clock time}
for m in re.finditer(r"rush: car (\d+) (onto|off) (order|serve) pad at ([\d.]+)", rush):
    driven.setdefault(int(m[1]), {})[(m[3], m[2])] = float(m[4])
visits = []
for m in re.finditer(r"orx flags=\d+ (.*)", frames):
    visits.append([tuple(float(x) for x in p.split("=")[1].split("/")) for p in m[1].split()])
check(len(visits) == len(expected), "%d vehicle reports for %d cars" % (len(visits), len(expected)))
for i, v in enumerate(visits):
    timed = [k for k, (on, off) in enumerate(v) if on > 0 and off >= on]
    check(timed == [1, 4], "visit %d: stations timed %s, want order and serve" % (i + 1, timed))
    if replayed:
        continue  # timed against the capture below
    car = driven.get(i + 1, {})
    check(len(car) == 4, "car %d: the rush logged %s, want its four pad changes" % (i + 1, sorted(car)))
    if timed != [1, 4] or len(car) != 4:
        continue
    for pad, k in (("order", 1), ("serve", 4)):
        on, off = v[k]
        for edge, stamp in (("onto", on), ("off", off)):
            lag = stamp - car[(pad, edge)]
            check(-EARLY <= lag <= LATE, "visit %d: car %s %s pad stamped %+.2f s from when the rush drove it"
                  % (i + 1, edge, pad, lag))
        stood = car[(pad, "off")] - car[(pad, "onto")]
        check(abs((off - on) - stood) <= DURATION, "visit %d: %s %.2f s, the car stood %.2f s on its pad"
              % (i + 1, pad, off - on, stood))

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

# A replayed rush: each stored visit timed its order and serve stations as
# long as the capture holds the car on the order pad (loop 1) and the serve
# pad (loop 2), as zvethdump printed them while playing.
if replayed:
    pads = {1: [], 2: []}
    on = {}
    for m in re.finditer(r"^(\d+\.\d+) Event: Loop#([12]) (ON|OFF)$", read("replay.out"), re.M):
        t, loop = float(m[1]), int(m[2])
        if m[3] == "ON":
            on[loop] = t
        elif loop in on:
            pads[loop].append(t - on.pop(loop))
    stored = c.execute("SELECT e.eventType_id, e.duration_dsec FROM event_tbl e JOIN visit_tbl v ON v.id = e.visit_id "
                       "ORDER BY v.id, e.eventType_id").fetchall()
    for station, loop in ((2, 1), (5, 2)):  # eventType_tbl: 2 Order, 5 Serve
        got = [d / 10 for t, d in stored if t == station]
        want = pads[loop]
        check(len(got) == len(want) and all(abs(g - w) <= 0.3 for g, w in zip(got, want)),
              "station %d timed %s s, the capture holds %s s" % (station, got, [round(w, 1) for w in want]))

# With PostgreSQL installed, vormd forwarded every stored order and visit to
# head office exactly once: the same totals and items, the same events.
pg_bin = os.environ.get("ZV_PG_BINDIR") or "/usr/lib/postgresql/15/bin"
with_head_office = os.access(os.path.join(pg_bin, "pg_ctl"), os.X_OK)
if with_head_office:
    def rows(name):
        path = os.path.join(root, "headoffice-%s.txt" % name)
        check(os.path.exists(path), "head office's %s were not written (%s)" % (name, path))
        return sorted(tuple(line.rstrip("\n").split("|")) for line in open(path) if line.strip()) \
            if os.path.exists(path) else []

    ho_orders = sorted((no, total, ",".join(sorted(items.split(",")))) for no, total, items in rows("orders"))
    local_orders = sorted(
        (str(no), str(total), ",".join(sorted("%s:%d" % (code, q) for code, q in c.execute(
            "SELECT p.code, i.quantity FROM orderItem_tbl i JOIN posCode_tbl p ON p.id = i.posCode_id "
            "WHERE i.order_id = ?", (oid,)))))
        for oid, no, total in c.execute("SELECT id, order_no, order_total FROM order_tbl").fetchall())
    check(len(local_orders) == len(expected) and ho_orders == local_orders,
          "orders at head office (order_no, total, items):\n  %s\nstored at the store:\n  %s" % (ho_orders, local_orders))
    ho_visits = rows("visits")
    local_visits = sorted(
        (begin, str(duration), str(n)) for begin, duration, n in c.execute(
            "SELECT v.begin_time, v.duration_dsec, count(e.visit_id) FROM visit_tbl v "
            "LEFT JOIN event_tbl e ON e.visit_id = v.id GROUP BY v.id"))
    check(len(local_visits) == len(expected) and ho_visits == local_visits,
          "visits at head office (begin, duration, events):\n  %s\nstored at the store:\n  %s" % (ho_visits, local_visits))
    # Head office's promotion was seen: its impressions were stored and reached head office.
    ho_counts = dict(rows("counts"))
    local_imprsn = c.execute("SELECT count(*) FROM promoImprsn_tbl WHERE binder_id = 1").fetchone()[0]
    check(local_imprsn > 0 and ho_counts.get("impressions") == str(local_imprsn),
          "impressions of head office's promotion: %d stored, %s at head office" % (
              local_imprsn, ho_counts.get("impressions")))
    # Head office acknowledges a row only once it is durable.
    settings = dict(rows("settings"))
    check(settings.get("synchronous_commit") == "on",
          "head office's synchronous_commit is %s, not on" % settings.get("synchronous_commit"))
    # The store holds head office's menu, promotion and pictures.
    held = [c.execute("SELECT count(*) FROM %s" % t).fetchone()[0]
            for t in ("menuEntry_tbl", "pos_menuEntry_binder_tbl", "promotion_tbl", "promotion_pop_binder_tbl")]
    check(held == [len(MENU), len(MENU), 1, 1], "head office's menu at the store (entries, codes, promotions, "
                                                 "pictures of promotions): %s" % held)
    pictures = sorted(os.listdir(os.path.join(root, "images", "vorm")))
    check(pictures == sorted("%d.jpg" % n for n in range(1, len(MENU) + 3)), "head office's pictures: %s" % pictures)

# The text display ran and showed the lane.
check(os.path.getsize(os.path.join(log, "zvorx.out")) > 0, "the timer's text display printed nothing")

# The order display drew every order: an order screen (the demo's order
# background) with the lines in the receipt and, in the picture window, the
# picture of the order's last item.


def load_screen(path):
    with gzip.open(path) if path.endswith(".gz") else open(path, "rb") as f:
        data = f.read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    w, h = map(int, size.split())
    return w, h, pixels


def count(screen, x, y, w, h, colour, tol=24):
    """Pixels of the rectangle within tol of colour in every channel."""
    sw, _, pixels = screen
    n = 0
    for j in range(y, y + h):
        row = pixels[(j * sw + x) * 3:(j * sw + x + w) * 3]
        n += sum(1 for i in range(0, len(row), 3)
                 if all(abs(row[i + c] - colour[c]) <= tol for c in range(3)))
    return n


screen_dir = os.path.join(root, "screens")
screens = [load_screen(os.path.join(screen_dir, f)) for f in sorted(os.listdir(screen_dir))
           if f.startswith("zvkopa_ng-")]
check(screens, "the order display wrote no screens to %s" % screen_dir)
order_bg = BACKGROUNDS["order_landscape.jpg"]
orders_drawn = [s for s in screens if s[0] == 1024 and s[1] == 768 and count(s, 300, 450, 300, 100, order_bg) > 28000
                and count(s, 40, 30, 300, 24, (0, 0, 0), 60) > 100]
colours = {code: colour for code, _, _, _, colour in MENU}


def shows_picture(s, code):
    """The item's picture in the picture window; with head office, its picture (a white disc)."""
    return count(s, 812, 626, 30, 30, colours[code]) > 800 and \
        (not with_head_office or count(s, 903, 682, 20, 20, HEAD_OFFICE_DISC) > 300)


for number, _total, items in expected:
    last = [n for q, n, _ in items if q > 0][-1]
    check(any(shows_picture(s, last) for s in orders_drawn),
          "order %d: no order screen shows its lines with the picture of %s" % (number, last))
if with_head_office:
    _, field, disc = PROMOTION
    check(any(count(s, 40, 40, 40, 40, field) > 1500 and count(s, 492, 364, 40, 40, disc) > 1500 for s in screens),
          "no screen of the order display shows head office's promotion")

# The timer drew the lane on its screen (the clockwise preset): some screen
# shows a car in its time's colour on the order point (51, 641).
timer_files = sorted(f for f in os.listdir(screen_dir) if f.startswith("zvorx-"))
check(timer_files, "the timer wrote no screens to %s" % screen_dir)


def car_at_order(name):
    s = load_screen(os.path.join(screen_dir, name))
    return s[0] == 1280 and any(count(s, 21, 611, 60, 60, c, 0) > 1500 for c in ((0, 255, 0), (255, 255, 0), (255, 0, 0)))


check(any(car_at_order(f) for f in timer_files), "no timer screen shows a car on the order point")

# No program died or was restarted; each was started once.
hub = read("zvserver.log")
starts = re.findall(r"starting process (\S+) id", hub)
check(sorted(starts) == sorted(set(starts)) and len(starts) == 4 + with_head_office, "hub starts: %s" % starts)
died = [l for l in hub.splitlines() if "died with status" in l]
check(not died, "hub children died:\n  " + "\n  ".join(died))

# Nothing went wrong in the logs: the hub's and the timer's standard error
# and what the hub's children sent to syslog (every message of these
# programs is at the error level, so the words tell a fault from a notice).
FAULT = re.compile(r"error|fail|fatal|cannot|can't|could not|unable|invalid|refused|denied|died|lost|"
                   r"unexpected|overflow|corrupt|abort|dropp|skipp|timed? ?out|not (found|valid|supported)",
                   re.IGNORECASE)
# Provoked on purpose: the lane has no detector devices, so loopevent falls
# back to its parallel-port stand-in.
PROVOKED = re.compile(r"^err loopevent: .*could not open /dev/(event|trip): No such file or directory$")
syslog = read("syslog.log")
for program in ("zvdata", "zvxlator", "loopevent", "zvkopa_ng"):
    check(re.search(r"^\w+ %s\b" % program, syslog, re.M), "no syslog line from %s was captured" % program)
for name in ("syslog.log", "zvserver.log", "zvorx.err", "hubpeer.err"):
    bad = [l for l in read(name).splitlines() if FAULT.search(l) and not PROVOKED.match(l)]
    check(not bad, "%s logged errors:\n  %s" % (name, "\n  ".join(bad)))

if failures:
    print("system lane check failed:", *failures, sep="\n- ")
    sys.exit(1)
print("system lane: %d orders, %d visits and %d screens checked%s" % (
    len(expected), len(visits), len(screens), ", and at head office" if with_head_office else ""))
