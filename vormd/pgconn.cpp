/*
 * Keeps one libpq connection going on the event loop and feeds it queries one at a time.
 * start_attempt opens it and connect_ready polls it until it is up. From then on serve_queue puts
 * the head of the queue in flight, flush pushes it out, and read_ready collects the results, runs
 * the callback and serves the next query. A failed poll, read or flush, or a watchdog that
 * expires, leads to drop, which requeues the query in flight and starts the reconnect timer.
 * Callers own their queries and must keep them alive until a callback runs or they are withdrawn.
 */
#include "pgconn.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "runtime/cb.h"
#include "runtime/errlog.h"

namespace {

const int PRIORITY = 10;

EVENTSRV *server() { return &thread_eventsrv; }

void remove_handler(EVENTSRV_HANDLER **h)
{
    if (*h) {
        EVENTSRV_remove_handler(server(), *h);
        *h = nullptr;
    }
}

EVENTSRV_HANDLER *one_shot(const struct timeval *delay, EVENTSRV_CALLBACK cb, void *arg)
{
    // A zero interval means the timer does not repeat. Its callback must therefore null the stored
    // pointer and not remove the handler.
    struct timeval none = {0, 0};
    return EVENTSRV_register_timer_handler(server(), PRIORITY, delay, &none, cb, arg);
}

bool is_zero(const struct timeval &tv) { return tv.tv_sec == 0 && tv.tv_usec == 0; }

// A negative or malformed interval counts as zero.
struct timeval sane(struct timeval tv)
{
    // For example, {5, 1500000} becomes {0, 0}. The constructor then rejects it as a reconnect or
    // watchdog interval, while as a ping interval it turns pings off.
    if (tv.tv_sec < 0 || tv.tv_usec < 0 || tv.tv_usec >= 1000000)
        return {0, 0};
    return tv;
}

void pg_connect(PGCONN *pc);
void drop(PGCONN *pc);
void serve_queue(PGCONN *pc);

int reconnect_tick(void *arg)
{
    // The timer repeats, so an attempt that cannot be started is simply tried again at the next
    // tick. start_attempt removes the timer only once an attempt is under way.
    pg_connect((PGCONN *)arg);
    return 0;
}

int watchdog_expired(void *arg)
{
    PGCONN *pc = (PGCONN *)arg;
    pc->watchdog_h = nullptr; // a one-shot timer goes away by itself
    drop(pc);
    return 0;
}

// Replaces the running timer, so the interval counts from the latest sign of progress. With a
// watchdog of 10 s, bytes arriving after 9 s move the expiry to 19 s.
void arm_watchdog(PGCONN *pc)
{
    remove_handler(&pc->watchdog_h);
    pc->watchdog_h = one_shot(&pc->timing.watchdog, watchdog_expired, pc);
}

// Step R: back to waiting, the query in flight first in line again.
void drop(PGCONN *pc)
{
    remove_handler(&pc->read_h);
    remove_handler(&pc->flush_h);
    remove_handler(&pc->connect_h);
    remove_handler(&pc->watchdog_h);
    if (pc->in_flight) {
        // With A in flight and B, C waiting, the queue becomes A, B, C. A is later sent again from
        // the start, though the server may already have run it.
        PTRVEC_addHead(&pc->queue, pc->in_flight);
        pc->in_flight = nullptr;
    }
    if (pc->conn) {
        // The flag is not cleared after the first successful connect, so from then on a failed
        // reconnect attempt runs on_down too.
        if (pc->flags & PGCONN_WAS_UP_FLG && pc->on_down)
            pc->on_down(pc->user);
        PQfinish(pc->conn);
        pc->conn = nullptr;
    }
    pc->flags &= ~PGCONN_CONNECTED_FLG;
    const struct timeval *period = &pc->timing.reconnect;
    // The period is also the first delay, so the next attempt comes one full interval after the
    // drop.
    pc->connect_h = EVENTSRV_register_timer_handler(server(), PRIORITY, period, period, reconnect_tick, pc);
    pc->connect_io = -1;
}

int refused_due(void *arg)
{
    PGCONN *pc = (PGCONN *)arg;
    // Nulled before the callbacks run, so that a refusal caused by one of them arms a new timer.
    pc->refused_h = nullptr;
    // Only the ones refused so far: callbacks that queue again wait for the next pass.
    uint32_t n = pc->refused.count;
    for (uint32_t i = 0; i < n; i++) {
        PGQ *q = (PGQ *)PTRVEC_removeHead(&pc->refused);
        if (q->on_failure)
            q->on_failure(q->user, pc, q);
    }
    // serve_queue stops after a refusal, so the queries behind the refused one get their turn
    // here.
    serve_queue(pc);
    return 0;
}

void refuse(PGCONN *pc, PGQ *q)
{
    ERRLOG_REPORT("PQsendQueryParams() failed: %s", pc->conn ? PQerrorMessage(pc->conn) : "no connection");
    PTRVEC_addTail(&pc->refused, q);
    // One timer serves all the refusals gathered before it fires. Its zero delay only moves the
    // callbacks out of the caller's stack into the loop.
    if (!pc->refused_h) {
        struct timeval now = {0, 0};
        pc->refused_h = one_shot(&now, refused_due, pc);
    }
}

int flush_ready(void *arg);

void flush(PGCONN *pc)
{
    // PQflush returns 0 when everything is sent, 1 when data is left and -1 on error. The last
    // case drops the connection, so code after a call to flush must not count on pc->conn.
    int rc = PQflush(pc->conn);
    if (rc == 0) {
        remove_handler(&pc->flush_h);
    } else if (rc == 1) {
        if (!pc->flush_h)
            pc->flush_h = EVENTSRV_register_fd_handler(server(), PRIORITY, PQsocket(pc->conn), EVENTSRV_IO_WRITE,
                                                       flush_ready, pc);
    } else {
        ERRLOG_REPORT("PQflush() failed: %s", PQerrorMessage(pc->conn));
        drop(pc);
    }
}

int flush_ready(void *arg)
{
    PGCONN *pc = (PGCONN *)arg;
    if (pc->conn)
        flush(pc);
    return 0;
}

void serve_queue(PGCONN *pc)
{
    if (pc->in_flight || pc->queue.count == 0)
        return;
    PGQ *q = (PGQ *)PTRVEC_removeHead(&pc->queue);
    // The flag is tested first, so libpq is not called without a finished connection. The last
    // argument asks for results in binary form.
    if (!(pc->flags & PGCONN_CONNECTED_FLG) || !PQsendQueryParams(pc->conn, q->text, q->nparams, q->types, q->values,
                                                                  q->lengths, PGQ_binary_formats.data(), 1)) {
        refuse(pc, q);
        return;
    }
    // Set before flush, because a failing flush calls drop, and drop requeues only what it finds
    // in in_flight.
    pc->in_flight = q;
    arm_watchdog(pc);
    flush(pc);
}

void dispatch_notifications(PGCONN *pc)
{
    PGnotify *n;
    while ((n = PQnotifies(pc->conn)) != nullptr) {
        ERRLOG_DEBUG("NOTIFICATION received: \"%s\"", n->relname);
        // While this flag is set PGCONN_unlisten only marks entries, so a callback may remove any
        // entry, its own included, without shifting the list or freeing memory under this loop.
        pc->flags |= PGCONN_DISPATCHING_FLG;
        for (uint32_t i = 0; i < pc->listens.count; i++) {
            PGCONN_LISTEN *e = (PGCONN_LISTEN *)PTRVEC_at(&pc->listens, i);
            // The comparison ignores case because queue_listen sends the name unquoted and the
            // server folds it to lower case: an entry for "Orders" is notified as "orders".
            if (!e->removed && strcasecmp(e->channel, n->relname) == 0 && e->callback)
                e->callback(e->user);
        }
        PQfreemem(n);
        pc->flags &= ~PGCONN_DISPATCHING_FLG;
        if (pc->flags & PGCONN_LISTEN_REMOVED_FLG) {
            pc->flags &= ~PGCONN_LISTEN_REMOVED_FLG;
            // The index moves on only past entries that stay, since a removal puts another entry
            // at position i.
            for (uint32_t i = 0; i < pc->listens.count;) {
                PGCONN_LISTEN *e = (PGCONN_LISTEN *)PTRVEC_at(&pc->listens, i);
                if (e->removed) {
                    PTRVEC_removeItem(&pc->listens, e);
                    free(e->channel);
                    free(e);
                } else {
                    i++;
                }
            }
        }
        if (!pc->conn) // a callback may not drop it, but stay safe
            return;
    }
}

int ping_due(void *arg);

int read_ready(void *arg)
{
    PGCONN *pc = (PGCONN *)arg;
    // Traffic shows the link is not idle, so a pending ping is called off.
    remove_handler(&pc->ping_h);
    if (!PQconsumeInput(pc->conn)) {
        ERRLOG_REPORT("PGconsumeInput() failed: %s", PQerrorMessage(pc->conn));
        drop(pc);
        return 0;
    }
    if (PQisBusy(pc->conn)) {
        // Bytes arrived: the query is still making progress.
        if (pc->in_flight)
            arm_watchdog(pc);
        return 0;
    }
    dispatch_notifications(pc);
    // Looked at only after the dispatch: a notification callback may have sent a query, or a
    // failed flush may have dropped the connection and emptied in_flight.
    if (!pc->in_flight)
        return 0;
    // Take results while complete ones are there; an incomplete one waits
    // for the next readable event rather than blocking the loop.
    PGQ *q = pc->in_flight;
    for (;;) {
        if (PQisBusy(pc->conn)) {
            arm_watchdog(pc);
            return 0;
        }
        // libpq accepts no new query until PQgetResult has returned null, so the results are read
        // to the end. Only the last one is kept for the callback.
        PGresult *r = PQgetResult(pc->conn);
        if (!r)
            break;
        PQclear(q->result);
        q->result = r;
    }
    // Cleared before the callback, which may send the same query object again and have it go out
    // at once.
    pc->in_flight = nullptr;
    remove_handler(&pc->watchdog_h);
    // A query that ended without any result counts as failed.
    ExecStatusType st = q->result ? PQresultStatus(q->result) : PGRES_FATAL_ERROR;
    PGCONN_QUERY_CB cb = (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) ? q->on_success : q->on_failure;
    // The callback may free q, as listen_ok does, so q is not used after this.
    if (cb)
        cb(q->user, pc, q);
    if (!pc->ping_h && !is_zero(pc->timing.ping))
        pc->ping_h = one_shot(&pc->timing.ping, ping_due, pc);
    // Does nothing if the callback has already put a query in flight.
    serve_queue(pc);
    return 0;
}

void ping_failed(void *, void *conn, PGQ *)
{
    PGCONN *pc = (PGCONN *)conn;
    ERRLOG_REPORT("ERROR: ping query failed: %s", pc->conn ? PQerrorMessage(pc->conn) : "no connection");
}

int ping_due(void *arg)
{
    PGCONN *pc = (PGCONN *)arg;
    pc->ping_h = nullptr;
    ERRLOG_DEBUG("pinging PostgreSQL database...");
    // Already queued or in flight: one ping at a time.
    uint32_t slot;
    // PGCONN_send frees the text and result of the object it is given and queues it, so sending a
    // waiting ping again would put one object in the queue twice. An unanswered ping is ended by
    // the watchdog, which is how a silent link gets noticed.
    if (pc->in_flight != &pc->ping && PTRVEC_find(&pc->queue, &slot, &pc->ping) != 0)
        PGCONN_send(pc, &pc->ping, nullptr, ping_failed, pc, "select current_date");
    return 0;
}

// A LISTEN statement that owns itself: it is allocated in queue_listen, passed as its own user
// pointer and freed by listen_done from either callback or from PGCONN_destructor.
struct ListenQuery {
    PGQ q;
    char *channel;
};

void listen_done(ListenQuery *lq)
{
    free(lq->channel);
    PGQ_destructor(&lq->q);
    delete lq;
}

void listen_ok(void *user, void *, PGQ *)
{
    ListenQuery *lq = (ListenQuery *)user;
    ERRLOG_DEBUG("LISTEN %s; OK", lq->channel);
    listen_done(lq);
}

// The statement is not repeated on this connection. The entry stays in listens, so the next
// successful connect issues it again.
void listen_failed(void *user, void *conn, PGQ *)
{
    ListenQuery *lq = (ListenQuery *)user;
    PGCONN *pc = (PGCONN *)conn;
    ERRLOG_REPORT("ERROR: LISTEN %s; failed: %s", lq->channel, pc->conn ? PQerrorMessage(pc->conn) : "no connection");
    listen_done(lq);
}

int queue_listen(PGCONN *pc, const char *channel)
{
    ListenQuery *lq = new ListenQuery;
    // A copy of its own, because the PGCONN_LISTEN entry may be removed while the statement is
    // still waiting.
    lq->channel = strdup(channel);
    if (!lq->channel || !PGQ_constructor(&lq->q)) {
        free(lq->channel);
        delete lq;
        return -1;
    }
    // A nonzero return means neither callback will run, so the object is freed here. A refused
    // query returns 0 and is freed later by listen_failed.
    if (PGCONN_sendf(pc, &lq->q, listen_ok, listen_failed, lq, "LISTEN %s;", channel) != 0) {
        listen_done(lq);
        return -1;
    }
    return 0;
}

int connect_ready(void *arg);

void watch_connect(PGCONN *pc, int io)
{
    // After a drop connect_io is -1, so the reconnect timer held in connect_h cannot be taken for
    // a matching descriptor watch.
    int fd = PQsocket(pc->conn);
    // libpq may open a new socket while it polls (another address, SSL retry).
    if (pc->connect_h && pc->connect_io == io && pc->connect_h->fd == fd)
        return;
    remove_handler(&pc->connect_h);
    pc->connect_h = EVENTSRV_register_fd_handler(server(), PRIORITY, fd, io, connect_ready, pc);
    pc->connect_io = io;
}

int connect_ready(void *arg)
{
    PGCONN *pc = (PGCONN *)arg;
    // The watchdog is not armed again between polls, so one interval covers the whole attempt.
    switch (PQconnectPoll(pc->conn)) {
    case PGRES_POLLING_ACTIVE:
        break;
    case PGRES_POLLING_WRITING:
        watch_connect(pc, EVENTSRV_IO_WRITE);
        break;
    case PGRES_POLLING_READING:
        watch_connect(pc, EVENTSRV_IO_READ);
        break;
    case PGRES_POLLING_FAILED:
        ERRLOG_REPORT("WARNING: PostgreSQL FAILED to connect; retrying...");
        drop(pc);
        break;
    case PGRES_POLLING_OK:
        ERRLOG_DEBUG("PostgreSQL connected successfully.");
        remove_handler(&pc->connect_h);
        pc->flags |= PGCONN_WAS_UP_FLG | PGCONN_CONNECTED_FLG;
        remove_handler(&pc->watchdog_h);
        // Queries sent from on_up go ahead of the LISTEN statements below. A failed flush in one
        // of them may drop the connection, hence the test of pc->conn that follows.
        if (pc->on_up)
            pc->on_up(pc->user);
        if (!pc->conn)
            break;
        pc->read_h =
            EVENTSRV_register_fd_handler(server(), PRIORITY, PQsocket(pc->conn), EVENTSRV_IO_READ, read_ready, pc);
        // The server keeps LISTEN registrations per session, so a new connection starts with none.
        for (uint32_t i = 0; i < pc->listens.count; i++) {
            PGCONN_LISTEN *e = (PGCONN_LISTEN *)PTRVEC_at(&pc->listens, i);
            if (!e->removed && queue_listen(pc, e->channel) != 0)
                ERRLOG_REPORT("ERROR: PGCONN_send() failed.");
        }
        serve_queue(pc);
        break;
    }
    return 0;
}

std::string traced_params(const PGCONN *pc)
{
    std::string s;
    for (size_t i = 0; i < pc->keywords.size(); i++) {
        // Keeps the password out of the log: host, password and dbname are traced as "host=db
        // dbname=shop".
        if (pc->keywords[i] == "password")
            continue;
        if (!s.empty())
            s += ' ';
        s += pc->keywords[i] + "=" + pc->values[i];
    }
    return s;
}

// 0 when an attempt is under way; -1 when it could not be started.
int start_attempt(PGCONN *pc)
{
    ERRLOG_DEBUG("%s(\"%s\")", "pg_connect", traced_params(pc).c_str());
    // The final 0 makes libpq take dbname literally instead of expanding it as a connection
    // string.
    PGconn *c = PQconnectStartParams(pc->keyword_ptrs.data(), pc->value_ptrs.data(), 0);
    if (!c || PQstatus(c) == CONNECTION_BAD) {
        ERRLOG_REPORT("ERROR: PQconnectStart() failed.");
        PQfinish(c);
        return -1;
    }
    // Without this, sending a large query could block the loop. With it, unsent data stays in
    // libpq and flush has to push it out.
    if (PQsetnonblocking(c, 1) != 0) {
        ERRLOG_REPORT("ERROR: PQsetnonblocking() failed.");
        PQfinish(c);
        return -1;
    }
    PQsetNoticeProcessor(
        c,
        [](void *, const char *message) {
            std::string m(message);
            while (!m.empty() && m.back() == '\n')
                m.pop_back();
            ERRLOG_report("PostgreSQL notice: %s", m.c_str());
        },
        nullptr);
    pc->conn = c;
    remove_handler(&pc->connect_h);
    // libpq requires a new attempt to be treated as if its last poll had asked for writing.
    watch_connect(pc, EVENTSRV_IO_WRITE);
    arm_watchdog(pc);
    return 0;
}

void pg_connect(PGCONN *pc) { start_attempt(pc); }

} // namespace

