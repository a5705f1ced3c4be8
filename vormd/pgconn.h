// PGCONN: vormd's one non-blocking connection to the head-office PostgreSQL
// server, driven by descriptor watches and timers of the thread's event server.
//
// Queries (PGQ objects owned by their callers) run one at a time in the
// order they were queued, with binary parameters and results; each result
// goes to the query's own callbacks. The connection reconnects by itself at
// the program's pace (PGCONN_TIMING), re-sends the query that was in flight
// when it dropped, re-issues its LISTEN list after every connect and
// dispatches notifications by channel.
//
// A query that cannot be sent (no connection yet, or libpq refuses it) gets
// its failure callback from the event loop, never from inside PGCONN_send,
// so a failure callback that queues again cannot recurse.
#pragma once

#include <libpq-fe.h>
#include <stdint.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "db/pgq.h"
#include "runtime/eventsrv.h"
#include "runtime/ptrvec.h"

typedef void (*PGCONN_EVENT_CB)(void *user);
// callback(user, connection, query), the form PGQ keeps.
typedef PGQ_callback PGCONN_QUERY_CB;
typedef void (*PGCONN_NOTIFY_CB)(void *user);

enum {
    PGCONN_DISPATCHING_FLG = 0x1,
    PGCONN_LISTEN_REMOVED_FLG = 0x2,
    PGCONN_WAS_UP_FLG = 0x4,
    PGCONN_CONNECTED_FLG = 0x8,
};

// How the link paces itself, chosen by the program (vormd: an attempt every
// 3 s, 10 s of silence drops a query or an attempt, a ping after
// pg_ping_secs idle, refused queries again after 1 s doubling to a minute).
struct PGCONN_TIMING {
    struct timeval reconnect;     // between connection attempts (not zero)
    struct timeval watchdog;      // silence that drops an attempt or a query in flight (not zero)
    struct timeval ping;          // idle time before a keep-alive query; zero: none
    struct timeval backoff_first; // a refused query of a forwarder goes again after this,
    struct timeval backoff_max;   // doubling with each refusal up to this
};

struct PGCONN_LISTEN {
    char *channel;
    PGCONN_NOTIFY_CB callback;
    void *user;
    int removed;
};

struct PGCONN {
    uint32_t flags;
    // Connection parameters as keyword/value pairs for PQconnectStartParams.
    std::vector<std::string> keywords, values;
    std::vector<const char *> keyword_ptrs, value_ptrs;
    PGconn *conn;
    EVENTSRV_HANDLER *connect_h; // reconnect timer or the connect fd watch
    int connect_io;              // EVENTSRV_IO_* of the connect watch, -1 for the timer
    EVENTSRV_HANDLER *read_h, *flush_h, *watchdog_h, *ping_h, *refused_h;
    PGQ ping;
    PTRVEC queue;
    PTRVEC refused; // queries whose failure callback is due from the loop
    PGQ *in_flight;
    PGCONN_EVENT_CB on_up, on_down;
    void *user;
    PGCONN_TIMING timing;
    PTRVEC listens;
};

// keywords/values: null-terminated arrays as PQconnectStartParams takes them.
// None when the first attempt cannot even be started.
PGCONN *PGCONN_constructor(PGCONN *pc, const char *const *keywords, const char *const *values, PGCONN_EVENT_CB on_up,
                           PGCONN_EVENT_CB on_down, void *user, const PGCONN_TIMING *timing);
PGCONN *PGCONN_destructor(PGCONN *pc);

int PGCONN_send(PGCONN *pc, PGQ *q, PGCONN_QUERY_CB on_success, PGCONN_QUERY_CB on_failure, void *user,
                const char *text);
int PGCONN_sendf(PGCONN *pc, PGQ *q, PGCONN_QUERY_CB on_success, PGCONN_QUERY_CB on_failure, void *user,
                 const char *format, ...) __attribute__((format(printf, 6, 7)));

// Takes a query back that is queued or waiting for its refusal callback:
// 0 when it was there (neither callback will run), -1 when it is in flight
// or was never queued.
int PGCONN_withdraw(PGCONN *pc, PGQ *q);

PGCONN_LISTEN *PGCONN_listen(PGCONN *pc, const char *channel, PGCONN_NOTIFY_CB callback, void *user);
void PGCONN_unlisten(PGCONN *pc, PGCONN_LISTEN *entry);

int PGCONN_connected(const PGCONN *pc);
