// Rebuilding a whole order from the screens of a display that scrolls: each
// screen shows the last `window` lines of the order, so the new screen is
// placed where it overlaps the order rebuilt so far.
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "xlator/identifier.h"
#include "xlator/xorder.h"

#define SRC "id"

namespace {

const uint32_t SIMILAR_MASK =
    ENTRY_DESC | ENTRY_QTY | ENTRY_MODIFIER | ENTRY_TAX | ENTRY_ITEM_ID | ENTRY_DISCOUNT | ENTRY_SUBMODIFIER;

bool is_order_line(const Entry *e) { return (e->flags & (ENTRY_DESC | ENTRY_TAX | ENTRY_TOTAL)) == ENTRY_DESC; }

bool is_total_row(const Entry *e) { return (e->flags & (ENTRY_TAX | ENTRY_TOTAL)) == (ENTRY_TAX | ENTRY_TOTAL); }

int64_t priced(const Entry *e) { return (e->flags & ENTRY_PRICE) ? e->price : 0; }

void corrupt() { ERRLOG_report_at(SRC, __LINE__, "Warning: skipping order data which appears corrupt."); }

struct Rebuild {
    const Entry *whole; // the stored rows
    unsigned S;         // stored rows on entry
    const Entry *R;     // the screen's order lines
    unsigned n;
    bool sim(unsigned i, unsigned k) const { return ENTRY_similar(&whole[i], &R[k]); }
};

// a. The screen shows the last n stored lines, their prices perhaps changed.
// (Taken for a removal or an addition instead, a price filled in on a full
// screen would lose the line above the screen or double the top line.)
bool unchanged(const Rebuild &b, unsigned *from)
{
    if (b.n > b.S)
        return false;
    for (unsigned k = 0; k < b.n; k++)
        if (!b.sim(b.S - b.n + k, k))
            return false;
    *from = b.S - b.n;
    return true;
}

// c. One of the last n + 1 stored lines has gone (voided; the display
// scrolled back by one).
bool one_removed(const Rebuild &b, unsigned *from)
{
    if (b.n >= b.S)
        return false;
    unsigned base = b.S - b.n - 1;
    for (unsigned s = 0; s <= b.n; s++) {
        bool holds = true;
        for (unsigned p = 0; p <= b.n && holds; p++)
            if (p != s)
                holds = b.sim(base + p, p < s ? p : p - 1);
        if (holds) {
            *from = base;
            return true;
        }
    }
    return false;
}

// d. One new line among the last n - 1 stored ones.
bool one_added(const Rebuild &b, unsigned *from)
{
    if (b.n > b.S + 1 || b.n == 0)
        return false;
    unsigned base = b.S + 1 - b.n;
    for (unsigned s = base == 0 ? 1 : 0; s < b.n; s++) {
        bool holds = true;
        for (unsigned p = 0; p < b.n && holds; p++)
            if (p != s)
                holds = b.sim(p < s ? base + p : base + p - 1, p);
        if (holds) {
            *from = base;
            return true;
        }
    }
    return false;
}

// e. The offset whose overlap agrees best, near the top of the screen and at
// the same position most; with a total, less the distance of the prices from
// it. Among equal scores the largest growth wins.
unsigned scored_offset(const Rebuild &b, bool have_total, int64_t target)
{
    const int S = (int)b.S, n = (int)b.n;
    int64_t screen_sum = 0;
    for (int k = 0; k < n; k++)
        screen_sum += priced(&b.R[k]);
    bool first = true;
    int64_t best_score = 0;
    int best = 0;
    for (int t = 4; t >= (n - S > -4 ? n - S : -4); t--) {
        int o = S - n + t;
        if (o < 0)
            o = 0;
        int L = n < S - o ? n : S - o;
        int64_t score = 0;
        for (int r = 0; r < L; r++) {
            int64_t top = 0;
            for (int k = 0; k < n; k++) {
                if (!b.sim((unsigned)(o + r), (unsigned)k))
                    continue;
                int64_t v = (int64_t)(n - abs(k - r)) * (n + 1 - r);
                if (v > top)
                    top = v;
            }
            score += top;
        }
        if (have_total) {
            int64_t sum = screen_sum;
            for (int i = 0; i < o; i++)
                sum += priced(&b.whole[i]);
            score -= llabs(target - sum);
        }
        if (first || score > best_score) {
            best_score = score;
            best = o;
            first = false;
        }
    }
    return (unsigned)best;
}

} // namespace

bool ENTRY_similar(const Entry *a, const Entry *b)
{
    if ((a->flags & SIMILAR_MASK) != (b->flags & SIMILAR_MASK))
        return false;
    if ((a->flags & ENTRY_QTY) && a->qty != b->qty)
        return false;
    if ((a->flags & ENTRY_ITEM_ID) && a->item_id != b->item_id)
        return false;
    if ((a->flags & ENTRY_DESC) && memcmp(a->desc, b->desc, sizeof a->desc) != 0)
        return false;
    return true;
}

int IDENT_rebuild(IdentifierObject *ident, unsigned window, const Entry *rows, unsigned count)
{
    unsigned n = 0;
    const Entry *total = nullptr;
    for (unsigned i = count; i-- > 0;) {
        if (is_order_line(&rows[i]))
            n++;
        if (is_total_row(&rows[i]))
            total = &rows[i];
    }
    if (n > window || n > IDENT_MAX_LINES) {
        corrupt();
        return 1;
    }
    const int64_t target = total ? (int64_t)total->price - total->qty : 0;
    const unsigned V = window, S = ident->whole_count;
    Rebuild b = {ident->whole, S, rows, n};
    unsigned from; // where the screen goes in whole
    if (n < V)
        from = 0;
    else if (!unchanged(b, &from) && !one_removed(b, &from) && !one_added(b, &from))
        from = (int)n - (int)S > 4 ? 0 : scored_offset(b, total != nullptr, target);
    unsigned new_count = from + n;
    if (new_count > IDENT_MAX_LINES) {
        // No room for a longer order: the previous one stays as it was.
        corrupt();
        return 1;
    }
    memcpy(&ident->whole[from], rows, n * sizeof(Entry));

    ident->flags = total ? (ident->flags | IDENT_HAVE_TOTAL) : (ident->flags & ~IDENT_HAVE_TOTAL);
    for (unsigned i = 0; i < new_count; i++)
        ident->whole[i].flags &= ~ENTRY_QUESTIONABLE;
    if (total && new_count > V) {
        int64_t sum = 0;
        for (unsigned i = 0; i < new_count; i++)
            sum += priced(&ident->whole[i]);
        if (sum != target)
            for (unsigned i = 0; i < new_count - V; i++)
                ident->whole[i].flags |= ENTRY_QUESTIONABLE;
    }
    ident->whole_count = new_count;
    ident->out_count = 0;
    if (ident->finish && ident->finish(ident) != 0)
        return 1;
    if (total)
        ident->out[ident->out_count] = *total;
    return 0;
}

int IDENT_finish(IdentifierObject *ident)
{
    memcpy(ident->out, ident->whole, ident->whole_count * sizeof(Entry));
    ident->out_count = ident->whole_count;
    return 0;
}

int IDENT_send(IdentifierObject *ident, ZVCLIENT *hub, XORDER *order)
{
    XORDER_clearRows(order);
    unsigned count = ident->out_count + ((ident->flags & IDENT_HAVE_TOTAL) ? 1 : 0);
    XORDER_updateAndShow(order, hub, ident->out, (int)count, debug_mode ? stdout : nullptr);
    return 0;
}