PGCONN *PGCONN_constructor(PGCONN *pc, const char *const *keywords, const char *const *values, PGCONN_EVENT_CB on_up,
                           PGCONN_EVENT_CB on_down, void *user, const PGCONN_TIMING *timing)
{
    // The fields are set one by one because the struct holds C++ vectors, which must already be
    // constructed and cannot be zeroed as raw memory.
    pc->flags = 0;
    pc->conn = nullptr;
    pc->connect_h = pc->read_h = pc->flush_h = pc->watchdog_h = pc->ping_h = pc->refused_h = nullptr;
    pc->connect_io = -1;
    pc->in_flight = nullptr;
    pc->on_up = on_up;
    pc->on_down = on_down;
    pc->user = user;
    pc->timing = *timing;
    for (struct timeval *tv : {&pc->timing.reconnect, &pc->timing.watchdog, &pc->timing.ping, &pc->timing.backoff_first,
                               &pc->timing.backoff_max})
        *tv = sane(*tv);
    if (is_zero(pc->timing.reconnect) || is_zero(pc->timing.watchdog)) {
        ERRLOG_REPORT("ERROR: the reconnect and watchdog intervals must be longer than zero.");
        return nullptr;
    }
    pc->keywords.clear();
    pc->values.clear();
    for (int i = 0; keywords[i]; i++) {
        pc->keywords.emplace_back(keywords[i]);
        pc->values.emplace_back(values[i] ? values[i] : "");
    }
    // Pointers are taken only when all strings are in place, since a growing vector moves its
    // strings and would leave earlier c_str() pointers dangling.
    pc->keyword_ptrs.clear();
    pc->value_ptrs.clear();
    for (size_t i = 0; i < pc->keywords.size(); i++) {
        pc->keyword_ptrs.push_back(pc->keywords[i].c_str());
        pc->value_ptrs.push_back(pc->values[i].c_str());
    }
    pc->keyword_ptrs.push_back(nullptr);
    pc->value_ptrs.push_back(nullptr);
    if (!PTRVEC_constructor(&pc->queue, 10) || !PTRVEC_constructor(&pc->refused, 10) ||
        !PTRVEC_constructor(&pc->listens, 10) || !PGQ_constructor(&pc->ping)) {
        ERRLOG_REPORT("out of memory");
        return nullptr;
    }
    // Only an attempt that cannot be started fails the constructor. One that fails later is
    // retried by the timer.
    if (start_attempt(pc) != 0) {
        PGCONN_destructor(pc);
        return nullptr;
    }
    return pc;
}

