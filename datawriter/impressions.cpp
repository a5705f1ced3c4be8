// Promotion impressions: stored when they fall in a window in which a guest
// could have seen them (a vehicle at the order point, or, with
// pos_greet_time, from shortly before an order began).
#include <algorithm>

#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "zvdata.h"

namespace {

bool is_queued_mode(int mode)
{
    return mode == 0 || mode == 1 || mode == 4; // PRESELL, POP, POSTSELL
}

void print_traced(const char *what, const PROMO_IMPRSN *rec)
{
    if (!debug_mode)
        return;
    fputs(what, stderr);
    PROMO_IMPRSN_print(rec, stderr);
}

void store(ZVDATA *zd, PROMO_IMPRSN *rec)
{
    if (ZV_SQL_RUN(PROMO_IMPRSN_db_store, rec, &zd->sql, ZV_SQL_TRANSACTION_FLG) != 0)
        return;
    print_traced("Stored ", rec);
}

void free_impression(PROMO_IMPRSN *rec)
{
    PROMO_IMPRSN_destructor(rec);
    delete rec;
}

__attribute__((format(printf, 1, 0))) void trace_time(const char *format, const struct timeval *a,
                                                      const struct timeval *b)
{
    if (!debug_mode)
        return;
    char x[64], y[64] = "";
    TIMEVAL_format(a, x, sizeof x);
    if (b)
        TIMEVAL_format(b, y, sizeof y);
    ERRLOG_report_at(__FILE__, __LINE__, format, x, y);
}

// Takes an impression that overlaps a window beginning at begin: moved up to
// the window's begin when it began earlier, its duration kept; cut at end
// (when given) when it runs past it.
void include(ZVDATA *zd, PROMO_IMPRSN *rec, const struct timeval *begin, const struct timeval *end)
{
    ERRLOG_DEBUG("\tInclude");
    if (PROMO_IMPRSN_begins_before(rec, begin))
        rec->begin_time = *begin;
    if (end && !PROMO_IMPRSN_ends_before(rec, end)) {
        struct timeval d;
        rec->duration_dsec = (int32_t)TIMEVAL_to_dsec(TIMEVAL_sub(&d, end, &rec->begin_time));
    }
    store(zd, rec);
}

void sort_queue(ZVDATA *zd)
{
    std::stable_sort(zd->impressions.begin(), zd->impressions.end(), [](const PROMO_IMPRSN *a, const PROMO_IMPRSN *b) {
        return TIMEVAL_lt(&a->begin_time, &b->begin_time);
    });
}

// Consumes the queued impressions that begin before the window's end (all
// of them when end is null).
void window_pass(ZVDATA *zd, const struct timeval *begin, const struct timeval *end)
{
    sort_queue(zd);
    size_t taken = 0;
    for (PROMO_IMPRSN *rec : zd->impressions) {
        if (end && !PROMO_IMPRSN_begins_before(rec, end))
            break;
        struct timeval rec_end;
        PROMO_IMPRSN_end_time(rec, &rec_end);
        trace_time("POP begins %s, ends %s", &rec->begin_time, &rec_end);
        if (PROMO_IMPRSN_ends_before(rec, begin))
            ERRLOG_DEBUG("\tDiscard");
        else
            include(zd, rec, begin, end);
        free_impression(rec);
        taken++;
    }
    zd->impressions.erase(zd->impressions.begin(), zd->impressions.begin() + (long)taken);
}

} // namespace

void ZVDATA_process_promo(ZVDATA *zd, const ZV_PROMO *promo)
{
    ERRLOG_DEBUG("\ttype= ZV_MSG_PROMO");
    if (!PROMO_IMPRSN_mode_name(promo->mode)) {
        ERRLOG_REPORT("promotion impression with unknown mode %d dropped.", promo->mode);
        return;
    }
    if (ZVDATA_check_promo(zd, promo) != 0)
        return;
    auto *rec = new PROMO_IMPRSN;
    PROMO_IMPRSN_constructor(rec);
    if (PROMO_IMPRSN_set_data(rec, &zd->sql, promo) != 0) {
        // Without its mode's row the impression would be stored against no mode.
        ERRLOG_REPORT("PROMO_IMPRSN_set_data() failed; impression dropped.");
        free_impression(rec);
        return;
    }
    print_traced("Received ", rec);
    if (!is_queued_mode(promo->mode)) {
        store(zd, rec);
        free_impression(rec);
        return;
    }
    while (zd->impressions.size() >= ZVDATA_MAX_QUEUED_IMPRESSIONS) {
        free_impression(zd->impressions.front());
        zd->impressions.erase(zd->impressions.begin());
    }
    zd->impressions.push_back(rec);
}

void ZVDATA_process_orx(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report)
{
    if (ZVDATA_check_visit(zd, report) != 0 || ZVDATA_store_visit(zd, report) != 0)
        return;
    // The visit is stored, or kept until the database takes it: either way
    // a guest was there to see what the screen showed.
    if (!zd->have_greet_time) {
        const struct timeval *begin = &report->event[ZV_ORX_ORDER].on;
        const struct timeval *end = &report->event[ZV_ORX_ORDER].off;
        trace_time("Impression window %s to %s", begin, end);
        window_pass(zd, begin, end);
    }
}

void ZVDATA_order_window(ZVDATA *zd, const struct timeval *order_begin)
{
    struct timeval begin;
    TIMEVAL_sub(&begin, order_begin, &zd->pos_greet_time);
    trace_time("Impression window begins %s%s", &begin, nullptr);
    window_pass(zd, &begin, nullptr);
}

void ZVDATA_free_impressions(ZVDATA *zd)
{
    for (PROMO_IMPRSN *rec : zd->impressions)
        free_impression(rec);
    zd->impressions.clear();
}
