// A 199-line order updated 1,000 times through the translator's order model
// and the COD encoder (records sent on a hub link whose far end is drained);
// prints microseconds per update, with consolidation off and on. Then the same through each message
// kind: the POS bytes of one change of a 199-line order, the kind's parser,
// its rebuild and the whole list sent (the Xpient XML kind: one document,
// one record).
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/config_dict.h"
#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "runtime/zvclient.h"
#include "xlator/focus.h"
#include "xlator/totaltouch.h"
#include "xlator/xorder.h"
#include "xlator/xpient_text.h"
#include "xlator/xpient_xml.h"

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

static int far_end = -1; // the link's other end, drained after each update

static void drain(void)
{
    char buf[65536];
    while (read(far_end, buf, sizeof buf) > 0) {
    }
}

static std::string framed(char start, const std::string &text, char end) { return start + text + end; }

static std::string focus_line(const char *cmd, int number, int price, const char *desc)
{
    char text[96];
    snprintf(text, sizeof text, cmd[1] == 'M' ? "%s%04d %3d %7d %7d %7d%s" : "%s%02d %3d %7d %7d %7d%s", cmd, number, 1,
             price, 0, 0, desc);
    return framed('\x01', text, '\x04');
}

// Lines like those of the order model's run: 40 kinds of items, so that
// consolidation has equal lines to fold.
static std::string item_name(int i) { return "ITEM " + std::to_string(i % 40); }
static int item_price(int i) { return 100 + 25 * (i % 40); }

static std::string totaltouch_item(int id, int price)
{
    char text[96];
    snprintf(text, sizeof text, "\x11%3d%7d%-26s%7d%7d%7d%3d", 1, price, item_name(id).c_str(), 0, 0, 0, id);
    return framed('\x02', text, '\x03');
}

static std::string totaltouch_delete(int id)
{
    char text[96];
    snprintf(text, sizeof text, "\x17%29s%7d%7d%7d%3d", "", 0, 0, 0, id);
    return framed('\x02', text, '\x03');
}

static std::string xpient_text(char cmd, const std::string &fields) { return framed('\x02', cmd + fields, '\x03'); }

static std::string xpient_xml_item(int u)
{
    std::string doc = "<?xml version=\"1.0\"?><xsMsg msg=\"ADD_ITM\"><ordNo>17</ordNo><itmNo>" + std::to_string(u) +
                      "</itmNo><qty>1</qty><extAmt>2.99</extAmt><itmDesc>BURGER</itmDesc></xsMsg>";
    char prefix[8];
    snprintf(prefix, sizeof prefix, "%06zu", doc.size());
    return prefix + doc;
}

// The order's bytes, then update(u) 1,000 times, each followed by one pass of
// the event server, which runs a pending rebuild at once (the timer
// tolerance covers its 0.1 s).
static int bench_kind(ZVCLIENT *hub, const char *name, XLATOR *(*create)(IdentifierObject *), const std::string &order,
                      const std::function<std::string(int)> &update)
{
    const int updates = 1000;
    XLATOR *xl = create(nullptr);
    CFG_DICT cfg; // no keys: consolidation on, as by default
    CFG_DICT_constructor_nofile(&cfg);
    XLATOR_initialize(xl, &cfg);
    CFG_DICT_destructor(&cfg);
    struct timeval now = {0, 0};
    XLATOR_processMsg(xl, (const uint8_t *)order.data(), (int)order.size(), hub);
    EVENTSRV_run_once(&thread_eventsrv, &now);
    drain();
    std::vector<std::string> messages;
    for (int u = 0; u < updates; u++)
        messages.push_back(update(u));
    double start = now_us();
    for (const std::string &m : messages) {
        XLATOR_processMsg(xl, (const uint8_t *)m.data(), (int)m.size(), hub);
        EVENTSRV_run_once(&thread_eventsrv, &now);
        drain();
    }
    double per = (now_us() - start) / updates;
    printf("%s, 199-line order, consolidation on: %.1f us per update\n", name, per);
    free(XLATOR_destroy(xl));
    return 0;
}

int main()
{
    int fds[2];
    if (!ITC_initialize() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 1;
    far_end = fds[1];
    fcntl(far_end, F_SETFL, O_NONBLOCK);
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
            drain();
        }
        double per = (now_us() - start) / updates;
        printf("xorder update, %d lines, consolidation %s: %.1f us per update\n", lines, flags ? "on" : "off", per);
        XORDER_destructor(&order);
    }

    EVENTSRV_set_timer_tolerance(0.2);

    // Focus: 100 items and 99 modifiers; each update changes one item's price.
    std::string order = framed('\x01', "SO", '\x04');
    for (int i = 0; i < 100; i++)
        order += focus_line("AI", i, item_price(i), item_name(i).c_str());
    for (int i = 0; i < 99; i++)
        order += focus_line("AM", i * 100 + 1, 0, ("NO ONION " + std::to_string(i % 7)).c_str());
    bench_kind(hub, "focus", FOCUS_create, order, [](int u) {
        return focus_line("AI", u % 100, item_price(u % 100) + u % 2, item_name(u % 100).c_str());
    });

    // TotalTouch and Xpient text: 198 lines; the updates add and delete a 199th.
    order = framed('\x02', "\x19", '\x03');
    for (int i = 0; i < 198; i++)
        order += totaltouch_item(i, item_price(i));
    bench_kind(hub, "zvtotaltouch", TOTALTOUCH_create, order,
               [](int u) { return u % 2 ? totaltouch_delete(999) : totaltouch_item(999, 299); });

    order = framed('\x02', "\x19", '\x03');
    for (int i = 0; i < 198; i++)
        order += xpient_text('\x11', "1:" + item_name(i) + ":" + std::to_string(item_price(i) / 100.0) + ":" +
                                         std::to_string(i));
    bench_kind(hub, "xpient_expl", XPIENT_TEXT_create, order,
               [](int u) { return u % 2 ? xpient_text('\x17', "999") : xpient_text('\x11', "1:ITEM:2.99:999"); });

    // Xpient XML keeps no order: one document gives one record.
    bench_kind(hub, "xpient_xml", XPIENT_XML_create, "", xpient_xml_item);
    ZVCLIENT_destructor(&link);
    close(far_end);
    return 0;
}
