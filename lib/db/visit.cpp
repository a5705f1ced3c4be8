// Visits (timed vehicles) and their station events.
#include "db/visit.h"

#include <cstdlib>
#include <cstring>

#include "db/rowlist.h"
#include "db/sql_internal.h"
#include "runtime/errlog.h"
#include "runtime/timeval.h"

// Moves visits and their station events between a station report, the SQLite tables, PostgreSQL
// rows and printed text. A report fills a visit and builds its event list; storing writes the
// visit row first because the event rows need its id. Fetching also reads visits first, then their
// events, and then points the events back at their visit. That pointer must be set before an
// event's absolute time is asked for, since events hold only tenths of a second relative to the
// visit's begin_time. Statements are kept per thread between calls.
static const char VISIT_TBL[] = "visit_tbl";
// The position is the event type. ZVDB_VISIT_set_data uses the report's index as the type, so this
// order must match the report's. The texts must equal eventType_tbl.description, through which
// events are stored and read.
static const char *const EVENT_NAMES[] = {"Preview", "Order", "Pay", "PreServe", "Serve", "Greet"};
enum { EVENT_TYPES = sizeof EVENT_NAMES / sizeof EVENT_NAMES[0] };

const DbField ZVDB_VISIT_fields[] = {
    DBFIELD(VISIT, id, DBFIELD_KEY, 0),
    DBFIELD(VISIT, begin_time, DBFIELD_TIMESTAMP, 1),
    DBFIELD(VISIT, is_driveoff, DBFIELD_BOOLEAN, 2),
    DBFIELD(VISIT, duration_dsec, DBFIELD_INTEGER, 3),
    DBFIELD_END,
};

// Returns null when the event list cannot be set up. Events added to the list belong to the visit
// and are released with free(), so they must come from malloc.
VISIT *ZVDB_VISIT_constructor(VISIT *visit)
{
    memset(visit, 0, sizeof(*visit));
    if (!PTRVEC_constructor(&visit->events, 10))
        return nullptr;
    return visit;
}

void ZVDB_VISIT_clear_events(VISIT *visit)
{
    while (visit->events.count > 0)
        free(PTRVEC_removeHead(&visit->events));
}

VISIT *ZVDB_VISIT_destructor(VISIT *visit)
{
    if (visit->events.items)
        ZVDB_VISIT_clear_events(visit);
    PTRVEC_destructor(&visit->events);
    return visit;
}

static bool is_set(const struct timeval *tv) { return tv->tv_sec != 0 || tv->tv_usec != 0; }

// The difference is signed: a station that went on 5 s before the order station gives -50.
static int32_t dsec_between(const struct timeval *later, const struct timeval *earlier)
{
    struct timeval d;
    TIMEVAL_sub(&d, later, earlier);
    return (int32_t)TIMEVAL_to_dsec(&d);
}

// An event that cannot be appended is freed here; once appended it belongs to the visit.
static EVENT *add_event(VISIT *visit, int type)
{
    auto *event = static_cast<EVENT *>(malloc(sizeof(EVENT)));
    if (!event || !PTRVEC_addTail(&visit->events, ZVDB_EVENT_constructor(event, visit))) {
        ERRLOG_REPORT("out of memory adding an event.");
        free(event);
        return nullptr;
    }
    event->type = type;
    return event;
}