PGCONN *PGCONN_destructor(PGCONN *pc)
{
    // LISTEN statements still waiting belong to the connection itself.
    for (PTRVEC *v : {&pc->queue, &pc->refused}) {
        while (v->count) {
            PGQ *q = (PGQ *)PTRVEC_removeHead(v);
            // The address of listen_ok marks the statements made by queue_listen. Other queries
            // belong to their callers and are let go without a callback.
            if (q->on_success == listen_ok)
                listen_done((ListenQuery *)q->user);
        }
    }
    if (pc->in_flight && pc->in_flight->on_success == listen_ok)
        listen_done((ListenQuery *)pc->in_flight->user);
    pc->in_flight = nullptr;
    for (uint32_t i = 0; i < pc->listens.count; i++) {
        PGCONN_LISTEN *e = (PGCONN_LISTEN *)PTRVEC_at(&pc->listens, i);
        free(e->channel);
        free(e);
    }
    PTRVEC_destructor(&pc->listens);
    PTRVEC_destructor(&pc->queue);
    PTRVEC_destructor(&pc->refused);
    PGQ_destructor(&pc->ping);
    remove_handler(&pc->connect_h);
    remove_handler(&pc->read_h);
    remove_handler(&pc->flush_h);
    remove_handler(&pc->watchdog_h);
    remove_handler(&pc->ping_h);
    remove_handler(&pc->refused_h);
    if (pc->conn)
        PQfinish(pc->conn);
    pc->conn = nullptr;
    pc->keywords.clear();
    pc->values.clear();
    pc->keyword_ptrs.clear();
    pc->value_ptrs.clear();
    return pc;
}

