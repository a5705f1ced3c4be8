/*
 * Holds one order as a list of owned rows with tax and total, and sends it to the hub as a full
 * replacement at each update. XORDER_updateAndShow takes a batch of rows, finds with best_shift
 * where it overlaps the stored ones, replaces the tail, rebuilds the consolidated view if that is
 * on, then sends and prints. XORDER_view picks the list that sending, printing and
 * XORDER_discrepancy read. The batch and consolidate flags outlive XORDER_reset, which clears the
 * rest for the next order.
 */
#include "xlator/xorder.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "xlator/cod_send.h"
#include "xlator/xorder_consolidate.h"

using RowList = std::vector<Entry *>;

static void free_rows(RowList *list)
{
    // The constructor's failure path can get here with one list missing, so null is accepted. The
    // vector itself stays for reuse.
    if (!list)
        return;
    for (Entry *e : *list)
        delete e;
    list->clear();
}

XORDER *XORDER_constructor(XORDER *order)
{
    // This overwrites the list pointers without freeing them, so an order in use must go through
    // XORDER_destructor first.
    memset(order, 0, sizeof *order);
    order->rows = new (std::nothrow) RowList;
    order->consolidated = new (std::nothrow) RowList;
    if (!order->rows || !order->consolidated) {
        XORDER_destructor(order);
        return nullptr;
    }
    order->rows->reserve(100);
    order->consolidated->reserve(100);
    return order;
}

int XORDER_configure(XORDER *order, CFG_DICT *cfg)
{
    int consolidate;
    if (CFG_DICT_query_last_bool(cfg, &consolidate, 1, "consolidate") == 0) {
        if (consolidate)
            order->flags |= XORDER_CONSOLIDATE;
        else
            order->flags &= ~XORDER_CONSOLIDATE;
    }
    return (order->flags & XORDER_CONSOLIDATE) != 0;
}

XORDER *XORDER_destructor(XORDER *order)
{
    free_rows(order->rows);
    free_rows(order->consolidated);
    delete order->rows;
    delete order->consolidated;
    // Null pointers let a second call do nothing, but the order must be constructed again before
    // other use.
    order->rows = order->consolidated = nullptr;
    return order;
}

void XORDER_clearRows(XORDER *order)
{
    free_rows(order->rows);
    free_rows(order->consolidated);
}

void XORDER_reset(XORDER *order)
{
    XORDER_clearRows(order);
    order->flags &= ~XORDER_IS_VOID;
    order->orderNo = order->total = order->tax = 0;
}

const RowList &XORDER_view(const XORDER *order)
{
    return (order->flags & XORDER_CONSOLIDATE) ? *order->consolidated : *order->rows;
}

int XORDER_sendStart(XORDER *order, ZVCLIENT *hub, int32_t order_no)
{
    // List and finish records take their number from here. XORDER_reset zeroes it, so a reset
    // belongs before this call.
    order->orderNo = order_no;
    return COD_send(hub, 0, "xorder:303", ZV_COD_ORDER_START, order_no, 0, 0, nullptr);
}

int XORDER_sendFinish(XORDER *order, ZVCLIENT *hub)
{
    return COD_send(hub, 0, "xorder:713", ZV_COD_ORDER_FINISH, order->orderNo, 0, order->total, nullptr);
}

int XORDER_sendCancel(ZVCLIENT *hub, int32_t order_no)
{
    return COD_send(hub, 0, "xorder:731", ZV_COD_CANCEL_ORDER, order_no, 0, 0, nullptr);
}

int XORDER_sendTender(ZVCLIENT *hub, int32_t order_no, int32_t cents)
{
    return COD_send(hub, 0, "xorder:750", ZV_COD_ORDER_TENDER, order_no, 0, cents, nullptr);
}

static int64_t price_of(const Entry *e) { return (e->flags & ENTRY_PRICE) ? e->price : 0; }

