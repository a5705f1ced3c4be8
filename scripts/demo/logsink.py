#!/usr/bin/env python3
"""logsink.py SOCKET FILE: a minimal syslog receiver for the demo lane.

The programs log through syslog(3); in the lane's private namespace there is
no syslog daemon, so this one binds SOCKET (normally /dev/log) and writes
each message to FILE as one line: "<severity> <message as sent>", severity
being the syslog level name (err, warning, info, ...). Control characters are
escaped so one message stays one line. It stops on SIGTERM after writing
what is still queued on the socket.
"""
import os
import re
import signal
import socket
import sys

LEVELS = ["emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"]
# "<PRI>Mmm dd hh:mm:ss " as glibc sends it; the time stamp is dropped.
HEADER = re.compile(rb"^<(\d{1,3})>(?:[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d )?")


def line_of(datagram):
    m = HEADER.match(datagram)
    level = LEVELS[int(m[1]) & 7] if m else "unknown"
    text = datagram[m.end():] if m else datagram
    text = text.rstrip(b"\n\0").decode("utf-8", "backslashreplace")
    text = "".join(c if c.isprintable() else "\\x%02x" % ord(c) for c in text)
    return "%s %s\n" % (level, text)


def main():
    if len(sys.argv) != 3:
        print("usage: logsink.py SOCKET FILE", file=sys.stderr)
        return 2
    path, out_path = sys.argv[1], sys.argv[2]
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    os.chmod(path, 0o666)
    sock.settimeout(0.2)
    with open(out_path, "a", buffering=1) as out:
        while not stopping:
            try:
                out.write(line_of(sock.recv(65536)))
            except (socket.timeout, InterruptedError):
                pass
        # Whatever the programs logged on their way out.
        sock.setblocking(False)
        while True:
            try:
                out.write(line_of(sock.recv(65536)))
            except (BlockingIOError, InterruptedError):
                break
    sock.close()
    os.unlink(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
