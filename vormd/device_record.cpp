/*
 * Looks up one device_tbl row by guid and publishes its numbers through globals, registry keys and
 * virtual signals. The first VSIG_PG_UP runs lookup(), whose answer goes to found() or failed(); a
 * missing row or a failed query arms a timer for another try, and a change notice starts a new
 * lookup at once. When the connection is lost, the manager waits for VSIG_PG_UP again. All of this
 * shares the single static M, so there can be only one such manager in the program.
 */
#include "device_record.h"

#include "db/pgq.h"
#include "db/registry.h"
#include "pgconn.h"
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "vormd_main.h"

int64_t device_id, device_pos_id, device_schedule_id;

namespace {

const int PRIORITY = 10;

struct Mgr {
    PGCONN *pg;
    ZV_SQL *sql;
    uint32_t guid;
    int listening;
    int known; // the globals hold head office's row
    // What will start the next lookup: the repeating timer or the VSIG_PG_UP handler, never both;
    // null while neither is set.
    EVENTSRV_HANDLER *pending;
    PGQ query;
} M;

void raise_vsig(int key) { EVENTSRV_vsignal(&thread_eventsrv, key); }

void remove_pending()
{
    if (M.pending) {
        EVENTSRV_remove_handler(&thread_eventsrv, M.pending);
        M.pending = nullptr;
    }
}

int lookup(void *);

void arm_timer(int first_secs)
{
    // Replaces whatever was waiting, so lookups do not pile up. lookup() removes the timer in
    // turn, and the 3 s period matters only until then.
    remove_pending();
    struct timeval first = {first_secs, 0}, period = {3, 0};
    M.pending = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &first, &period, lookup, nullptr);
}

void notified(void *)
{
    ERRLOG_DEBUG("record change notification received.");
    // The globals keep their old numbers, but reopened() must not copy them into a new registry
    // until the row has been read again.
    M.known = 0;
    raise_vsig(VSIG_DEVICE_UNKNOWN);
    arm_timer(0);
}

void failed(void *, void *, PGQ *q)
{
    ERRLOG_REPORT("PGQ failed: %s", PGQ_errmsg(q));
    arm_timer(3);
}

// Takes an int8 column into *value; 1 after logging when it is NULL or not an int8.
int column(PGQ *q, int col, const char *name, int64_t *value)
{
    int rc = PGQ_get_int64(q, value, 0, col);
    if (rc != 0)
        ERRLOG_REPORT("ERROR: device_tbl.%s is NULL for guid= %lu", name, (unsigned long)M.guid);
    return rc;
}

// Mirrors a changed value into the registry, raising its signal first.
void mirror(const char *key, int64_t value, int vsig)
{
    int64_t stored;
    // A key that is not stored reads as -1. If the registry holds 4 and head office says 9, the
    // signal is raised and then 9 is stored; equal values cause neither.
    if (REGISTRY_int_fetch(M.sql, &stored, key, -1) != 0) {
        ERRLOG_REPORT("ERROR: REGISTRY_int_fetch() failed.");
        return;
    }
    if (stored == value)
        return;
    ERRLOG_DEBUG("%s changed from %lld to %lld", key, (long long)stored, (long long)value);
    raise_vsig(vsig);
    if (REGISTRY_int_set(M.sql, key, value) != 0)
        ERRLOG_REPORT("ERROR: REGISTRY_int_set() failed.");
}

