// A timed vehicle (visit) with one event per station it was seen at, and
// their rows in visit_tbl, event_tbl and eventType_tbl.
#pragma once

#include <sys/time.h>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "db/dbfield.h"
#include "db/pgq.h"
#include "db/sql.h"
#include "runtime/ptrvec.h"
#include "runtime/zvwire.h"

enum { ZVDB_EVENT_PREVIEW, ZVDB_EVENT_ORDER, ZVDB_EVENT_PAY, ZVDB_EVENT_PRESERVE, ZVDB_EVENT_SERVE, ZVDB_EVENT_GREET };

struct VISIT {
    int64_t id;
    int32_t is_driveoff;
    struct timeval begin_time;
    int32_t duration_dsec;
    PTRVEC events; // EVENT*, owned
    uint64_t null_mask;
};

struct EVENT {
    int32_t type;          // ZVDB_EVENT_xxx
    int32_t begin_dsec;    // from the visit's begin_time, negative before the order point
    int32_t duration_dsec; // ON to OFF, 0 when OFF was not seen
    VISIT *visit;          // back pointer, not owned
};

extern const DbField ZVDB_VISIT_fields[];

VISIT *ZVDB_VISIT_constructor(VISIT *visit);
VISIT *ZVDB_VISIT_destructor(VISIT *visit);
void ZVDB_VISIT_clear_events(VISIT *visit);
// 0, or -1 when the report lacks the order point's ON or OFF time.
int ZVDB_VISIT_set_data(VISIT *visit, const ZV_ORX_ORDER_EVENT *report);
EVENT *ZVDB_VISIT_find_event(VISIT *visit, int type);
int ZVDB_VISIT_db_store(VISIT *visit, ZV_SQL *sql, int flags);
int ZVDB_VISIT_db_fetch(VISIT *visit, ZV_SQL *sql, int64_t id);
int ZVDB_VISIT_fetch_between_times(PTRVEC *list, ZV_SQL *sql, time_t from, time_t to);
int ZVDB_VISIT_fetch_after_id(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit);
// Fills the record from a binary PostgreSQL result row; -1 when a column is
// missing or of another type.
int ZVDB_VISIT_pgq_set(VISIT *visit, PGQ *pgq, int row);
void ZVDB_VISIT_print(const VISIT *visit, FILE *stream);

EVENT *ZVDB_EVENT_constructor(EVENT *event, VISIT *visit);
EVENT *ZVDB_EVENT_destructor(EVENT *event);
struct timeval *ZVDB_EVENT_begin_time(const EVENT *event, struct timeval *out);
struct timeval *ZVDB_EVENT_end_time(const EVENT *event, struct timeval *out);
int ZVDB_EVENT_type_from_str(const char *text);
int ZVDB_EVENT_db_store(const EVENT *event, ZV_SQL *sql, int flags, int64_t visit_id);
int ZVDB_EVENT_db_fetchall(PTRVEC *list, ZV_SQL *sql, int64_t visit_id);
void ZVDB_EVENT_print(const EVENT *event, FILE *stream);