int PGCONN_send(PGCONN *pc, PGQ *q, PGCONN_QUERY_CB on_success, PGCONN_QUERY_CB on_failure, void *user,
                const char *text)
{
    // The old text and result go first, so a result can be read until its query is sent again.
    // Parameter values are not copied: they are read when the query goes out, and again after a
    // drop, so they must stay valid until a callback runs.
    free(q->text);
    PQclear(q->result);
    q->result = nullptr;
    q->on_success = on_success;
    q->on_failure = on_failure;
    q->user = user;
    q->text = strdup(text);
    if (!q->text) {
        // Lack of memory is reported through the failure callback like any refusal, so the return
        // value is still 0.
        refuse(pc, q);
        return 0;
    }
    PTRVEC_addTail(&pc->queue, q);
    serve_queue(pc);
    return 0;
}

int PGCONN_sendf(PGCONN *pc, PGQ *q, PGCONN_QUERY_CB on_success, PGCONN_QUERY_CB on_failure, void *user,
                 const char *format, ...)
{
    // The buffer is shared by all calls on this thread. That works because PGCONN_send copies the
    // text before it returns.
    static thread_local CB buf;
    static thread_local bool ready = false;
    if (!ready) {
        if (!CB_constructor(&buf, 1024))
            return 1;
        ready = true;
    }
    CB_reset(&buf, 1024);
    va_list ap;
    va_start(ap, format);
    int rc = CB_vsprintf(&buf, format, ap);
    va_end(ap);
    if (rc < 0) {
        ERRLOG_REPORT_ERRNO("CB_vsprintf() failed");
        return 1;
    }
    return PGCONN_send(pc, q, on_success, on_failure, user, buf.data);
}