void found(void *, void *, PGQ *q)
{
    int64_t stored;
    if (REGISTRY_int_fetch(M.sql, &stored, "device_id", -1) != 0) {
        ERRLOG_REPORT("ERROR: REGISTRY_int_fetch() failed.");
        return;
    }
    if (PGQ_ntuples(q) < 1) {
        ERRLOG_REPORT("No device record found for guid= %lu", (unsigned long)M.guid);
        M.known = 0;
        arm_timer(3);
        // Only device_id is reset; the pos_id and schedule_id keys keep their last values.
        if (stored != -1 && REGISTRY_int_set(M.sql, "device_id", -1) != 0)
            ERRLOG_REPORT("ERROR: REGISTRY_int_set() failed.");
        return;
    }
    int64_t v;
    if (column(q, 0, "id", &v) != 0)
        return;
    device_id = v;
    ERRLOG_DEBUG("device_tbl.id= %lld", (long long)v);
    if (v != stored && REGISTRY_int_set(M.sql, "device_id", v) != 0)
        ERRLOG_REPORT("ERROR: REGISTRY_int_set() failed.");
    // A NULL pos_id leaves the global as it was, and mirror() then compares that older number.
    // schedule_id is treated the same way below.
    if (column(q, 1, "pos_id", &v) == 0)
        device_pos_id = v;
    ERRLOG_DEBUG("device_tbl.pos_id= %lld", (long long)device_pos_id);
    mirror("pos_id", device_pos_id, VSIG_POS_ID_CHANGED);
    if (column(q, 2, "schedule_id", &v) == 0)
        device_schedule_id = v;
    ERRLOG_DEBUG("device_tbl.schedule_id= %lld", (long long)device_schedule_id);
    mirror("schedule_id", device_schedule_id, VSIG_SCHEDULE_ID_CHANGED);
    // Set after the three globals are filled, so a handler of VSIG_DEVICE_KNOWN can use them; the
    // forwarders put device_id into their queries from then on.
    M.known = 1;
    raise_vsig(VSIG_DEVICE_KNOWN);
}

// The local database file was replaced: the new file's registry gets the
// row's numbers (while they are not known, the next lookup writes them).
int reopened(void *)
{
    if (!M.known)
        return 0;
    const struct {
        const char *key;
        int64_t value;
    } values[] = {{"device_id", device_id}, {"pos_id", device_pos_id}, {"schedule_id", device_schedule_id}};
    for (const auto &v : values) {
        if (REGISTRY_int_set(M.sql, v.key, v.value) != 0)
            ERRLOG_REPORT("ERROR: REGISTRY_int_set() failed.");
    }
    return 0;
}

int lookup(void *)
{
    // Done on the first lookup only, as pg_lost() leaves the flag set. Listening comes before the
    // SELECT, so a change made after the row was read still brings a notice.
    if (!M.listening) {
        PGCONN_listen(M.pg, "device_tbl", notified, nullptr);
        M.listening = 1;
    }
    remove_pending();
    // Drops the previous lookup's parameter, so that the guid is $1 again; a guid of 4294967295
    // goes out as -1.
    PGQ_reset(&M.query);
    // The guid is unsigned; head office stores its bit pattern as an int4.
    PGQ_append_int32(&M.query, (int32_t)M.guid, 0);
    PGCONN_send(M.pg, &M.query, found, failed, nullptr,
                "SELECT id, pos_id, schedule_id FROM device_tbl WHERE guid = $1;");
    return 0;
}

int pg_lost(void *)
{
    // A timer left running would send lookups while the connection is down.
    remove_pending();
    M.known = 0;
    M.pending = EVENTSRV_register_vsig_handler(&thread_eventsrv, PRIORITY, VSIG_PG_UP, lookup, nullptr);
    raise_vsig(VSIG_DEVICE_UNKNOWN);
    return 0;
}

} // namespace

int start_device_record_mgr(PGCONN *pg, ZV_SQL *sql, uint32_t guid)
{
    ERRLOG_DEBUG("%s()", "start_device_record_mgr");
    M.pg = pg;
    M.sql = sql;
    M.guid = guid;
    if (!PGQ_constructor(&M.query))
        return -1;
    // Kept in M.pending because lookup() removes it when it runs; the other two handlers stay
    // registered.
    M.pending = EVENTSRV_register_vsig_handler(&thread_eventsrv, PRIORITY, VSIG_PG_UP, lookup, nullptr);
    if (!M.pending || !EVENTSRV_register_vsig_handler(&thread_eventsrv, PRIORITY, VSIG_PG_LOST, pg_lost, nullptr) ||
        !EVENTSRV_register_vsig_handler(&thread_eventsrv, PRIORITY, VSIG_LOCAL_DB_REOPENED, reopened, nullptr))
        return -1;
    return 0;
}
