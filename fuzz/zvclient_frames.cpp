// Fuzzes the hub client's receive path: the bytes a hub connection brings,
// fed in chunks whose size the first input byte sets. Checks: every message
// handed to a subscription has a length that fits the hub's largest frame
// (its data is read to the end), and what the client keeps between reads is
// the start of one frame, never more than a frame.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>

#include "runtime/zvclient.h"
#include "runtime/zvwire.h"

static unsigned data_sum; // keeps the reads of the data from being optimised away

static void on_message(const unsigned char *msg, void *)
{
    ZV_HDR h;
    zvwire_hdr_decode(msg, &h);
    if (h.len < 0 || (size_t)h.len > ZV_MSG_MAX_DATA)
        abort();
    for (int i = 0; i < h.len; i++)
        data_sum += msg[ZV_HDR_SIZE + i];
}

static ZVCLIENT *client()
{
    static ZVCLIENT c;
    static bool ready = false;
    if (!ready) {
        memset(&c, 0, sizeof c);
        PTRVEC_constructor(&c.subs, 10);
        ZVCLIENT_SUB *sub = (ZVCLIENT_SUB *)calloc(1, sizeof *sub);
        sub->id = -1;
        sub->type = -1;
        sub->callback = on_message;
        PTRVEC_addTail(&c.subs, sub);
        c.fd = open("/dev/null", O_RDONLY | O_CLOEXEC); // a connection that is up
        ready = true;
    }
    return &c;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    ZVCLIENT *c = client();
    c->rx_len = 0;
    size_t chunk = data[0] % 64 + 1;
    for (size_t off = 1; off < size;) {
        size_t n = size - off;
        if (n > chunk)
            n = chunk;
        if (n > (size_t)(ZVCLIENT_RX_SIZE - c->rx_len))
            n = (size_t)(ZVCLIENT_RX_SIZE - c->rx_len);
        memcpy(c->rx_buf + c->rx_len, data + off, n);
        c->rx_len += (int)n;
        off += n;
        if (ZVCLIENT_take_frames(c) != 0) {
            c->rx_len = 0; // the client ends the connection here
            continue;
        }
        if (c->rx_len >= (int)ZV_FRAME_MAX || (c->rx_len > 0 && c->rx_buf[0] != '{'))
            abort();
    }
    return 0;
}
