#include "store_service.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "listener.h"
#include "local_db.h"
#include "msgr.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "store_fetch.h"

const STORE_LIMITS STORE_LIMITS_DEFAULT = {256, 10.0, 4096, 120.0, 16u << 20};

namespace {

const int PRIORITY = 10;
const int RETRY_SECS = 3;
// Places beyond the table's limit that only head office's connections take.
const int HEAD_OFFICE_PLACES = 4;
// What a reply body may reach so that, with its trailer, the peer accepts it.
const uint32_t MAX_REPLY_BODY = OOMSG_MAX_SIZE - 8;

// A connection until its handshake is done.
struct CONNECT {
    MSGR *msgr;
    EVENTSRV_HANDLER *timeout_h;
};

// A connection after a good handshake.
struct CLIENT {
    MSGR *msgr;
    uint32_t guid; // the peer's
    EVENTSRV_HANDLER *idle_h;
    uint64_t sent_mark; // the socket's bytes sent when the idle timer was set
};

struct {
    bool started;
    ZV_SQL *sql;
    uint32_t guid;
    int port;
    STORE_LIMITS limits;
    STORE_ACCESS access;
    EVENTSRV_HANDLER *retry_h;
    LISTENER listener;
    bool listening;
    PTRVEC connects;       // CONNECT*
    PTRVEC clients;        // CLIENT*
    bool at_limit;         // new connections are being refused
    unsigned long refused; // since the limit was reached
} M;

int open_connections() { return (int)(M.connects.count + M.clients.count); }

void free_msgr(MSGR *msgr)
{
    if (msgr) {
        MSGR_destructor(msgr);
        free(msgr);
    }
}

// A connection ended: below the limit again, the refusals are told once.
void connection_closed()
{
    if (M.at_limit && open_connections() < M.limits.max_connections) {
        ERRLOG_REPORT("Store-data connections are accepted again; %lu were refused at the limit of %d.", M.refused,
                      M.limits.max_connections);
        M.at_limit = false;
        M.refused = 0;
    }
}

void CONNECT_destroy(CONNECT *c)
{
    if (c->timeout_h)
        EVENTSRV_remove_handler(&thread_eventsrv, c->timeout_h);
    PTRVEC_removeItem(&M.connects, c);
    free_msgr(c->msgr); // closes the connection unless a CLIENT took it over
    free(c);
    connection_closed();
}

void CLIENT_destroy(CLIENT *cl)
{
    if (cl->idle_h)
        EVENTSRV_remove_handler(&thread_eventsrv, cl->idle_h);
    PTRVEC_removeItem(&M.clients, cl);
    free_msgr(cl->msgr);
    free(cl);
    connection_closed();
}

void CLIENT_failed(MSGR *, void *user)
{
    ERRLOG_REPORT("MSGR failed.");
    CLIENT_destroy((CLIENT *)user);
}

int CLIENT_idle(void *arg);

// The client has idle_secs for its next whole request.
void arm_idle(CLIENT *cl)
{
    if (cl->idle_h)
        EVENTSRV_remove_handler(&thread_eventsrv, cl->idle_h);
    cl->sent_mark = cl->msgr->sock.sent;
    struct timeval delay, none = {0, 0};
    TIMEVAL_from_double(&delay, M.limits.idle_secs);
    cl->idle_h = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &delay, &none, CLIENT_idle, cl);
    if (!cl->idle_h)
        ERRLOG_REPORT("ITC_register_timer_handler() failed");
}

// No whole request came in time. A client still taking its replies has
// more time; any other is closed, idle or trickling its request.
int CLIENT_idle(void *arg)
{
    CLIENT *cl = (CLIENT *)arg;
    cl->idle_h = nullptr; // a one-shot timer goes by itself
    OOSOCK *sock = &cl->msgr->sock;
    if (OOSOCK_send_backlog(sock) > 0 && sock->sent != cl->sent_mark) {
        arm_idle(cl);
        return 0;
    }
    ERRLOG_REPORT("Store-data client %s sent no whole request for %g s: connection closed.", sock->peer_text,
                  M.limits.idle_secs);
    CLIENT_destroy(cl);
    return 0;
}

