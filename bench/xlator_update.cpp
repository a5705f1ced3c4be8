// A 199-line order updated 1,000 times through the translator's order model
// and the COD encoder (records sent on a hub link whose far end is drained);
// prints microseconds per update, with consolidation off and on.
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/itc.h"
#include "runtime/zvclient.h"
#include "xlator/xorder.h"

static double now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static std::vector<Entry> make_order(int lines)
{
    std::vector<Entry> rows(lines);
    for (int i = 0; i < lines; i++) {
        Entry &e = rows[i];
        memset(&e, 0, sizeof e);
        char desc[32];
        if (i % 3 == 2) {
            snprintf(desc, sizeof desc, "NO ONION %d", i % 7);
            e.flags = ENTRY_MODIFIER;
        } else {
            snprintf(desc, sizeof desc, "ITEM %d", i % 40);
            e.qty = 1 + i % 2;
            e.price = 100 + 25 * (i % 40);
            e.flags = ENTRY_QTY | ENTRY_PRICE;
        }
        ENTRY_setDesc(&e, desc);
    }
    return rows;
}

static void drain(int fd)
{
    char buf[65536];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

int main()
{
    int fds[2];
    if (!ITC_initialize() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 1;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    ZVCLIENT link;
    ZVCLIENT_CONF conf = {};
    conf.tx_max = 1 << 24;
    if (!ZVCLIENT_attach(&link, fds[0], &conf))
        return 1;
    ZVCLIENT *hub = &link;
    const int lines = 199, updates = 1000;
    std::vector<Entry> rows = make_order(lines);
    for (uint32_t flags : {0u, (uint32_t)XORDER_CONSOLIDATE}) {
        XORDER order;
        XORDER_constructor(&order);
        order.flags |= XORDER_BATCH | flags;
        XORDER_sendStart(&order, hub, 1);
        double start = now_us();
        for (int u = 0; u < updates; u++) {
            rows[u % lines].price += 1; // one line changes each time
            if (XORDER_update(&order, hub, rows.data(), lines) != 0)
                return 1;
            drain(fds[1]);
        }
        double per = (now_us() - start) / updates;
        printf("xorder update, %d lines, consolidation %s: %.1f us per update\n", lines, flags ? "on" : "off", per);
        XORDER_destructor(&order);
    }
    ZVCLIENT_destructor(&link);
    close(fds[1]);
    return 0;
}
