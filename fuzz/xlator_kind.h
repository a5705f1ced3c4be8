#pragma once
// The translator's raw-input path for one POS kind: hub bytes through the
// broadcast-frame stripper into the kind's parser, cut into chunks at points
// taken from the input. The first byte chooses the chunk size and whether
// consolidation is on; records and replies go out on a hub link whose far
// end is drained.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "runtime/config_dict.h"
#include "runtime/hubstrip.h"
#include "runtime/itc.h"
#include "runtime/zvclient.h"
#include "xlator/postables.h"

// The link the kinds send on, and its far end.
inline ZVCLIENT *FUZZ_xlator_link(int *far_end)
{
    static ZVCLIENT link;
    static int fds[2] = {-1, -1};
    if (fds[1] < 0) {
        ITC_initialize();
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        ZVCLIENT_CONF conf = {};
        conf.tx_max = 1 << 24;
        ZVCLIENT_attach(&link, fds[0], &conf);
    }
    *far_end = fds[1];
    return &link;
}

// Feeds the bytes to the kind in chunks through the stripper, destroys it and
// drains what it sent.
inline void FUZZ_xlator_feed(XLATOR *xl, size_t chunk, const uint8_t *data, size_t size)
{
    int far_end;
    ZVCLIENT *sink = FUZZ_xlator_link(&far_end);
    HUBSTRIP strip;
    HUBSTRIP_init(&strip);
    uint8_t out[256 + HUBSTRIP_HOLD_MAX];
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        int kept = HUBSTRIP_feed(&strip, data + at, (int)n, out);
        XLATOR_processMsg(xl, out, kept, sink);
    }
    int kept = HUBSTRIP_flush(&strip, out);
    XLATOR_processMsg(xl, out, kept, sink);
    free(XLATOR_destroy(xl));
    char drain[65536];
    while (read(far_end, drain, sizeof drain) > 0) {
    }
}

inline int FUZZ_xlator_kind(XLATOR_create_fn create, const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t control = data[0];
    data++;
    size--;

    XLATOR *xl = create(nullptr);
    if (!xl)
        return 0;
    CFG_DICT cfg;
    CFG_DICT_constructor_nofile(&cfg);
    CFG_DICT_add(&cfg, "consolidate", 11, (control & 1) ? "yes" : "no");
    XLATOR_initialize(xl, &cfg);
    CFG_DICT_destructor(&cfg);
    FUZZ_xlator_feed(xl, 1 + (control >> 1), data, size);
    return 0;
}