int PGCONN_withdraw(PGCONN *pc, PGQ *q)
{
    // A query in flight is not covered: read_ready still has to collect its results through
    // in_flight.
    for (PTRVEC *v : {&pc->queue, &pc->refused}) {
        if (PTRVEC_removeItem(v, q))
            return 0;
    }
    return -1;
}

PGCONN_LISTEN *PGCONN_listen(PGCONN *pc, const char *channel, PGCONN_NOTIFY_CB callback, void *user)
{
    PGCONN_LISTEN *e = (PGCONN_LISTEN *)calloc(1, sizeof *e);
    if (!e || !(e->channel = strdup(channel))) {
        free(e);
        return nullptr;
    }
    e->callback = callback;
    e->user = user;
    PTRVEC_addTail(&pc->listens, e);
    // Without a connection the entry only waits in the list, and connect_ready issues the
    // statement later. A failure here keeps the entry for the next connect as well.
    if ((pc->flags & PGCONN_CONNECTED_FLG) && queue_listen(pc, channel) != 0)
        ERRLOG_REPORT("ERROR: PGCONN_sendf() failed.");
    return e;
}

void PGCONN_unlisten(PGCONN *pc, PGCONN_LISTEN *e)
{
    // Nothing is sent to the server, so notifications for the channel may still arrive. They match
    // no entry and are discarded.
    if (pc->flags & PGCONN_DISPATCHING_FLG) {
        e->removed = 1;
        pc->flags |= PGCONN_LISTEN_REMOVED_FLG;
        return;
    }
    PTRVEC_removeItem(&pc->listens, e);
    free(e->channel);
    free(e);
}

// An attempt still under way counts as not connected.
int PGCONN_connected(const PGCONN *pc) { return (pc->flags & PGCONN_CONNECTED_FLG) != 0; }
