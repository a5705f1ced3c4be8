/*
 * Keeps one link to the hub and sends COD records and acknowledgement texts over it. XLT_hub_open
 * turns the host into an IPv4 address, fills the connection settings from the chosen rules and
 * sets xlt_hub only when the link has a descriptor. The senders test that pointer, so before the
 * open, after the close or without a hub they send nothing.
 */
#include "translators/framework/hublink.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

#include "runtime/errlog.h"

#include "translators/framework/options.h"

ZVCLIENT *xlt_hub = nullptr;
XLT_COD_FORM xlt_cod_form = {nullptr, 0};

namespace {

ZVCLIENT hub_link;

void lost(void *) { trace_debug("unexpected end of file\n"); }

} // namespace

// The dotted IPv4 address of host, or null when it has none.
static const char *ipv4_of(const char *host, char *out, size_t n)
{
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return nullptr;
    // Only the first address found is used. Its text is written to the caller's buffer, so it
    // outlives the freed result list.
    const char *ip = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, out, socklen_t(n));
    freeaddrinfo(res);
    return ip;
}

const XLT_HUB_RULES XLT_HUB_NEWER = {ZVCLIENT_RUN_WITHOUT, 252, "", nullptr, lost};
const XLT_HUB_RULES XLT_HUB_OLDER = {2, 2, "connect() failed for \"%s:%hu\"", "unexpected end of file", nullptr};

int XLT_hub_open(const char *name, const char *host, ZVCLIENT_RAW_CB on_bytes, const XLT_HUB_RULES *rules)
{
    ZVCLIENT_CONF conf = {};
    char ip[INET_ADDRSTRLEN];
    const char *addr = "127.0.0.1";
    if (host && host[0]) {
        addr = ipv4_of(host, ip, sizeof ip);
        if (!addr) {
            ERRLOG_report("hub address %s has no IPv4 address; using 127.0.0.1", host);
            addr = "127.0.0.1";
        }
    }
    conf.host = addr;
    conf.name = name;
    conf.reg_id = ZV_ID_RPORT;
    conf.reg_mask = ZV_POS_DATA;
    conf.raw = on_bytes;
    conf.on_start_fail = rules->on_start_fail;
    conf.on_lost = rules->on_lost;
    conf.connect_failed_line = rules->connect_failed_line;
    conf.lost_message = rules->lost_message;
    conf.on_disconnect = rules->on_disconnect;
    if (!ZVCLIENT_open(&hub_link, &conf))
        return -1;
    // The open can succeed without a connection. That still returns 0, and xlt_hub stays null so
    // that the program runs without a link.
    if (hub_link.fd < 0) {
        trace_debug("connect() failed for \"%s:%d\"\n", addr, 10162);
        return 0;
    }
    xlt_hub = &hub_link;
    trace_debug("connected to server: %d\n", hub_link.fd);
    return 0;
}

void XLT_hub_close(void)
{
    // Tests the link object and not xlt_hub, which is also null for a link that was opened but
    // never connected.
    if (hub_link.srv)
        ZVCLIENT_destructor(&hub_link);
    xlt_hub = nullptr;
}

void (*xlt_cod_tap)(const ZV_COD *cod);

int XLT_hub_room(int want) { return xlt_hub ? ZVCLIENT_room(xlt_hub, want) : want; }

int XLT_hub_queued(void) { return xlt_hub ? xlt_hub->tx_len : 0; }

int XLT_send_cod(const ZV_COD *cod)
{
    // The tap comes before the link test, so it sees records that are not sent.
    if (xlt_cod_tap)
        xlt_cod_tap(cod);
    return xlt_hub ? ZVCLIENT_send_cod(xlt_hub, 0, xlt_cod_form.tag, cod) : 0;
}

void send_ack(const char *text)
{
    trace_debug("Sending Ack %s\n", text);
    // The length comes from strlen, so an ETX in the text is sent and the terminator is not.
    if (xlt_hub)
        ZVCLIENT_send(xlt_hub, ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, nullptr, text, int(strlen(text)));
}

void ack_ok(void) { send_ack("OK\x03"); }
void ack_digits(void) { send_ack("12345678\x03"); }
void ack_zeros(void) { send_ack("000000000000\x03"); }
void ack_ok_bare(void) { send_ack("OK"); }
void ack_okok(void) { send_ack("OKOK"); }
void ack_okokokok(void) { send_ack("OKOKOKOK"); }
