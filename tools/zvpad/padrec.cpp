/*
 * Turns vehicle reports into pad records, follows the POS orders in a list the caller owns, and
 * pairs the two by time. PADREC_from_vehicle yields records without order data; PADREC_cod keeps
 * the order list, PADREC_match picks an index in it and PADREC_take_order copies that order into
 * the record. The index holds only until the next PADREC_cod call, which may erase from the list.
 * PADREC_encode and PADREC_decode must agree on every offset. Nothing is kept here between calls.
 */
#include "padrec.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/timeval.h"

namespace {

// "YYYY/MM/DD hh:mm:ss" in local time, empty for 0.
void local_text(int64_t secs, char *buf, size_t size)
{
    // Terminating the buffer first makes time 0 and a failed localtime_r both come out as an empty
    // string.
    buf[0] = '\0';
    if (secs == 0)
        return;
    time_t t = (time_t)secs;
    struct tm tm;
    if (localtime_r(&t, &tm))
        strftime(buf, size, "%Y/%m/%d %T", &tm);
}

double midpoint(const struct timeval *a, const struct timeval *b)
{
    double on = TIMEVAL_to_double(a), off = TIMEVAL_to_double(b);
    return on + (off - on) / 2;
}

} // namespace

void PADREC_encode(const PadRecord *r, unsigned char out[PADREC_SIZE])
{
    // Bytes 1-3 and 28-35 carry no field, so clearing first keeps them zero instead of whatever
    // the buffer held.
    memset(out, 0, PADREC_SIZE);
    out[0] = (unsigned char)r->kind;
    zvwire_put_u32(out + 4, (uint32_t)r->order_no);
    zvwire_put_u32(out + 8, (uint32_t)r->pad_on);
    zvwire_put_u32(out + 12, (uint32_t)r->pad_off);
    zvwire_put_u32(out + 16, (uint32_t)r->order_start);
    zvwire_put_u32(out + 20, (uint32_t)r->order_finish);
    zvwire_put_u32(out + 24, (uint32_t)r->total);
}

void PADREC_decode(const unsigned char in[PADREC_SIZE], PadRecord *r)
{
    r->kind = in[0];
    // The cast to int32_t restores the sign: 0xfffffff9 reads back as -7.
    r->order_no = (int32_t)zvwire_get_u32(in + 4);
    // Wire times are unsigned 32-bit seconds.
    r->pad_on = zvwire_get_u32(in + 8);
    r->pad_off = zvwire_get_u32(in + 12);
    r->order_start = zvwire_get_u32(in + 16);
    r->order_finish = zvwire_get_u32(in + 20);
    r->total = (int32_t)zvwire_get_u32(in + 24);
}

int PADREC_csv(const PadRecord *r, char *buf, size_t size)
{
    char on[32], off[32], start[32], finish[32];
    local_text(r->pad_on, on, sizeof on);
    local_text(r->pad_off, off, sizeof off);
    local_text(r->order_start, start, sizeof start);
    local_text(r->order_finish, finish, sizeof finish);
    int n = snprintf(buf, size, "%d,%ld,\"%s\",\"%s\",\"%s\",\"%s\",%ld\n", r->kind, (long)r->order_no, on, off, start,
                     finish, (long)r->total);
    // snprintf returns the length it wanted, so n equal to size already means the last character
    // was cut.
    return n < 0 || (size_t)n >= size ? -1 : n;
}

int PADREC_from_vehicle(const ZV_ORX_ORDER_EVENT *report, std::vector<PadRecord> *out)
{
    if (report->flags & ZV_ORX_DRIVEOFF_FLG)
        return -1;
    // Indexed by event position, so the entries must follow the report's order; two stations share
    // PAD_PAY.
    static const int kinds[ZV_ORX_EVENTS] = {PAD_PREVIEW, PAD_ORDER, PAD_PAY, PAD_PAY, PAD_SERVE, PAD_GREET};
    for (size_t i = 0; i < ZV_ORX_EVENTS; i++) {
        const ZV_ORX_EVENT_TIMES &e = report->event[i];
        bool on_zero = e.on.tv_sec == 0 && e.on.tv_usec == 0, off_zero = e.off.tv_sec == 0 && e.off.tv_usec == 0;
        if (on_zero || off_zero)
            continue;
        PadRecord r = {};
        r.kind = kinds[i];
        r.pad_on = TIMEVAL_round_sec(&e.on);
        r.pad_off = TIMEVAL_round_sec(&e.off);
        // Compared after rounding: on 0.4 and off 1.7 become 0 and 2, so off is raised to 3. An
        // off before its on is raised too.
        if (r.pad_off - r.pad_on <= 2)
            r.pad_off = r.pad_on + 3;
        out->push_back(r);
    }
    return 0;
}

int PADREC_cod(PadOrders *orders, const ZV_COD *cod, const struct timeval *now)
{
    switch (cod->type) {
    case ZV_COD_ORDER_START:
        // Dropping the oldest before adding keeps the list at 100 or fewer.
        if (orders->size() >= (size_t)PADREC_ORDERS_MAX)
            orders->erase(orders->begin());
        orders->push_back(PadOrder{*now, {0, 0}, cod->order_no, 0});
        return 0;
    case ZV_COD_ORDER_TOTAL:
    case ZV_COD_ORDER_FINISH:
    case ZV_COD_ORDER_VOID:
        // These always apply to the newest order; its number is not compared.
        if (orders->empty())
            return -1;
        if (cod->type == ZV_COD_ORDER_TOTAL)
            orders->back().total = cod->price;
        else if (cod->type == ZV_COD_ORDER_FINISH)
            orders->back().finish = *now;
        else
            orders->pop_back();
        return 0;
    default:
        return 0;
    }
}

int PADREC_match(const PadOrders *orders, const PadRecord *r)
{
    struct timeval on = {(time_t)r->pad_on, 0}, off = {(time_t)r->pad_off, 0};
    double pad_mid = midpoint(&on, &off);
    int best = -1;
    double best_distance = 0;
    for (size_t i = 0; i < orders->size(); i++) {
        // An unfinished order counts with finish 0: its midpoint lies decades back.
        double d = std::fabs(midpoint(&(*orders)[i].start, &(*orders)[i].finish) - pad_mid);
        // The strict comparison lets the older order win a tie.
        if (best < 0 || d < best_distance) {
            best = (int)i;
            best_distance = d;
        }
    }
    return best >= 0 && best_distance <= PADREC_MATCH_SECS ? best : -1;
}

void PADREC_take_order(PadRecord *r, const PadOrder *o)
{
    r->order_no = o->order_no;
    r->order_start = TIMEVAL_round_sec(&o->start);
    r->order_finish = TIMEVAL_round_sec(&o->finish);
    r->total = o->total;
}