// Times are taken relative to the order station's on time, so that station needs both times;
// otherwise the result is -1 with the old events already gone. Example: order on at 100 s and off
// at 130 s, serve on at 150 s and off at 165 s. The serve event gets begin_dsec 500 and
// duration_dsec 150, and the visit lasts 650, up to the latest time seen at any station.
int ZVDB_VISIT_set_data(VISIT *visit, const ZV_ORX_ORDER_EVENT *report)
{
    ZVDB_VISIT_clear_events(visit);
    visit->is_driveoff = 0;
    const ZV_ORX_EVENT_TIMES *order = &report->event[ZV_ORX_ORDER];
    if (!is_set(&order->on) || !is_set(&order->off)) {
        ERRLOG_REPORT("ZV_ORX_ORDER_EVENT contains uninitialized time(s).");
        return -1;
    }
    visit->begin_time = order->on;
    struct timeval latest = order->off;
    visit->is_driveoff = (report->flags & ZV_ORX_DRIVEOFF_FLG) ? 1 : 0;
    for (int i = 0; i < (int)ZV_ORX_EVENTS; i++) {
        const ZV_ORX_EVENT_TIMES *t = &report->event[i];
        if (!is_set(&t->on))
            continue;
        EVENT *event = add_event(visit, i);
        if (!event)
            return -1;
        event->begin_dsec = dsec_between(&t->on, &order->on);
        // A station that went on but has no off time gets duration 0, yet its on time can still
        // lengthen the visit.
        if (!is_set(&t->off)) {
            event->duration_dsec = 0;
            if (TIMEVAL_gt(&t->on, &latest))
                latest = t->on;
        } else {
            event->duration_dsec = dsec_between(&t->off, &t->on);
            if (TIMEVAL_gt(&t->off, &latest))
                latest = t->off;
        }
    }
    visit->duration_dsec = dsec_between(&latest, &order->on);
    return 0;
}

// Returns the first event of the type, or null. The visit still owns it, so the pointer ends with
// the next ZVDB_VISIT_clear_events.
EVENT *ZVDB_VISIT_find_event(VISIT *visit, int type)
{
    for (uint32_t i = 0; i < visit->events.count; i++) {
        auto *event = static_cast<EVENT *>(PTRVEC_at(&visit->events, i));
        if (event->type == type)
            return event;
    }
    return nullptr;
}

int ZVDB_VISIT_db_store(VISIT *visit, ZV_SQL *sql, int flags)
{
    static thread_local ZV_QUERY query;
    if (ZV_SQL_begin_transaction(sql, flags) != 0)
        return ZV_SQL_finish_transaction(sql, flags, 1);
    // Bit 0 belongs to id. Setting it marks the id as NULL, so the database assigns a new one and
    // storing a visit twice adds two rows. The events below are stored under the id the visit
    // holds after this insert.
    int failed =
        ZV_SQL_RUN(ZV_QUERY_sexec_insert, &query, sql, VISIT_TBL, ZVDB_VISIT_fields, visit, visit->null_mask | 1);
    // The first failure ends the loop. The transaction flag is removed for the events, so they
    // join the visit's transaction instead of opening their own, and one commit or rollback covers
    // them all.
    for (uint32_t i = 0; !failed && i < visit->events.count; i++)
        failed = ZV_SQL_RUN(ZVDB_EVENT_db_store, static_cast<EVENT *>(PTRVEC_at(&visit->events, i)), sql,
                            flags & ~ZV_SQL_TRANSACTION_FLG, visit->id);
    return ZV_SQL_finish_transaction(sql, flags, failed);
}

static void set_back_pointers(VISIT *visit)
{
    for (uint32_t i = 0; i < visit->events.count; i++)
        static_cast<EVENT *>(PTRVEC_at(&visit->events, i))->visit = visit;
}

// On -1 the visit may already hold the new columns without its events, so its content should not
// be used.
int ZVDB_VISIT_db_fetch(VISIT *visit, ZV_SQL *sql, int64_t id)
{
    static thread_local ZV_QUERY query;
    visit->id = id;
    if (ZV_SQL_RUN(ZV_QUERY_sexec_fetch, &query, sql, VISIT_TBL, ZVDB_VISIT_fields, visit, &visit->null_mask, id) !=
            0 ||
        ZV_SQL_RUN(ZVDB_EVENT_db_fetchall, &visit->events, sql, id) != 0)
        return -1;
    set_back_pointers(visit);
    return 0;
}

static void *visit_construct(void *record) { return ZVDB_VISIT_constructor(static_cast<VISIT *>(record)); }

static void *visit_destruct(void *record) { return ZVDB_VISIT_destructor(static_cast<VISIT *>(record)); }

static int visit_fill(ZV_QUERY *query, void *record)
{
    auto *visit = static_cast<VISIT *>(record);
    ZV_QUERY_DbField_set(query, visit, &visit->null_mask, ZVDB_VISIT_fields);
    return 0;
}

