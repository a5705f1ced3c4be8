// What a drive-thru lane can produce. Any hub client can send records, so
// times and amounts outside these bounds are refused rather than stored:
// nothing happened before 2000 or more than a day from now, no car stays at
// a station or in the lane for more than a day, no order takes a day, and
// no total or tender is negative.
#include <cinttypes>

#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "zvdata.h"

namespace {

constexpr int64_t YEAR_2000 = 946684800; // 2000-01-01 00:00:00 UTC
constexpr int64_t DAY = 86400;

bool is_set(const struct timeval *tv) { return tv->tv_sec != 0 || tv->tv_usec != 0; }

// Reports a refusal the first time its kind is met.
int refuse(ZVDATA *zd, ZVDATA_REFUSAL kind, const char *what)
{
    if (!(zd->refusals_logged & kind)) {
        zd->refusals_logged |= kind;
        ERRLOG_REPORT("%s refused; later ones are refused without a message.", what);
    }
    return -1;
}

// A time the lane can have seen: after 2000-01-01, at most a day from now.
bool plausible_time(const struct timeval *tv)
{
    struct timeval now;
    TIMEVAL_now(&now);
    return tv->tv_sec >= YEAR_2000 && tv->tv_sec <= now.tv_sec + DAY;
}

// later - earlier lies within 0 .. one day.
bool within_a_day(const struct timeval *earlier, const struct timeval *later)
{
    struct timeval d;
    TIMEVAL_sub(&d, later, earlier);
    return d.tv_sec >= 0 && d.tv_sec < DAY;
}

} // namespace

int ZVDATA_check_visit(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report)
{
    const struct timeval *begin = &report->event[ZV_ORX_ORDER].on;
    if (!is_set(begin))
        return 0; // no order point ON: the visit record refuses it with its own message
    bool ok = plausible_time(begin);
    for (const ZV_ORX_EVENT_TIMES &t : report->event) {
        if (!ok)
            break;
        if (!is_set(&t.on))
            continue;
        // Stations before the order point are seen before its ON.
        ok = within_a_day(&t.on, begin) || within_a_day(begin, &t.on);
        if (ok && is_set(&t.off))
            ok = within_a_day(&t.on, &t.off) && within_a_day(begin, &t.off);
    }
    return ok ? 0 : refuse(zd, ZVDATA_REFUSE_VISIT_TIMES, "VEHICLE report with impossible times");
}

int ZVDATA_check_promo(ZVDATA *zd, const ZV_PROMO *promo)
{
    if (plausible_time(&promo->begin) && within_a_day(&promo->begin, &promo->end))
        return 0;
    return refuse(zd, ZVDATA_REFUSE_PROMO_TIMES, "promotion impression with impossible times");
}

int ZVDATA_check_amount(ZVDATA *zd, ZVDATA_REFUSAL kind, int32_t order_no, int32_t cents)
{
    if (cents >= 0)
        return 0;
    char what[96];
    snprintf(what, sizeof what, "negative %s %" PRId32 " of order %" PRId32,
             kind == ZVDATA_REFUSE_NEGATIVE_TENDER ? "tender" : "total", cents, order_no);
    return refuse(zd, kind, what);
}

int ZVDATA_check_order_duration(ZVDATA *zd, const ORDER *order)
{
    if (order->duration_dsec >= 0 && order->duration_dsec < DAY * 10)
        return 0;
    char what[96];
    snprintf(what, sizeof what, "order %" PRId32 " open for more than a day", order->order_no);
    return refuse(zd, ZVDATA_REFUSE_ORDER_DURATION, what);
}