// The shift at which the m new rows replace the stored ones: the best score
// matches^2 - |total - tax - sum|, the smallest shift among equal scores.
static size_t best_shift(const XORDER *order, const Entry *const *fresh, size_t m)
{
    // Shift s keeps the first s stored rows and puts the batch after them. Take stored rows of 500
    // and 200 cents, a batch of that same 200-cent row and a new one of 150, total 900 and tax 50:
    // the target is 850. Shift 0 has no match and scores -500. Shift 1 has one match and the sum
    // 500 + 350, so it scores 1. Shift 2 would append everything for -200. Shift 1 wins, and the
    // shared row is not doubled.
    const RowList &rows = *order->rows;
    size_t n = rows.size();
    int64_t target = (int64_t)order->total - order->tax, fresh_sum = 0;
    for (size_t k = 0; k < m; k++)
        fresh_sum += price_of(fresh[k]);

    int64_t stored_sum = 0, best_score = 0;
    size_t best = 0;
    for (size_t s = 0; s <= n; s++) {
        if (s > 0)
            stored_sum += price_of(rows[s - 1]);
        int64_t diff = llabs(target - (stored_sum + fresh_sum));
        // The batch rows that land on a stored row: all m, or n - s when the batch runs past the
        // end. Shift n has none and is a plain append.
        int64_t overlap = (int64_t)(s + m <= n ? m : n - s);
        // No shift can beat the best with fewer matches than it has rows.
        if (s > 0 && overlap * overlap - diff <= best_score)
            continue;
        int64_t matches = 0;
        for (size_t k = 0; k < m && s + k < n; k++)
            matches += ENTRY_equal(fresh[k], rows[s + k]);
        int64_t score = matches * matches - diff;
        // Shift 0 is taken whatever it scores: its score can be negative, and the starting
        // best_score of 0 belongs to no shift.
        if (s == 0 || score > best_score) {
            best_score = score;
            best = s;
        }
    }
    return best;
}

// The whole list goes out in one write, so a reader never sees half of it.
static int send_list(const XORDER *order, ZVCLIENT *hub)
{
    const uint32_t batch = (order->flags & XORDER_BATCH) ? ZV_COD_BATCH_FLG : 0;
    int32_t no = order->orderNo;
    std::vector<uint8_t> list;
    // The 3 covers the clear, tax and total records around the rows.
    list.reserve((XORDER_view(order).size() + 3) * (ZV_COD_SIZE + ZV_FRAME_OVERHEAD));
    COD_append(&list, batch, "xorder:640", ZV_COD_CLEAR_ORDER, no, 0, 0, nullptr);
    for (const Entry *e : XORDER_view(order)) {
        int32_t kind = ZV_COD_ORDER_ITEM;
        uint32_t flags = batch;
        // The discount flag wins over the modifier flag, and the submodifier flag counts only on a
        // modifier.
        if (e->flags & ENTRY_DISCOUNT) {
            kind = ZV_COD_ORDER_DISCOUNT;
        } else if (e->flags & ENTRY_MODIFIER) {
            kind = ZV_COD_ORDER_MODIFIER;
            if (e->flags & ENTRY_SUBMODIFIER)
                flags |= ZV_COD_SUBMODIFIER_FLG;
        }
        if (e->flags & ENTRY_QUESTIONABLE)
            flags |= ZV_COD_QUESTIONABLE_FLG;
        COD_append(&list, flags, "xorder:667", kind, no, e->qty, e->price, e->desc);
    }
    COD_append(&list, batch, "xorder:676", ZV_COD_ORDER_TAX, no, 0, order->tax, nullptr);
    // The total is the last record and the one that goes out without the batch flag even when
    // XORDER_BATCH is set.
    COD_append(&list, 0, "xorder:682", ZV_COD_ORDER_TOTAL, no, 0, order->total, nullptr);
    return COD_send_list(hub, list);
}

