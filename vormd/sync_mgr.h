// The head-office table sync: keeps the synced tables of the local database
// equal to their head-office counterparts over vormd's one PostgreSQL
// connection.
//
// A table without a position is loaded whole through a server-side cursor
// (DECLARE ... CURSOR WITH HOLD, FETCH, CLOSE); afterwards only the change
// journal dbChange_tbl is read from the table's position on. The journal is
// collapsed to one change per row, and the changes are applied in journal
// order, in chunks: a deleted row, or one head office no longer returns, is
// deleted; any other is fetched and stored (updated, or inserted when it is
// not there). Rows and position go into one local transaction, and the
// position (registry key "<table>_dbChange_id") only ever passes changes
// that were applied, so applying again after a crash does no harm. A journal
// read that finds nothing new asks for the journal's newest id: one below a
// table's position means head office's journal started again (emptied, its
// sequence restarted), and every table is loaded whole again.
//
// A replaced local database file is opened again when the sync next has
// work, and every table starts over from the position the new file holds
// (a fresh file: every table loaded whole), as after a restart.
//
// At most one sync query is pending on the connection. Work is triggered by
// the connection coming up, a NOTIFY on a table's channel (5 s after the
// last one, at most 30 s after the first), a table's re-sync signal and the
// answer to every sync query. Failed work is retried after a pause that
// doubles up to a minute, without holding up the other tables.
#pragma once

#include <stdint.h>

#include <string>

#include "db/pgq.h"
#include "db/sql.h"
#include "dbcj.h"
#include "runtime/cb.h"
#include "runtime/eventsrv.h"

struct PGCONN;
struct SYNC_DLG;
struct SYNC_TABLE;

enum {
    SYNC_DLG_CHANGES_PENDING = 0x2, // a journal read is due
    SYNC_DLG_DISABLED = 0x4,        // a row of its full load could not be stored: left alone until a restart
};

enum {
    SYNC_CONNECTED = 0x2,
    SYNC_DEVICE_KNOWN = 0x4,
    SYNC_LISTENING = 0x8,
    SYNC_BUSY = 0x10, // a sync query is queued or in flight
};

// What an insert or update action returns for a row that cannot be stored
// by what it holds (no id, a graphic without its picture): the row is set
// aside with a log line and the changes behind it go on. Any other non-zero
// result is a local failure, tried again.
constexpr int SYNC_ROW_UNUSABLE = 2;

constexpr int SYNC_NOTIFY_DELAY_SECS = 5;      // after the last NOTIFY of a burst
constexpr int SYNC_NOTIFY_MAX_DELAY_SECS = 30; // after its first
constexpr int SYNC_MAX_BACKOFF_SECS = 60;

// What the pending query of a table is.
enum { SYNC_Q_NONE, SYNC_Q_DECLARE, SYNC_Q_FETCH, SYNC_Q_CLOSE, SYNC_Q_JOURNAL, SYNC_Q_ROWS, SYNC_Q_NEWEST };

// A table's operations; each returns 0 on success, non-zero on failure.
struct SYNC_DLG_OPS {
    // Appends the full-load SELECT.
    int (*replace_records_query)(SYNC_DLG *dlg, CB *cb);
    void *unused;
    // Appends the SELECT of the head-office rows with these ids (count >= 1).
    int (*change_notice_query)(SYNC_DLG *dlg, CB *cb, const int64_t *ids, int count);
    // Stores a result row as a new local row (full load, into an emptied table);
    // SYNC_ROW_UNUSABLE for a row that cannot be stored.
    int (*insert_record_action)(SYNC_DLG *dlg, PGQ *pgq, int row);
    // Updates the local row from a result row, or inserts it when there is
    // none; SYNC_ROW_UNUSABLE for a row that cannot be stored.
    int (*update_record_action)(SYNC_DLG *dlg, PGQ *pgq, int row);
    // Deletes the local rows with these ids; null ids: every row.
    int (*delete_records)(SYNC_DLG *dlg, const int64_t *ids, int count);
};

struct SYNC_DLG {
    std::string tbl_name;     // local table; also the cursor name; lower-cased the journal's tbl_name and channel
    std::string registry_key; // tbl_name + "_dbChange_id"
    std::string id_column;
    const int32_t *resync_vsigs; // ended by -1
    int64_t dbChange_id;         // last journal entry applied; -1: a full load is due
    PGQ pgq;
    DBCJ journal; // collapsed, oldest first, not yet applied
    uint32_t flags;
    int32_t cursor_state; // 0 no cursor, 1 DECLARE sent, 2 first FETCH sent, 3 a following FETCH sent
    int32_t fetch_count;
    int64_t load_dbc_id;
    const SYNC_DLG_OPS *ops;

    const SYNC_TABLE *table; // the table's row of the synced family
    ZV_SQL *sql;             // the local database it is kept in
    int query;               // SYNC_Q_* of the pending query
    // Bumped by a re-sync: an answer to a query sent before it is not applied.
    uint32_t generation, query_generation;
    int in_query; // journal entries the pending change query is for
    int max_ids;  // journal entries per change query
    int failures; // in a row, for the pause before the next try
    EVENTSRV_HANDLER *backoff_h;
    ZV_QUERY insert_q, update_q; // the record's statements on the local database
    void *record;                // the table's record, reused for every row
};

// Null when the record cannot be allocated.
SYNC_DLG *SYNC_DLG_construct(SYNC_DLG *dlg, const SYNC_TABLE *table, ZV_SQL *sql);
SYNC_DLG *SYNC_DLG_destructor(SYNC_DLG *dlg);

// Builds the table list (the synced family, in its order), reads the
// positions and registers the handlers. Called once, before the event loop.
// 0, or -1 when it cannot be set up.
int start_sync_mgr(PGCONN *pg, ZV_SQL *sql);
// Gives the next query to the first table with work; never waits.
void sync_mgr_pump();
// Unregisters the handlers and releases the tables (tests and benchmarks).
void stop_sync_mgr();