void reply_clock(MSGR *msgr, uint32_t id)
{
    struct timeval now;
    TIMEVAL_now(&now);
    OOMSG *reply = OOMSG_create();
    if (!reply)
        return;
    if (OOMSG_q_uint2(reply, STORE_SVC_CLOCK_REPLY) != 0 ||
        OOMSG_q_int8(reply, (int64_t)now.tv_sec * 1000 + now.tv_usec / 1000) != 0) {
        ERRLOG_REPORT("OOMSG_q_xxx() failed.");
        OOMSG_free(reply);
        return;
    }
    MSGR_reply(msgr, reply, id);
}

void reply_table(MSGR *msgr, uint32_t id, OOMSG *msg)
{
    const char *table;
    int64_t from, to;
    if (OOMSG_dq_cstr(msg, &table) != 0 || OOMSG_dq_int8(msg, &from) != 0 || OOMSG_dq_int8(msg, &to) != 0) {
        ERRLOG_REPORT("Short OOMSG read");
        MSGR_replyRtnCode(msgr, id, STORE_RTN_ERROR, "Cannot read table fetch.");
        return;
    }
    OOMSG *reply = OOMSG_create();
    if (!reply)
        return;
    LOCAL_DB_follow(M.sql); // the old file still serves when the new one cannot be opened
    STORE_FETCH_RESULT r = STORE_FETCH_table(M.sql, table, from, to, reply, MAX_REPLY_BODY);
    if (r == STORE_FETCH_OK) {
        MSGR_reply(msgr, reply, id);
        return;
    }
    OOMSG_free(reply);
    if (r == STORE_FETCH_UNKNOWN)
        MSGR_replyRtnCode(msgr, id, STORE_RTN_ERROR, "Unimplemented table fetch");
    else if (r == STORE_FETCH_TOO_LARGE)
        MSGR_replyRtnCode(msgr, id, STORE_RTN_TOO_LARGE, "Reply larger than %lu bytes: ask for a shorter range",
                          (unsigned long)MAX_REPLY_BODY);
}

void serve_request(uint32_t id, OOMSG *msg, MSGR *msgr)
{
    uint16_t svc;
    if (OOMSG_dq_uint2(msg, &svc) != 0) {
        ERRLOG_REPORT("Short OOMSG read");
        MSGR_replyRtnCode(msgr, id, STORE_RTN_ERROR, "Cannot read service number.");
        return;
    }
    ERRLOG_DEBUG("svc= %hu", svc);
    switch (svc) {
    case STORE_SVC_CLOCK:
        reply_clock(msgr, id);
        break;
    case STORE_SVC_TABLE_FETCH:
        reply_table(msgr, id, msg);
        break;
    case STORE_SVC_CONNECT:
        ERRLOG_REPORT("CONNECT from %s, which is connected already: refused.", msgr->sock.peer_text);
        MSGR_replyRtnCode(msgr, id, STORE_RTN_ERROR, "Already connected.");
        break;
    default:
        ERRLOG_REPORT("Undefined service number: %hu", svc);
        MSGR_replyRtnCode(msgr, id, STORE_RTN_ERROR, "Undefined service number: %hu", svc);
        break;
    }
}

// Every message after the handshake. A client whose replies pile up unread
// past the cap is closed, so one peer cannot take the program's memory.
void CLIENT_service(uint32_t, uint32_t id, OOMSG *msg, MSGR *msgr, void *user)
{
    CLIENT *cl = (CLIENT *)user;
    arm_idle(cl);
    int gone = 0;
    DESTNOTIFY_ENTRY *notice = DESTNOTIFY_register(&msgr->dn, DESTNOTIFY_set_flag, &gone);
    serve_request(id, msg, msgr);
    if (gone) // a failed send closed it
        return;
    DESTNOTIFY_unregister(&msgr->dn, notice);
    uint64_t queued = OOSOCK_send_backlog(&msgr->sock);
    if (queued > M.limits.max_queued) {
        ERRLOG_REPORT("Store-data client %s leaves its replies unread (%llu bytes queued, at most %llu): "
                      "connection closed.",
                      msgr->sock.peer_text, (unsigned long long)queued, (unsigned long long)M.limits.max_queued);
        CLIENT_destroy(cl);
    }
}

