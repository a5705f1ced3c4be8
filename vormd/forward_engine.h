// The scheme the three forwarders share: find once per run how far head
// office is (its newest row for this device, matched to a local row), then
// send the local rows after that point in id order, one query at a time,
// moving the point forward as head office confirms each query.
//
// A rejected query is sent again after a pause that doubles with each
// rejection in a row, as the link's timing says (vormd: 1 s up to a minute).
// When head office keeps refusing the data itself (SQLSTATE classes 22 and
// 23), a batch of several rows is narrowed to one row per query, and a row
// refused FWD_MAX_DATA_ERRORS times in a row is logged and passed over, so
// one bad row never blocks the rows after it. Other failures (connection,
// head-office schema) are retried for as long as they last.
//
// When the connection drops with a query of the forwarder still unanswered,
// the forwarder takes the query back and asks head office again where it
// stands before it sends anything more: the query may have been committed
// without the answer reaching us.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "db/pgq.h"
#include "db/sql.h"
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/ptrvec.h"

struct PGCONN;
struct ZVCLIENT;
struct FWD;

enum { FWD_MAX_DATA_ERRORS = 5, FWD_FETCH_LIMIT = 100, FWD_PENDING_CAPACITY = 1000 };

enum {
    FWD_PG_UP_FLG = 0x1,
    FWD_DEVICE_KNOWN_FLG = 0x2,
    FWD_RESUME_ANSWERED_FLG = 0x4,
    FWD_RESUME_KNOWN_FLG = 0x8,
    FWD_EVENT_TYPES_KNOWN_FLG = 0x10, // visits only
};

// What one forwarder does its own way. Records are the local record types
// (ORDER, VISIT, PROMO_IMPRSN), held as void pointers by the engine.
struct FWD_KIND {
    const char *table;        // local and head-office table, and the change notices' table name
    const char *fetch_name;   // named in its failure message
    const char *pgq_set_name; // likewise
    const char *resume_sql;   // $1 device id
    const char *match_sql;    // local rows matching head office's newest
    int notice_delay_secs;    // 0: a change notice pumps at once
    int batch_max;            // records per insert query
    int dump_always;          // dump each sent record on standard output, not only with -d
    int (*fetch)(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit);
    // Reads head office's row 0 into a record and binds the local match
    // query with it: 0, or 1 after logging (FWD_bind_match).
    int (*bind_match)(FWD *f, PGQ *row);
    // Appends the insert's parameters to f->query and its text to f->text
    // for the first n pending records.
    int (*build_insert)(FWD *f, uint32_t n);
    int64_t (*id)(const void *rec);
    void (*print)(const void *rec, FILE *out);
    void (*destroy)(void *rec);
    // Runs before anything else while the connection is up: 1 when it queued
    // a query of its own (the forwarder then waits for it), else 0.
    int (*before)(FWD *f);
};

struct FWD {
    const FWD_KIND *kind;
    PGCONN *pg;
    ZV_SQL *sql;
    uint32_t flags;
    int64_t resume_id;
    PTRVEC pending;    // fetched, not yet confirmed, in id order
    uint32_t in_query; // pending records the outstanding insert carries
    PGQ query;
    std::string text;
    ZV_QUERY match;
    int outstanding;
    int failures;            // insert failures in a row
    int data_errors;         // of them, refusals of the data itself
    int64_t narrow_until_id; // one row per insert up to this id
    EVENTSRV_HANDLER *backoff_h, *notice_h;
    int32_t event_type_ids[6]; // visits: head-office ids of the local event kinds
};

// Sets the forwarder up on the connection, the local database and the hub
// client, and registers its signal handlers; 0, or -1.
int FWD_start(FWD *f, const FWD_KIND *kind, PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub);
// Sends what is due, when nothing of this forwarder is outstanding.
void FWD_pump(FWD *f);
// Queues f->query with f->text; the callbacks get f as their user value.
void FWD_send(FWD *f, PGQ_callback on_success, PGQ_callback on_failure);
// The list separator of the insert texts: "" for the first element, else ", ".
const char *FWD_sep(uint32_t i);

// The kind callbacks of a local record type R (malloc'ed by its fetch).
template <typename R> int64_t FWD_id(const void *rec) { return ((const R *)rec)->id; }

template <typename R, void (*Print)(const R *, FILE *)> void FWD_print(const void *rec, FILE *out)
{
    Print((const R *)rec, out);
}

template <typename R, R *(*Destructor)(R *)> void FWD_destroy(void *rec) { free(Destructor((R *)rec)); }

// Head office's newest row (row 0) into an R, then Bind puts its values
// into the prepared match query: 0, or 1 after logging.
template <typename R, R *(*Constructor)(R *), R *(*Destructor)(R *), int (*PgqSet)(R *, PGQ *, int),
          void (*Print)(const R *, FILE *), int (*Bind)(ZV_QUERY *, const R *)>
int FWD_bind_match(FWD *f, PGQ *row)
{
    R rec;
    if (!Constructor(&rec))
        return 1;
    int rc = 1;
    if (PgqSet(&rec, row, 0) != 0) {
        ERRLOG_REPORT("ERROR: %s() failed.", f->kind->pgq_set_name);
    } else {
        if (debug_mode) {
            fputs("PostgreSQL query returned ", stdout);
            Print(&rec, stdout);
        }
        if (ZV_QUERY_prepare(&f->match, f->sql, f->kind->match_sql) == 0) {
            rc = Bind(&f->match, &rec);
            if (rc != 0)
                ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        }
    }
    Destructor(&rec);
    return rc;
}
