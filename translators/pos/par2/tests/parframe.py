#!/usr/bin/env python3
# Prints a par-card frame as session hex: FF 2A, five filler bytes, the
# given content (from the kind byte on), the CRC-16/MCRF4XX of bytes 2 ..
# before the CRC (low byte first), ED FF.
#   parframe.py c0 01 dc 01 c7 00 05 c6 10 c3 00 12 01
#   parframe.py --bad ...      (the CRC's low byte flipped)
import sys


def crc(data):
    c = 0xFFFF
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1
    return c


args = sys.argv[1:]
bad = args[:1] == ["--bad"]
if bad:
    args = args[1:]
content = bytes(int(a, 16) for a in args)
for fill in range(256):
    body = bytes([0, 0, 0, 0, fill]) + content
    c = crc(body)
    if bad:
        c ^= 0x00FF
    frame = b"\xff\x2a" + body + bytes([c & 0xFF, c >> 8]) + b"\xed\xff"
    if frame.find(b"\xed\xff") == len(frame) - 2:
        break
print(" ".join("%02x" % b for b in frame))
