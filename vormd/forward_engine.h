// The scheme the three forwarders share: send the local rows after the
// resume point in id order, one query at a time, and move the point forward
// as head office confirms each query.
//
// The resume point rests on identity. The local registry keeps, per table,
// the last local id of the rows head office acknowledged
// ("<table>_forwarded_id", written after each acknowledged query) and the
// last id of the query on its way ("<table>_sending_id", written before it
// is sent), and head office's id of its newest row of this device as it
// stood then ("<table>_head_office_id", learnt from the resume query and
// from the id an insert returns). Only when that query's answer may have
// been lost (the connection dropped or the program stopped while it was out)
// is head office asked where it stands: the query went through when head
// office's newest row of this device is newer than the one remembered,
// since only this store adds rows of its device, one query at a time. The
// local row may have changed meanwhile: the kind brings head office's copy
// up to date (a void). Where head office's id is not known (an insert that
// returns none), its newest row is compared with the query's last local row
// instead, and the query counts as done only when they match and no row
// forwarded earlier looks the same. A store without the registry entry
// (upgraded from an older vormd) takes its first resume point from head
// office's newest row matched against all local rows, once.
//
// A row head office refuses as data (SQLSTATE classes 22 and 23) is set aside
// at once and the rows behind it go on; a refused query of several rows is
// first narrowed to one row per query. Set-aside rows are remembered in the
// registry ("<table>_refused_<id>", valued with the refusals so far) and sent
// again alone, taking turns with the other rows: FWD_RETRY_FIRST_SECS after
// being set aside (or after a start), then after twice the last wait up to
// FWD_RETRY_MAX_SECS, and after FWD_SET_ASIDE_TRIES refusals in all they are
// passed over with their dump in the log. With FWD_SET_ASIDE_MAX rows set
// aside, forwarding waits for them. Other failures (connection, head-office
// schema) are retried after a pause that doubles from the link's first pause
// up to its longest (PGCONN_TIMING; vormd: 1 s up to a minute), for as long
// as they last.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>

#include <map>
#include <string>

#include "db/pgq.h"
#include "db/sql.h"
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/ptrvec.h"

struct PGCONN;
struct ZVCLIENT;
struct FWD;

enum {
    FWD_FETCH_LIMIT = 100,
    FWD_PENDING_CAPACITY = 1000,
    FWD_SET_ASIDE_MAX = 1000,
    FWD_SET_ASIDE_TRIES = 12,
    FWD_RETRY_FIRST_SECS = 10,
    FWD_RETRY_MAX_SECS = 3600,
    FWD_NOTICE_MAX_DELAY_SECS = 30, // a delayed pump comes at most this long after the first notice of a burst
};

enum {
    FWD_PG_UP_FLG = 0x1,
    FWD_DEVICE_KNOWN_FLG = 0x2,
    FWD_REGISTRY_READ_FLG = 0x4,
    FWD_RESUME_KNOWN_FLG = 0x8,
    FWD_EVENT_TYPES_KNOWN_FLG = 0x10, // visits only
    FWD_REGISTRY_BEHIND_FLG = 0x20,   // the resume point or a finished set-aside row is not stored yet
    FWD_SET_ASIDE_FULL_FLG = 0x40,    // said once that forwarding waits for the set-aside rows
};

// What one forwarder does its own way. Records are the local record types
// (ORDER, VISIT, PROMO_IMPRSN), held as void pointers by the engine.
struct FWD_KIND {
    const char *table;        // local and head-office table, and the change notices' table name
    const char *fetch_name;   // named in its failure message
    const char *pgq_set_name; // likewise
    const char *resume_sql;   // $1 device id
    const char *match_sql;    // local rows matching head office's newest
    int notice_delay_secs;    // 0: a change notice pumps at once; else this long after the last of a burst
    int batch_max;            // records per insert query
    int dump_always;          // dump each sent record on standard output, not only with -d
    int (*fetch)(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit);
    // Reads head office's row 0 into a record and binds the local match
    // query with it: 0, or 1 after logging (FWD_bind_match).
    int (*bind_match)(FWD *f, PGQ *row);
    // Appends the insert's parameters to f->query and its text to f->text
    // for the n records.
    int (*build_insert)(FWD *f, void *const *recs, uint32_t n);
    int64_t (*id)(const void *rec);
    void (*print)(const void *rec, FILE *out);
    void (*destroy)(void *rec);
    // Runs before anything else while the connection is up: 1 when it queued
    // a query of its own (the forwarder then waits for it), else 0.
    int (*before)(FWD *f);
    // Head office's copy (row 0 of the resume query's answer) of the row
    // whose insert was in doubt, against the local row as it is now: head
    // office's id of the row when amend_sql must bring it up to date, else
    // 0. May be null.
    int64_t (*to_amend)(PGQ *row, const void *local);
    const char *amend_sql; // $1 head office's row id, $2 device id
};

// A row head office refused, waiting for its next try.
struct FWD_SET_ASIDE {
    void *rec;
    int tries;          // refusals so far; 0 once it is done with (head office took it, or it is passed over)
    struct timeval due; // monotonic
};

struct FWD {
    const FWD_KIND *kind;
    PGCONN *pg;
    ZV_SQL *sql;
    uint64_t sql_serial; // the connection (ZV_SQL.serial) the state below was read from
    uint32_t flags;
    int64_t resume_id; // the rows up to here are at head office or set aside
    int64_t doubt_id;  // 0, or the last row of the query whose answer was lost
    int64_t head_id;   // head office's newest id of this device's rows as far as known; -1: unknown
    int64_t amend_id;  // 0, or head office's id of the row amend_sql is to bring up to date
    PTRVEC pending;    // fetched, not yet confirmed, in id order
    uint32_t in_query; // pending records the outstanding insert carries
    int64_t sent_last; // last id of the outstanding insert, 0 when none
    int retrying;      // the outstanding insert carries the set-aside row sent_last
    int retry_went_last;
    PGQ query;
    PGQ_callback on_success, on_failure; // of the query sent last
    std::string text;
    ZV_QUERY match;
    int outstanding;
    int failures;            // failures in a row, for the pause before the next try
    int64_t narrow_until_id; // one row per insert up to this id
    EVENTSRV_HANDLER *backoff_h, *notice_h, *retry_h;
    double burst_start; // monotonic seconds of the first notice notice_h waits for
    std::map<int64_t, FWD_SET_ASIDE> set_aside; // by local id
    std::string forwarded_key, sending_key, refused_prefix, head_key;
    int32_t event_type_ids[6]; // visits: head-office ids of the local event kinds
};

// Sets the forwarder up on the connection, the local database and the hub
// client, and registers its signal handlers; 0, or -1.
int FWD_start(FWD *f, const FWD_KIND *kind, PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub);
// Sends what is due, when nothing of this forwarder is outstanding. A
// replaced local database file is opened again first; the forwarder then
// starts over from the new file's registry, as after a restart.
void FWD_pump(FWD *f);
// Queues f->query with f->text; the callbacks get f as their user value.
// An answer that comes after the local database was opened again is
// dropped: it belongs to the old file.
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