int XORDER_updateAndShow(XORDER *order, ZVCLIENT *hub, const Entry *in, int count, FILE *out)
{
    std::vector<const Entry *> fresh;
    fresh.reserve(count > 0 ? count : 0);
    for (int i = 0; i < count; i++) {
        const Entry *e = &in[i];
        // Rows without a description are dropped, even when they carry a tax or total flag.
        if (!(e->flags & ENTRY_DESC))
            continue;
        // Tax and total rows set the order's amounts and are not stored. The whole batch is sorted
        // out before best_shift runs, since it scores against these amounts.
        if (e->flags & (ENTRY_TAX | ENTRY_TOTAL)) {
            if (e->flags & ENTRY_TAX)
                order->tax = e->qty;
            if (e->flags & ENTRY_TOTAL)
                order->total = e->price;
            continue;
        }
        fresh.push_back(e);
    }
    // A batch without item rows leaves the stored ones as they are, and the order is still sent
    // again with its new amounts.
    if (!fresh.empty()) {
        RowList &rows = *order->rows;
        size_t s = best_shift(order, fresh.data(), fresh.size());
        // The order owns its rows, so the replaced tail is deleted and copies go in; the caller
        // keeps its own array.
        while (rows.size() > s) {
            delete rows.back();
            rows.pop_back();
        }
        for (const Entry *e : fresh) {
            Entry *copy = ENTRY_copy(e);
            if (!copy) {
                ERRLOG_report_at("xorder", __LINE__, "ENTRY_copy() failed.");
                break;
            }
            rows.push_back(copy);
        }
    }
    // This must follow the merge and precede send_list, which reads the view through XORDER_view.
    // A failure is logged and does not stop the send.
    if ((order->flags & XORDER_CONSOLIDATE) && XORDER_consolidate(*order->rows, order->consolidated) != 0)
        ERRLOG_report_at("xorder", __LINE__, "XORDER_consolidate() failed.");
    if (send_list(order, hub) != 0)
        return -1;
    if (out) {
        // Only a terminal is cleared; in a plain file the dumps follow one another.
        if (isatty(fileno(out)) && fputs("\033[2J\033[1;1H", out) == EOF) {
            ERRLOG_report_errno_at("xorder", __LINE__, "fprintf() failed");
            return -1;
        }
        if (XORDER_print(order, out) != 0)
            return -1;
    }
    return 0;
}

int XORDER_update(XORDER *order, ZVCLIENT *hub, const Entry *rows, int count)
{
    return XORDER_updateAndShow(order, hub, rows, count, nullptr);
}

int32_t XORDER_discrepancy(const XORDER *order)
{
    // With consolidation on this sums the view last built, so it belongs after an update. 0 means
    // the prices add up to total minus tax.
    int64_t sum = 0;
    for (const Entry *e : XORDER_view(order))
        sum += price_of(e);
    return (int32_t)((int64_t)order->total - order->tax - sum);
}

// An amount as whole units and cents, "-0" for amounts between -1.00 and 0.
static void format_amount(char *units, size_t size, int32_t cents, int *rest)
{
    // Division loses the sign when whole is 0: -50 gives whole 0 and rest 50, so "-0" puts it back
    // for -0.50. For -150 whole is -1 and carries the sign itself.
    int32_t whole = cents / 100;
    *rest = abs(cents % 100);
    if (cents < 0 && whole == 0)
        snprintf(units, size, "%3s", "-0");
    else
        snprintf(units, size, "%3d", whole);
}

int XORDER_print(const XORDER *order, FILE *out)
{
    if (fprintf(out, "================================================\n      orderNo= %d\n       is_void= %s\n",
                order->orderNo, (order->flags & XORDER_IS_VOID) ? "True" : "False") < 0 ||
        fputs("--------------------------------------\n", out) == EOF)
        goto fail;
    for (const Entry *e : XORDER_view(order)) {
        if (ENTRY_print(e, out, nullptr) != 0)
            return 1;
        if (fputc('\n', out) == EOF)
            goto fail;
    }
    {
        char tax[16], total[16];
        int tax_cents, total_cents;
        format_amount(tax, sizeof tax, order->tax, &tax_cents);
        format_amount(total, sizeof total, order->total, &total_cents);
        if (fprintf(out, "---- TAX %s.%02d    TOTAL %s.%02d ----\n", tax, tax_cents, total, total_cents) < 0)
            goto fail;
    }
    // Output is buffered, so a write error may show only at the flush.
    if (fflush(out) == EOF)
        goto fail;
    return 0;
fail:
    ERRLOG_report_errno_at("xorder", __LINE__, "fprintf() failed");
    return 1;
}

int XORDER_display(const XORDER *order, FILE *out)
{
    if (isatty(fileno(out)) && fputs("\033[2J\033[1;1H", out) == EOF) {
        ERRLOG_report_errno_at("xorder", __LINE__, "fprintf() failed");
        return 1;
    }
    return XORDER_print(order, out);
}
