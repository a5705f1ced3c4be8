// The backlog: finished orders and visits whose transaction the database
// did not take (disk full, locked too long) wait here, oldest first. They
// are stored again before every newer record and by a timer that backs off
// from 2 to 30 s, so nothing finished is lost to a passing failure and rows
// keep their arrival order. Past ZVDATA_MAX_BACKLOG of a kind the newest
// record is dropped, with a log line.
#include <algorithm>

#include "db/visit.h"
#include "runtime/errlog.h"
#include "zvdata.h"

namespace {

void free_order(ORDER *order)
{
    ZVDB_ORDER_destructor(order);
    delete order;
}

// Failures of a retry are not reported again: the first one was.
int store_order(ZVDATA *zd, ORDER *order, bool retry)
{
    if (ZVDB_ORDER_db_store(order, &zd->sql, ZV_SQL_TRANSACTION_FLG) != 0) {
        if (!retry)
            ERRLOG_REPORT("ZVDB_ORDER_db_store() failed.");
        return -1;
    }
    if (debug_mode)
        ZVDB_ORDER_print(order, stderr);
    ZVDATA_order_stored(zd, order);
    return 0;
}

// The visit of a report; -1 when the report makes none.
int make_visit(VISIT *visit, const ZV_ORX_ORDER_EVENT *report)
{
    ZVDB_VISIT_constructor(visit);
    if (ZVDB_VISIT_set_data(visit, report) == 0)
        return 0;
    ERRLOG_REPORT("ZVDB_VISIT_set_data() failed.");
    ZVDB_VISIT_destructor(visit);
    return -1;
}

int store_visit(ZVDATA *zd, VISIT *visit, bool retry)
{
    if (ZVDB_VISIT_db_store(visit, &zd->sql, ZV_SQL_TRANSACTION_FLG) != 0) {
        if (!retry)
            ERRLOG_REPORT("ZVDB_VISIT_db_store() failed.");
        return -1;
    }
    if (debug_mode)
        ZVDB_VISIT_print(visit, stderr);
    return 0;
}

// A kept report made a visit once, so it makes one again.
int store_kept_visit(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report)
{
    VISIT visit;
    if (make_visit(&visit, report) != 0)
        return 0; // nothing to keep
    int rc = store_visit(zd, &visit, true);
    ZVDB_VISIT_destructor(&visit);
    return rc;
}

size_t waiting(const ZVDATA *zd) { return zd->order_backlog.size() + zd->visit_backlog.size(); }

// Stores what waits, oldest first, up to the first failure of each kind;
// returns how much is left.
size_t flush(ZVDATA *zd)
{
    size_t before = waiting(zd);
    if (before == 0)
        return 0;
    while (!zd->order_backlog.empty() && store_order(zd, zd->order_backlog.front(), true) == 0) {
        free_order(zd->order_backlog.front());
        zd->order_backlog.pop_front();
    }
    while (!zd->visit_backlog.empty() && store_kept_visit(zd, &zd->visit_backlog.front()) == 0)
        zd->visit_backlog.pop_front();
    size_t left = waiting(zd);
    if (left == 0) {
        ERRLOG_REPORT("%zu orders and visits kept in memory are stored now.", before);
        zd->backlog_full_logged = 0;
    }
    return left;
}

int retry_h(void *arg);

// Keeps the retry timer armed exactly while something waits.
void schedule(ZVDATA *zd)
{
    if (waiting(zd) == 0) {
        if (zd->retry_timer)
            EVENTSRV_remove_handler(zd->srv, zd->retry_timer);
        zd->retry_timer = nullptr;
        zd->retry_seconds = 0;
        return;
    }
    if (zd->retry_timer || !zd->srv)
        return;
    if (zd->retry_seconds <= 0)
        zd->retry_seconds = ZVDATA_RETRY_FIRST_SECONDS;
    const struct timeval delay = {zd->retry_seconds, 0}, once = {0, 0};
    zd->retry_timer = EVENTSRV_register_timer_handler(zd->srv, 10, &delay, &once, retry_h, zd);
}

int retry_h(void *arg)
{
    auto *zd = static_cast<ZVDATA *>(arg);
    zd->retry_timer = nullptr; // a one-shot timer: removed once this returns
    if (flush(zd) > 0)
        zd->retry_seconds = std::min(2 * zd->retry_seconds, ZVDATA_RETRY_MAX_SECONDS);
    schedule(zd);
    return 0;
}

// A record may join the backlog unless its kind's backlog is full.
template <typename T> bool may_keep(ZVDATA *zd, const std::deque<T> &backlog, const char *what)
{
    if (backlog.size() >= ZVDATA_MAX_BACKLOG) {
        if (!zd->backlog_full_logged) {
            zd->backlog_full_logged = 1;
            ERRLOG_REPORT("%zu %ss wait for the database already; newer ones are dropped until it takes them.",
                          backlog.size(), what);
        }
        return false;
    }
    if (waiting(zd) == 0)
        ERRLOG_REPORT("the database refused a %s; it is kept in memory and stored again shortly.", what);
    return true;
}

} // namespace

void ZVDATA_store_order(ZVDATA *zd, const ORDER *order)
{
    auto *copy = new ORDER;
    if (!ZVDB_ORDER_copy_constructor(copy, order)) {
        ERRLOG_REPORT("ZVDB_ORDER_copy_constructor() failed.");
        delete copy;
        return;
    }
    flush(zd); // older records first
    if (zd->order_backlog.empty() && store_order(zd, copy, false) == 0)
        free_order(copy);
    else if (may_keep(zd, zd->order_backlog, "finished order"))
        zd->order_backlog.push_back(copy);
    else
        free_order(copy);
    schedule(zd);
}

int ZVDATA_store_visit(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report)
{
    VISIT visit;
    if (make_visit(&visit, report) != 0)
        return -1;
    flush(zd);
    if (!zd->visit_backlog.empty() || store_visit(zd, &visit, false) != 0) {
        if (may_keep(zd, zd->visit_backlog, "visit"))
            zd->visit_backlog.push_back(*report);
    }
    ZVDB_VISIT_destructor(&visit);
    schedule(zd);
    return 0;
}

ORDER *ZVDATA_waiting_order(ZVDATA *zd, int32_t order_no)
{
    for (auto it = zd->order_backlog.rbegin(); it != zd->order_backlog.rend(); ++it)
        if ((*it)->order_no == order_no)
            return *it;
    return nullptr;
}

void ZVDATA_free_backlog(ZVDATA *zd)
{
    if (flush(zd) > 0)
        ERRLOG_REPORT("%zu finished orders and %zu visits could not be stored before exit.", zd->order_backlog.size(),
                      zd->visit_backlog.size());
    for (ORDER *order : zd->order_backlog)
        free_order(order);
    zd->order_backlog.clear();
    zd->visit_backlog.clear();
    schedule(zd);
}
