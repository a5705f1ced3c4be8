// Removes hub broadcast frames from a raw POS byte stream.
//
// A client registered for raw POS data also receives the hub's broadcasts
// (day part, SLEEP, WAKEUP) framed on the same connection. HUBSTRIP takes
// out every complete broadcast frame ("{", type 4, 13 or 14, len 0, "}~")
// before a POS parser sees the bytes. It works across reads: the tail of a
// read that could still become a broadcast frame is held back until the next
// read decides it. Every other byte comes out once, in its original order.
#pragma once

#include <cstddef>

constexpr int HUBSTRIP_FRAME = 39;                    // a broadcast frame
constexpr int HUBSTRIP_HOLD_MAX = HUBSTRIP_FRAME - 1; // bytes held at most

struct HUBSTRIP {
    unsigned char held[HUBSTRIP_HOLD_MAX];
    int held_len;
    int frames_removed;
};

void HUBSTRIP_init(HUBSTRIP *s);
// Feeds n bytes; writes the POS bytes to out, which must hold
// n + HUBSTRIP_HOLD_MAX bytes. Returns the number of bytes written.
int HUBSTRIP_feed(HUBSTRIP *s, const void *in, int n, void *out);
// Hands back the held bytes (at the end of the stream, or when the caller has
// waited long enough for the rest of a frame); out holds HUBSTRIP_HOLD_MAX.
int HUBSTRIP_flush(HUBSTRIP *s, void *out);
