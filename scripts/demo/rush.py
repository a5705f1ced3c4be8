#!/usr/bin/env python3
"""A scripted lunch rush: cars through the lane and their orders at the POS.

Each car pulls onto the order pad (loop 1), orders (native line protocol to
the hub's raw POS port), drives to the serve pad (loop 2), pays and leaves.
Detector changes are written to loopevent's port stand-in file: byte 0 is the
active-low detector state (bit k cleared = loop k+1 occupied).
"""
import argparse
import heapq
import os
import socket
import sys
import time

from menu import MENU, MODS

STX, ETX = b"\x02", b"\x03"


def orders(count):
    """The orders of the rush: the same every run, so tests can check them."""
    out = []
    for i in range(count):
        number = 101 + i
        items = []
        for k in range(1 + i % 3):
            name, _, price, _, _ = MENU[(i * 3 + k) % len(MENU)]
            qty = 1 + (i + k) % 2
            mod = MODS[(i + k) % len(MODS)] if k == 0 else ""
            items.append((qty, name, price, mod))
        sub = round(sum(q * p for q, _, p, _ in items), 2)
        tax = round(sub * 0.08, 2)
        out.append({"number": number, "items": items, "subtotal": sub, "tax": tax,
                    "total": round(sub + tax, 2)})
    return out


def records(*lines):
    return STX + "\n".join(lines).encode() + ETX


def order_bytes(o):
    lines = ["OU:%d:%.2f:%.2f" % (o["number"], o["tax"], o["total"])]
    for qty, name, price, mod in o["items"]:
        lines.append("OI:%d:%s:%.2f" % (qty, name, price))
        if mod:
            lines.append("IM::%s" % mod)
    return records(*lines)


class Lane:
    def __init__(self, port_file):
        self.fd = os.open(port_file, os.O_RDWR | os.O_CREAT, 0o600)
        self.state = 0xFF
        os.pwrite(self.fd, bytes([self.state, 0, 0]), 0)

    def set(self, loop, on):
        bit = 1 << (loop - 1)
        self.state = (self.state & ~bit) if on else (self.state | bit)
        os.pwrite(self.fd, bytes([self.state & 0xFF]), 0)


def connect(port, wait):
    end = time.monotonic() + wait
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.2)


def hang_up(sock):
    """Ends the POS link the way a register does: no more bytes, then read
    until the hub closes its side. The hub's broadcasts (a day-part change at
    midnight, sleep) reach the POS port too; closing with them unread would
    reset the link and the hub would log a read error."""
    sock.shutdown(socket.SHUT_WR)
    sock.settimeout(5)
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass
    sock.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cars", type=int, default=10)
    ap.add_argument("--scale", type=float, default=1.0,
                    help="time scale: 1.0 is about 100 s for 10 cars")
    ap.add_argument("--pos-port", type=int, default=9162)
    ap.add_argument("--expect", help="write the expected orders here (one line each)")
    ap.add_argument("--expect-only", action="store_true",
                    help="only write the expected orders (the rush is played from a capture)")
    a = ap.parse_args()

    rush = orders(a.cars)
    if a.expect:
        with open(a.expect, "w") as f:
            for o in rush:
                # A modifier is an item of quantity 0 wherever the lane lists it.
                items = ";".join("%d,%s,%.2f" % (q, n, p) + (";0,%s,0.00" % m if m else "")
                                 for q, n, p, m in o["items"])
                f.write("%d|%.2f|%s\n" % (o["number"], o["total"], items))
    if a.expect_only:
        return

    lane = Lane(a.port_file)
    pos = connect(a.pos_port, 15)
    s = a.scale
    # Per car (seconds from its arrival): order pad 0..8, orders at 1/3/6,
    # serve pad 11..17, pays at 13. Cars arrive every 9 s, so the next car
    # orders while the one before is at the window.
    events = []
    for i, o in enumerate(rush):
        t0 = 2 + i * 9
        plan = [(0, "loop", (1, True)), (1, "pos", records("OS:%d" % o["number"])),
                (3, "pos", order_bytes(o)), (6, "pos", records("OE:%d" % o["number"])),
                (8, "loop", (1, False)), (11, "loop", (2, True)),
                (13, "pos", records("AT:%d:%.2f" % (o["number"], o["total"]))),
                (17, "loop", (2, False))]
        for k, (dt, kind, what) in enumerate(plan):
            heapq.heappush(events, ((t0 + dt) * s, i, k, kind, what))
    start = time.monotonic()
    while events:
        at, car, _, kind, what = heapq.heappop(events)
        delay = start + at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        if kind == "loop":
            loop, on = what
            lane.set(loop, on)
            # When it really happened (a busy machine may run late): the
            # lane's station times are checked against these.
            print("rush: car %d %s %s pad at %.6f" % (car + 1, "onto" if on else "off",
                                                      "order" if loop == 1 else "serve", time.time()),
                  file=sys.stderr)
        else:
            pos.sendall(what)
    time.sleep(1)
    hang_up(pos)
    print("rush: %d cars served" % len(rush), file=sys.stderr)


if __name__ == "__main__":
    main()