static const ZV_ROWLIST VISIT_ROWS = {sizeof(VISIT), visit_construct, visit_destruct, visit_fill, "visits"};

// Runs a prepared, bound visit query, then reads every visit's events.
static int read_visits(ZV_QUERY *query, PTRVEC *list, ZV_SQL *sql)
{
    // The list of visits is complete before the first event query starts.
    if (ZV_ROWLIST_exec(query, list, &VISIT_ROWS) != 0)
        return -1;
    for (uint32_t i = 0; i < list->count; i++) {
        auto *visit = static_cast<VISIT *>(PTRVEC_at(list, i));
        if (ZV_SQL_RUN(ZVDB_EVENT_db_fetchall, &visit->events, sql, visit->id) != 0)
            return -1;
        set_back_pointers(visit);
    }
    return 0;
}

int ZVDB_VISIT_fetch_between_times(PTRVEC *list, ZV_SQL *sql, time_t from, time_t to)
{
    static thread_local ZV_QUERY query;
    // Both ends are included. datetime() turns the bound values into the stored form with a space
    // between date and time; the bound form has a T there, which would sort after all stored times
    // of that day.
    if (ZV_QUERY_sinit_select(&query, sql, ZVDB_VISIT_fields, VISIT_TBL,
                              "WHERE begin_time >= datetime(?1) AND begin_time <= datetime(?2) "
                              "ORDER BY begin_time") != 0)
        return -1;
    struct timeval tv_from = {from, 0}, tv_to = {to, 0};
    if (ZV_QUERY_append_dateTime(&query, &tv_from, 0) != 0 || ZV_QUERY_append_dateTime(&query, &tv_to, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    return read_visits(&query, list, sql);
}

int ZVDB_VISIT_fetch_after_id(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit)
{
    static thread_local ZV_QUERY query;
    if (ZV_ROWLIST_select_after_id(&query, sql, ZVDB_VISIT_fields, VISIT_TBL, after_id, limit) != 0)
        return -1;
    return read_visits(&query, list, sql);
}

void ZVDB_VISIT_print(const VISIT *visit, FILE *stream)
{
    fputs("VISIT { ", stream);
    DbField_print(ZVDB_VISIT_fields, stream, visit, &visit->null_mask);
    fputs("\n--- events ---\n", stream);
    for (uint32_t i = 0; i < visit->events.count; i++)
        ZVDB_EVENT_print(static_cast<const EVENT *>(PTRVEC_at(&visit->events, i)), stream);
    fputs("}\n", stream);
    fflush(stream);
}

// ---- Events -------------------------------------------------------------------

EVENT *ZVDB_EVENT_constructor(EVENT *event, VISIT *visit)
{
    event->type = 0;
    event->begin_dsec = 0;
    event->duration_dsec = 0;
    event->visit = visit;
    return event;
}

// An event owns nothing, so there is nothing to release; its memory is freed by whoever allocated
// it.
EVENT *ZVDB_EVENT_destructor(EVENT *event) { return event; }

struct timeval *ZVDB_EVENT_begin_time(const EVENT *event, struct timeval *out)
{
    return ZV_SQL_add_dsec(out, &event->visit->begin_time, event->begin_dsec);
}

// Needs event->visit, as the begin time does. With a visit begun at 15:23:45, begin_dsec 500 and
// duration_dsec 150, the event runs from 15:24:35 to 15:24:50.
struct timeval *ZVDB_EVENT_end_time(const EVENT *event, struct timeval *out)
{
    struct timeval begin;
    ZVDB_EVENT_begin_time(event, &begin);
    return ZV_SQL_add_dsec(out, &begin, event->duration_dsec);
}

static const char *event_type_name(int type)
{
    return type >= 0 && type < EVENT_TYPES ? EVENT_NAMES[type] : "UNDEFINED";
}

// The match is exact, including case; unknown text gives -1, which event_fill uses to reject the
// row.
int ZVDB_EVENT_type_from_str(const char *text)
{
    for (int i = 0; i < EVENT_TYPES; i++)
        if (strcmp(text, EVENT_NAMES[i]) == 0)
            return i;
    return -1;
}

int ZVDB_EVENT_db_store(const EVENT *event, ZV_SQL *sql, int flags, int64_t visit_id)
{
    static thread_local ZV_QUERY query;
    if (ZV_SQL_begin_transaction(sql, flags) != 0)
        return ZV_SQL_finish_transaction(sql, flags, 1);
    // Starts as failed, so a prepare or bind error ends in the failure path; only a successful
    // exec clears it.
    int failed = 1;
    if (ZV_QUERY_prepare(&query, sql,
                         "INSERT INTO event_tbl ( visit_id, eventType_id, begin_dsec, duration_dsec "
                         ") VALUES ( ?1, ( SELECT id FROM eventType_tbl WHERE description = ?2 ), "
                         "?3, ?4 );") != 0)
        ;
    else if (ZV_QUERY_append_int64(&query, visit_id, 0) != 0 ||
             ZV_QUERY_append_text(&query, event_type_name(event->type), 0) != 0 ||
             ZV_QUERY_append_int32(&query, event->begin_dsec, 0) != 0 ||
             ZV_QUERY_append_int32(&query, event->duration_dsec, 0) != 0)
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
    else
        failed = ZV_SQL_RUN(ZV_QUERY_exec, &query, nullptr, nullptr);
    return ZV_SQL_finish_transaction(sql, flags, failed);
}

static void *event_construct(void *record) { return ZVDB_EVENT_constructor(static_cast<EVENT *>(record), nullptr); }

// Column numbers 0, 1 and 2 follow the SELECT in ZVDB_EVENT_db_fetchall and must change with it.
static int event_fill(ZV_QUERY *query, void *record)
{
    auto *event = static_cast<EVENT *>(record);
    const char *description;
    // A damaged row is left out; the visit's other events are still read.
    if (ZV_QUERY_get_text(query, 0, &description) != 0) {
        ERRLOG_REPORT("description is NULL");
        return -1;
    }
    event->type = ZVDB_EVENT_type_from_str(description);
    if (event->type < 0) {
        ERRLOG_REPORT("Unrecognized type string \"%s\"", description);
        return -1;
    }
    if (ZV_QUERY_get_int32(query, 1, &event->begin_dsec) != 0) {
        ERRLOG_REPORT("begin_dsec is NULL");
        return -1;
    }
    if (ZV_QUERY_get_int32(query, 2, &event->duration_dsec) != 0) {
        ERRLOG_REPORT("duration_dsec is NULL");
        return -1;
    }
    return 0;
}

static const ZV_ROWLIST EVENT_ROWS = {sizeof(EVENT), event_construct, nullptr, event_fill, "events"};

int ZVDB_EVENT_db_fetchall(PTRVEC *list, ZV_SQL *sql, int64_t visit_id)
{
    static thread_local ZV_QUERY query;
    // The join turns the type id back into its description. There is no ORDER BY, so callers
    // cannot rely on the order of the events.
    if (ZV_QUERY_prepare(&query, sql,
                         "SELECT b.description, a.begin_dsec, a.duration_dsec FROM event_tbl a, "
                         "eventType_tbl b WHERE a.visit_id = ?1 AND a.eventType_id = b.id;") != 0)
        return -1;
    if (ZV_QUERY_append_int64(&query, visit_id, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return -1;
    }
    return ZV_ROWLIST_exec(&query, list, &EVENT_ROWS);
}

void ZVDB_EVENT_print(const EVENT *event, FILE *stream)
{
    // Tenths are split into seconds and one digit. labs keeps a second minus sign out: -25 prints
    // as -2.5, not -2.-5.
    fprintf(stream, "\tEVENT: type= \"%s\", begin= %d.%ld sec, duration= %d.%1ld sec\n", event_type_name(event->type),
            event->begin_dsec / 10, labs((long)(event->begin_dsec % 10)), event->duration_dsec / 10,
            labs((long)(event->duration_dsec % 10)));
    fflush(stream);
}

// Fills only the visit's own columns; the event list is left as it was.
int ZVDB_VISIT_pgq_set(VISIT *visit, PGQ *pgq, int row)
{
    return PGQ_DbField_set(pgq, visit, &visit->null_mask, ZVDB_VISIT_fields, row);
}
