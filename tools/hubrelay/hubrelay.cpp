// hubrelay: copies chosen classes of hub messages from the hub of another
// machine into the local hub. It registers at the remote hub for the class
// bits named on its command line and writes every data message of those
// classes, unchanged, to the local hub, which routes it as if a local program
// had sent it. The remote link is re-established 3 s after any failure; the
// local link is opened once and never registers.
//
// Only data messages are relayed (order records, detector events, vehicle
// reports, greets, promotion impressions, database-change notices): what
// steers the local lane (reload, registration, day part, sleep and wake-up,
// POS replies) or is not known never comes in from another machine.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/zvclient.h"
#include "runtime/zvprog.h"
#include "translators/framework/old/oldlib.h"

namespace {

const char VERSION[] = "1.0.0-ZV7900-PROD-QK.091217";

struct TypeName {
    const char *name;
    int32_t bit;
};
const TypeName TYPE_NAMES[] = {
    {"KOPA", ZV_ID_KOPA}, {"STATS", ZV_ID_STATS}, {"TRIP", ZV_ID_TRIP},         {"RPORT", ZV_ID_RPORT},
    {"TEST", ZV_ID_TEST}, {"ORX", ZV_ID_ORX},     {"DATABASE", ZV_ID_DATABASE},
};

const int32_t DATA_TYPES[] = {ZV_MSG_COD, ZV_MSG_TRIP, ZV_MSG_ORX, ZV_MSG_GREET, ZV_MSG_PROMO, ZV_MSG_DB_CHANGE};

struct Program {
    const char *host = nullptr;
    int32_t mask = 0;
    ZVCLIENT local;
    ZVCLIENT remote;
    bool local_open = false;
    bool remote_open = false;
    char retry_line[128] = "";
    char lost_line[128] = "";
    std::vector<int32_t> refused_logged; // types whose refusal was logged once
};

Program P;

const ZVPROG_SPEC SPEC = {
    .name = nullptr,
    .version = VERSION,
    .version_line = "%s version %s\n",
    .optstring = ":vhd",
    .std = ZVPROG_STD_D | ZVPROG_STD_V,
    .flags = ZVPROG_NO_LOG_IDENT,
    .usage = "Usage:\n%s [-d] host_ip zv_msg_type1 [zvmsg_type2 ...]\n\t-h\t\tprint this help message\n\t-d\t\tdebug "
             "mode\n\t-v\t\t(display verson)\n\thost_ip\t\tip_addr of remote host from which we will import "
             "zv_msg's\n\tzv_msg_type\ttype of message to import: KOPA STATS TRIP RPORT TEST ORX DATABASE DATA\n",
    .usage_status = 2,
};

bool is_data_type(int32_t type)
{
    for (int32_t t : DATA_TYPES)
        if (t == type)
            return true;
    return false;
}

void refuse(const ZV_HDR &h)
{
    for (int32_t t : P.refused_logged)
        if (t == h.type)
            return;
    P.refused_logged.push_back(h.type);
    ERRLOG_REPORT("message of type %d (class id %d) from the remote hub is not a data message: not relayed (not "
                  "logged again for this type)",
                  h.type, h.id);
}

// Every message of a chosen class from the remote hub.
void relay(const unsigned char *msg, void *)
{
    ZV_HDR h;
    zvwire_hdr_decode(msg, &h);
    if (h.id == ZV_ID_TOD) // the remote site's day part is not ours
        return;
    if (!is_data_type(h.type)) {
        refuse(h);
        return;
    }
    if (debug_level)
        ERRLOG_REPORT("Importing message id= %d", h.id);
    unsigned char frame[ZV_FRAME_MAX];
    size_t n = ZV_HDR_SIZE + (size_t)h.len;
    frame[0] = '{';
    memcpy(frame + 1, msg, n);
    frame[1 + n] = '}';
    frame[2 + n] = '~';
    if (ZVCLIENT_send_bytes(&P.local, frame, (int)(n + 3)) != 0)
        ERRLOG_REPORT("write() failed: message of type %d (class id %d) lost", h.type, h.id);
}

// Without the local hub nothing can be relayed: the program ends (the hub
// that supervises it starts it again).
void local_lost(void *) { ERRLOG_REPORT("lost connection to the local zvserver: exiting."); }

// Parses host and type names; a status to end with, or ZVPROG_RUN.
int read_arguments(int argc, char **argv)
{
    int i = ZVPROG_operands();
    if (i >= argc) {
        fprintf(stderr, "Missing required host argument - aborting\n");
        return ZVPROG_usage();
    }
    P.host = argv[i++];
    struct in_addr probe;
    if (inet_pton(AF_INET, P.host, &probe) != 1) {
        fprintf(stderr, "host \"%s\" is not a dotted IPv4 address - aborting\n", P.host);
        return ZVPROG_usage();
    }
    if (i >= argc) {
        fprintf(stderr, "Missing required message type argument(s) - aborting\n");
        return ZVPROG_usage();
    }
    for (; i < argc; i++) {
        int32_t bit = 0;
        for (const TypeName &t : TYPE_NAMES)
            if (strcmp(argv[i], t.name) == 0)
                bit = t.bit;
        if (!bit) {
            ERRLOG_REPORT("unrecognized message type \"%s\". aborting", argv[i]);
            return 1;
        }
        P.mask |= bit;
    }
    return ZVPROG_RUN;
}

void release(void *)
{
    if (P.remote_open)
        ZVCLIENT_destructor(&P.remote);
    if (P.local_open)
        ZVCLIENT_destructor(&P.local);
    P.remote_open = P.local_open = false;
}

int open_links(void)
{
    ZVCLIENT_CONF local = {};
    local.on_start_fail = 1;
    local.on_lost = 1;
    local.connect_failed_line = "cannot connect to %s:%hu";
    local.on_disconnect = local_lost;
    if (!ZVCLIENT_open(&P.local, &local))
        return -1;
    P.local_open = true;

    // The link logs these lines itself; they carry this file's name as ours do.
    snprintf(P.lost_line, sizeof P.lost_line, "hubrelay.cpp:%d lost connection to zvserver.", __LINE__);
    snprintf(P.retry_line, sizeof P.retry_line, "hubrelay.cpp:%d Connection was lost, retrying in 3 seconds.",
             __LINE__);
    ZVCLIENT_CONF remote = {};
    remote.name = "hubrelay";
    remote.reg_id = 0;
    remote.host = P.host;
    remote.on_start_fail = ZVCLIENT_RETRY;
    remote.on_lost = ZVCLIENT_RETRY;
    remote.lost_message = P.lost_line;
    remote.retry_message = P.retry_line;
    remote.connect_failed_line = "connect(\"%s:%hu\") failed.";
    if (!ZVCLIENT_open(&P.remote, &remote))
        return -1;
    P.remote_open = true;
    // One subscription per chosen class: the registration carries exactly them.
    for (const TypeName &t : TYPE_NAMES) {
        if ((P.mask & t.bit) && !ZVCLIENT_subscribe(&P.remote, t.bit, -1, relay, nullptr)) {
            ERRLOG_REPORT("ZVCLIENT_subscribe() failed.");
            return -1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc == ZVPROG_RUN)
        rc = read_arguments(argc, argv);
    if (rc != ZVPROG_RUN)
        return rc;
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    ZVPROG_at_exit(release, nullptr);
    if (open_links() != 0)
        return ZVPROG_exit(1);
    return ZVPROG_run();
}
