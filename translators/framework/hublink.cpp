#include "translators/framework/hublink.h"

#include <cstring>

#include "translators/framework/options.h"

ZVCLIENT *xlt_hub = nullptr;

namespace {

ZVCLIENT hub_link;

void lost(void *) { trace_debug("unexpected end of file\n"); }

} // namespace

int XLT_hub_open(const char *name, ZVCLIENT_RAW_CB on_bytes)
{
    ZVCLIENT_CONF conf = {};
    conf.name = name;
    conf.reg_id = ZV_ID_RPORT;
    conf.reg_mask = ZV_POS_DATA;
    conf.raw = on_bytes;
    conf.on_start_fail = ZVCLIENT_RUN_WITHOUT;
    conf.on_lost = 252; // the hub starts the program again
    conf.connect_failed_line = "";
    conf.on_disconnect = lost;
    if (!ZVCLIENT_open(&hub_link, &conf))
        return -1;
    if (hub_link.fd < 0) {
        trace_debug("connect() failed for \"%s:%d\"\n", "127.0.0.1", 10162);
        return 0;
    }
    xlt_hub = &hub_link;
    trace_debug("connected to server: %d\n", hub_link.fd);
    return 0;
}

void XLT_hub_close(void)
{
    if (hub_link.srv)
        ZVCLIENT_destructor(&hub_link);
    xlt_hub = nullptr;
}

int XLT_send_cod(const ZV_COD *cod) { return xlt_hub ? ZVCLIENT_send_cod(xlt_hub, 0, nullptr, cod) : 0; }

void send_ack(const char *text)
{
    trace_debug("Sending Ack %s\n", text);
    if (xlt_hub)
        ZVCLIENT_send(xlt_hub, ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, nullptr, text, int(strlen(text)));
}

void ack_ok(void) { send_ack("OK\x03"); }
void ack_digits(void) { send_ack("12345678\x03"); }
void ack_zeros(void) { send_ack("000000000000\x03"); }