CLIENT *CLIENT_create(MSGR *msgr, uint32_t guid)
{
    auto *cl = (CLIENT *)calloc(1, sizeof(CLIENT));
    if (!cl || !PTRVEC_addTail(&M.clients, cl)) {
        ERRLOG_REPORT("CLIENT_create() failed");
        free(cl);
        return nullptr;
    }
    cl->msgr = msgr;
    cl->guid = guid;
    MSGR_set_callbacks(msgr, CLIENT_service, cl, CLIENT_failed, cl);
    arm_idle(cl);
    ERRLOG_DEBUG("Created CLIENT, guid= %lu", (unsigned long)guid);
    return cl;
}

// The first message of a connection: a CONNECT with the handshake constant
// makes it a CLIENT; anything else closes it without a reply.
void CONNECT_service(uint32_t, uint32_t id, OOMSG *msg, MSGR *msgr, void *user)
{
    CONNECT *c = (CONNECT *)user;
    uint16_t svc;
    uint32_t magic, guid;
    bool have_svc = OOMSG_dq_uint2(msg, &svc) == 0;
    if (have_svc)
        ERRLOG_DEBUG("svc= %hu", svc);
    if (!have_svc) {
        ERRLOG_REPORT("Short OOMSG read");
    } else if (svc != STORE_SVC_CONNECT) {
        ERRLOG_REPORT("Undefined service number: %hu", svc);
    } else if (OOMSG_dq_uint4(msg, &magic) != 0 || OOMSG_dq_uint4(msg, &guid) != 0) {
        ERRLOG_REPORT("Short OOMSG read");
    } else if (magic != STORE_HANDSHAKE) {
        ERRLOG_REPORT("magic number= 0x%08lx is incorrect.", (unsigned long)magic);
    } else if (CLIENT *cl = CLIENT_create(msgr, guid)) {
        c->msgr = nullptr; // the CLIENT's now
        OOMSG *reply = OOMSG_create();
        if (reply && (OOMSG_q_uint2(reply, STORE_SVC_CONNECT_REPLY) != 0 || OOMSG_q_uint4(reply, M.guid) != 0)) {
            ERRLOG_REPORT("OOMSG_q_xxx() failed.");
            OOMSG_free(reply);
            reply = nullptr;
        }
        CONNECT_destroy(c);
        if (reply)
            MSGR_reply(cl->msgr, reply, id); // a failure destroys the CLIENT: nothing follows
        return;
    }
    CONNECT_destroy(c);
}

void CONNECT_failed(MSGR *, void *user)
{
    ERRLOG_REPORT("MSGR failed during CONNECT");
    CONNECT_destroy((CONNECT *)user);
}

int CONNECT_timed_out(void *arg)
{
    CONNECT *c = (CONNECT *)arg;
    c->timeout_h = nullptr; // a one-shot timer goes by itself
    ERRLOG_REPORT("No CONNECT from %s within %g s: connection closed.", c->msgr->sock.peer_text,
                  M.limits.handshake_secs);
    CONNECT_destroy(c);
    return 0;
}

int CONNECT_create(int fd)
{
    auto *c = (CONNECT *)calloc(1, sizeof(CONNECT));
    auto *msgr = (MSGR *)calloc(1, sizeof(MSGR));
    if (!c || !msgr || !PTRVEC_addTail(&M.connects, c)) {
        free(c);
        free(msgr);
        close(fd);
        return -1;
    }
    if (!MSGR_create(msgr, fd, M.limits.max_request, CONNECT_service, c, CONNECT_failed, c)) {
        ERRLOG_REPORT("MSGR_create() failed");
        free(msgr);
        PTRVEC_removeItem(&M.connects, c);
        free(c);
        return -1;
    }
    c->msgr = msgr;
    struct timeval delay, none = {0, 0};
    TIMEVAL_from_double(&delay, M.limits.handshake_secs);
    c->timeout_h = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &delay, &none, CONNECT_timed_out, c);
    if (!c->timeout_h) {
        CONNECT_destroy(c);
        return -1;
    }
    return 0;
}

