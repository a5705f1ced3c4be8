// Broadcast-frame removal from raw POS data.
#include "runtime/hubstrip.h"

#include "runtime/zvwire.h"

#include <cstring>

static_assert(HUBSTRIP_FRAME == int(ZV_FRAME_OVERHEAD));

namespace {
enum Match { NO, PARTIAL, WHOLE };

// Whether byte i of a frame may be b in a broadcast frame.
bool fits(int i, unsigned char b)
{
    if (i == 0)
        return b == '{';
    if (i == 1)
        return b == ZV_MSG_TOD || b == ZV_MSG_SLEEP || b == ZV_MSG_WAKEUP;
    if (i <= 4 || (i >= int(ZV_FRAME_LEN_OFFSET) && i < int(ZV_FRAME_LEN_OFFSET) + 4))
        return b == 0; // high bytes of type, the whole len field
    if (i == HUBSTRIP_FRAME - 2)
        return b == '}';
    if (i == HUBSTRIP_FRAME - 1)
        return b == '~';
    return true; // id, flags, tag
}

// The stream seen as held bytes followed by the new input.
struct View {
    const unsigned char *held;
    int held_len;
    const unsigned char *in;
    int total;
    unsigned char at(int i) const { return i < held_len ? held[i] : in[i - held_len]; }
};

Match match_at(const View &v, int start)
{
    int avail = v.total - start;
    int n = avail < HUBSTRIP_FRAME ? avail : HUBSTRIP_FRAME;
    for (int i = 0; i < n; i++)
        if (!fits(i, v.at(start + i)))
            return NO;
    return n == HUBSTRIP_FRAME ? WHOLE : PARTIAL;
}
} // namespace

void HUBSTRIP_init(HUBSTRIP *s) { memset(s, 0, sizeof *s); }

int HUBSTRIP_feed(HUBSTRIP *s, const void *in, int n, void *out)
{
    if (n < 0 || (n > 0 && !in))
        n = 0;
    View v{s->held, s->held_len, static_cast<const unsigned char *>(in), s->held_len + n};
    unsigned char *o = static_cast<unsigned char *>(out);
    int w = 0, i = 0;
    while (i < v.total) {
        unsigned char c = v.at(i);
        if (c == '{') {
            Match m = match_at(v, i);
            if (m == WHOLE) {
                s->frames_removed++;
                i += HUBSTRIP_FRAME;
                continue;
            }
            if (m == PARTIAL)
                break; // the rest is held until more bytes decide it
        }
        o[w++] = c;
        i++;
    }
    unsigned char keep[HUBSTRIP_HOLD_MAX];
    int k = v.total - i;
    for (int j = 0; j < k; j++)
        keep[j] = v.at(i + j);
    memcpy(s->held, keep, size_t(k));
    s->held_len = k;
    return w;
}

int HUBSTRIP_flush(HUBSTRIP *s, void *out)
{
    int k = s->held_len;
    memcpy(out, s->held, size_t(k));
    s->held_len = 0;
    return k;
}
