#pragma once
// Visits as the data writer stores them, described by their order and serve
// times, for the metrics tests.
#include <ctime>

#include "db/visit.h"

struct VisitSpec {
    time_t begin;   // order ON
    int order_dsec; // order ON to OFF, tenths of a second
    int serve_at;   // serve ON, tenths after begin
    int serve_dsec; // serve ON to OFF; < 0: no serve event
    bool driveoff;
};

inline ZV_ORX_ORDER_EVENT VISITS_report(const VisitSpec &v)
{
    ZV_ORX_ORDER_EVENT r = {};
    auto tv = [&](int dsec) { return timeval{v.begin + dsec / 10, (dsec % 10) * 100000}; };
    r.flags = v.driveoff ? (uint32_t)ZV_ORX_DRIVEOFF_FLG : 0u;
    r.event[ZV_ORX_ORDER] = {tv(0), tv(v.order_dsec)};
    if (v.serve_dsec >= 0)
        r.event[ZV_ORX_SERVE] = {tv(v.serve_at), tv(v.serve_at + v.serve_dsec)};
    return r;
}

// Stores the visit with its events in its own transaction; 0 on success.
inline int VISITS_store(ZV_SQL *sql, const VisitSpec &s)
{
    VISIT v;
    ZVDB_VISIT_constructor(&v);
    ZV_ORX_ORDER_EVENT r = VISITS_report(s);
    int failed = ZVDB_VISIT_set_data(&v, &r) || ZVDB_VISIT_db_store(&v, sql, ZV_SQL_TRANSACTION_FLG);
    ZVDB_VISIT_destructor(&v);
    return failed;
}