// Whether the peer on fd may connect; a refused one is logged once.
// *head_office tells whether it is head office's.
bool peer_allowed(int fd, bool *head_office)
{
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    *head_office = false;
    if (getpeername(fd, (struct sockaddr *)&peer, &len) != 0) {
        ERRLOG_REPORT_ERRNO("getpeername() failed");
        return false;
    }
    if (peer.sin_family != AF_INET)
        return true; // a socket of this machine (a test's socket pair)
    uint32_t addr = ntohl(peer.sin_addr.s_addr);
    *head_office = M.access.head_office != 0 && addr == M.access.head_office;
    int r = NETALLOW_check(&M.access.allow, addr);
    char text[INET_ADDRSTRLEN];
    if (r == NETALLOW_REFUSED_NEW)
        ERRLOG_REPORT("Store-data connection from %s refused: not an allowed peer (storedata_allow).",
                      NETALLOW_text(addr, text));
    else if (r == NETALLOW_REFUSED_MANY)
        ERRLOG_REPORT("Store-data connections from more than %zu peers refused; the others are not logged.",
                      NETALLOW_REFUSED_MAX);
    return r == NETALLOW_PASS;
}

void accept_h(int fd, void *)
{
    ERRLOG_DEBUG("%s()", "accept_h");
    bool head_office;
    if (!peer_allowed(fd, &head_office)) {
        close(fd);
        return;
    }
    // Head office finds a place in a full table: whoever fills it, the
    // newest other connections are refused, not head office's.
    if (open_connections() >= M.limits.max_connections + (head_office ? HEAD_OFFICE_PLACES : 0)) {
        close(fd);
        M.refused++;
        if (!M.at_limit) {
            ERRLOG_REPORT("%d store-data connections are open: new connections are refused until one ends.",
                          open_connections());
            M.at_limit = true;
        }
        return;
    }
    if (CONNECT_create(fd) != 0)
        ERRLOG_REPORT("CONNECT_create() failed");
}

int try_listen(void *)
{
    if (!LISTENER_constructor(&M.listener, M.access.bind_addr, M.port, accept_h, nullptr)) {
        ERRLOG_REPORT("LISTENER_constructor() failed.");
        return 0; // the timer tries again
    }
    M.listening = true;
    EVENTSRV_remove_handler(&thread_eventsrv, M.retry_h);
    M.retry_h = nullptr;
    ERRLOG_DEBUG("Listening on port %d", M.listener.port);
    return 0;
}

} // namespace

int STORE_SERVICE_start(ZV_SQL *sql, uint32_t guid, int port, const STORE_LIMITS *limits,
                        const STORE_ACCESS *access)
{
    if (M.started)
        stop_listen_mgr();
    M.sql = sql;
    M.guid = guid;
    M.port = port;
    M.limits = limits ? *limits : STORE_LIMITS_DEFAULT;
    M.access = access ? *access : STORE_ACCESS{};
    M.at_limit = false;
    M.refused = 0;
    if (!PTRVEC_constructor(&M.connects, 16) || !PTRVEC_constructor(&M.clients, 100)) {
        ERRLOG_REPORT("PTRVEC_constructor() failed");
        PTRVEC_destructor(&M.connects);
        return -1;
    }
    M.started = true;
    struct timeval now = {0, 0}, period = {RETRY_SECS, 0};
    M.retry_h = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &now, &period, try_listen, nullptr);
    if (!M.retry_h) {
        ERRLOG_REPORT("ITC_register_timer_handler() failed");
        stop_listen_mgr();
        return -1;
    }
    return 0;
}

int start_listen_mgr(ZV_SQL *sql, uint32_t guid, const STORE_ACCESS *access)
{
    return STORE_SERVICE_start(sql, guid, STORE_PORT, nullptr, access);
}

int STORE_SERVICE_port(void) { return M.listening ? M.listener.port : -1; }

int STORE_SERVICE_connections(void) { return M.started ? open_connections() : 0; }

void stop_listen_mgr(void)
{
    if (!M.started)
        return;
    if (M.retry_h)
        EVENTSRV_remove_handler(&thread_eventsrv, M.retry_h);
    M.retry_h = nullptr;
    if (M.listening)
        LISTENER_destructor(&M.listener);
    M.listening = false;
    M.at_limit = false; // nothing to tell at the end
    while (M.connects.count > 0)
        CONNECT_destroy((CONNECT *)PTRVEC_at(&M.connects, 0));
    while (M.clients.count > 0)
        CLIENT_destroy((CLIENT *)PTRVEC_at(&M.clients, 0));
    PTRVEC_destructor(&M.connects);
    PTRVEC_destructor(&M.clients);
    M.started = false;
}

void STORE_SERVICE_accept(int fd) { accept_h(fd, nullptr); }
