// Open orders: up to six orders, one per order number, built from the COD
// records of the translators and stored at finish or void.
//
// An order is stored only when all of its lines were seen: its start, or,
// when the start was missed (this program started or its hub link came back
// in the middle of the order, or the order had been evicted), the whole
// list the translator sends after clearing the order, which it does on
// every change. An order finished or voided without either is logged and
// not stored, so a partial order never reaches the database as complete.
#include <algorithm>

#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "zvdata.h"

namespace {

OPEN_ORDER *find_open(ZVDATA *zd, int32_t order_no)
{
    for (auto it = zd->open_orders.rbegin(); it != zd->open_orders.rend(); ++it)
        if ((*it)->order.order_no == order_no)
            return *it;
    return nullptr;
}

void free_open(OPEN_ORDER *oo)
{
    ZVDB_ORDER_destructor(&oo->order);
    delete oo;
}

// Makes room for one more order. An order already finished goes first (its
// row is safe, or waits in the backlog); only when every open order is still
// being entered does the oldest of them go.
void make_room(ZVDATA *zd)
{
    while (zd->open_orders.size() >= ZVDATA_MAX_OPEN_ORDERS) {
        auto victim = std::find_if(zd->open_orders.begin(), zd->open_orders.end(),
                                   [](const OPEN_ORDER *oo) { return oo->state != OPEN_ORDER_ENTERING; });
        if (victim == zd->open_orders.end()) {
            victim = zd->open_orders.begin();
            if ((*victim)->order.items.count > 0)
                ERRLOG_REPORT("order %d dropped unfinished: more than %zu orders are open.", (*victim)->order.order_no,
                              ZVDATA_MAX_OPEN_ORDERS);
        }
        free_open(*victim);
        zd->open_orders.erase(victim);
    }
}

OPEN_ORDER *new_open_order(ZVDATA *zd, int32_t order_no)
{
    make_room(zd);
    auto *oo = new OPEN_ORDER{};
    ZVDB_ORDER_constructor(&oo->order);
    oo->order.order_no = order_no;
    zd->open_orders.push_back(oo);
    return oo;
}

// Hands a finished or voided order to the backlog, which stores it.
void store(ZVDATA *zd, OPEN_ORDER *oo, const char *what)
{
    ZVDB_ORDER_set_duration(&oo->order);
    if (!oo->whole) {
        ERRLOG_REPORT("order %d %s without its start or a whole list: not stored.", oo->order.order_no, what);
        oo->state = OPEN_ORDER_REFUSED;
        return;
    }
    if (ZVDATA_check_order_duration(zd, &oo->order) != 0) {
        oo->state = OPEN_ORDER_REFUSED;
        return;
    }
    oo->state = OPEN_ORDER_WAITING;
    ZVDATA_store_order(zd, &oo->order);
}

// A void or cancel after the order was finished marks its row, or its copy
// that still waits for the database.
void mark_void(ZVDATA *zd, OPEN_ORDER *oo)
{
    static thread_local ZV_QUERY update;
    if (oo->order.is_void || oo->state == OPEN_ORDER_REFUSED)
        return;
    if (oo->state == OPEN_ORDER_WAITING) {
        if (ORDER *waiting = ZVDATA_waiting_order(zd, oo->order.order_no))
            waiting->is_void = 1;
        oo->order.is_void = 1;
        return;
    }
    if (ZV_QUERY_prepare(&update, &zd->sql, "UPDATE order_tbl SET is_void = 1 WHERE id = ?1;") != 0)
        return;
    if (ZV_QUERY_append_int64(&update, oo->stored_id, 0) != 0 || ZV_QUERY_exec(&update, nullptr, nullptr) != 0) {
        ZV_QUERY_reset(&update);
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return;
    }
    oo->order.is_void = 1;
}

const char *item_kind_name(int type)
{
    switch (type) {
    case ZV_COD_ORDER_ITEM:
        return "ITEM";
    case ZV_COD_ORDER_CONDIMENT:
        return "CONDIMENT";
    case ZV_COD_ORDER_MODIFIER:
        return "MODIFIER";
    case ZV_COD_ORDER_GRILL:
        return "GRILL";
    default:
        return "DISCOUNT";
    }
}

void add_line(OPEN_ORDER *oo, const ZV_COD *cod)
{
    ERRLOG_DEBUG("\t\tcod type= ZV_COD_ORDER_%s\n\t\t\t%-3d mnemonic= %s, item_id= %d", item_kind_name(cod->type),
                 cod->qty, cod->mnemonic, cod->item_id);
    if (ZVDB_ORDER_add_item(&oo->order, cod->mnemonic, cod->mnemonic, cod->item_id, cod->qty) != 0)
        ERRLOG_REPORT("ZVDB_ORDER_add_item() failed.");
}

void tender(ZVDATA *zd, const ZV_COD *cod)
{
    ERRLOG_DEBUG("\t\tcod type= ZV_COD_ORDER_TENDER");
    if (ZVDATA_check_amount(zd, ZVDATA_REFUSE_NEGATIVE_TENDER, cod->order_no, cod->price) != 0)
        return;
    if (ORDER *waiting = ZVDATA_waiting_order(zd, cod->order_no))
        waiting->amt_tendered = cod->price; // its row is not written yet
    else if (ZVDB_ORDER_update_amt_tendered(&zd->sql, ZV_SQL_TRANSACTION_FLG, cod->order_no, cod->price) < 0)
        ERRLOG_REPORT("ZVDB_ORDER_update_amt_tendered() failed.");
}

// The open order a record belongs to. Records that only end or settle an
// order open none: an order that is not held (evicted, or begun before this
// program started) is not stored from its end alone, and no order being
// entered makes room for it. Null when the record is dealt with.
OPEN_ORDER *order_of(ZVDATA *zd, const ZV_COD *cod)
{
    if (OPEN_ORDER *oo = find_open(zd, cod->order_no))
        return oo;
    switch (cod->type) {
    case ZV_COD_ORDER_FINISH:
    case ZV_COD_ORDER_VOID:
    case ZV_COD_CANCEL_ORDER:
        ERRLOG_REPORT("order %d %s without its start or a whole list: not stored.", cod->order_no,
                      cod->type == ZV_COD_ORDER_FINISH ? "finished" : "voided");
        return nullptr;
    case ZV_COD_ORDER_TENDER:
        tender(zd, cod);
        return nullptr;
    default:
        return new_open_order(zd, cod->order_no);
    }
}

} // namespace

void ZVDATA_get_order(ZVDATA *zd, const ZV_COD *cod)
{
    ERRLOG_DEBUG("\ttype= ZV_MSG_COD, order_no= %d", cod->order_no);
    OPEN_ORDER *oo = order_of(zd, cod);
    if (!oo)
        return;
    switch (cod->type) {
    case ZV_COD_ORDER_ITEM:
    case ZV_COD_ORDER_CONDIMENT:
    case ZV_COD_ORDER_MODIFIER:
    case ZV_COD_ORDER_GRILL:
    case ZV_COD_ITEM_DISCOUNT:
    case ZV_COD_ORDER_DISCOUNT: // an order discount is a line of the order too
        add_line(oo, cod);
        break;
    case ZV_COD_ORDER_TOTAL:
        if (ZVDATA_check_amount(zd, ZVDATA_REFUSE_NEGATIVE_TOTAL, cod->order_no, cod->price) != 0)
            break;
        oo->order.order_total = cod->price;
        ERRLOG_DEBUG("\t\tcod type= ZV_COD_ORDER_TOTAL= %d.%02d", cod->price / 100, cod->price % 100);
        break;
    case ZV_COD_ORDER_START:
        ZVDB_ORDER_reset(&oo->order);
        oo->order.order_no = cod->order_no;
        oo->stored_id = 0;
        oo->state = OPEN_ORDER_ENTERING;
        oo->whole = 1;
        break;
    case ZV_COD_ORDER_FINISH:
        if (oo->state != OPEN_ORDER_ENTERING)
            ERRLOG_DEBUG("order %d is finished already; finish ignored", cod->order_no);
        else
            store(zd, oo, "finished");
        if (zd->have_greet_time)
            ZVDATA_order_window(zd, &oo->order.begin_time);
        break;
    case ZV_COD_ORDER_CLEAR:
        ERRLOG_DEBUG("\t\tcod type= ZV_COD_ORDER_CLEAR (one item)");
        ZVDB_ORDER_remove_item(&oo->order, cod->item_id);
        break;
    case ZV_COD_ORDER_VOID:
    case ZV_COD_CANCEL_ORDER: // a cancelled order is recorded as void
        if (oo->state != OPEN_ORDER_ENTERING) {
            mark_void(zd, oo);
        } else {
            oo->order.is_void = 1;
            store(zd, oo, "voided");
        }
        break;
    case ZV_COD_CLEAR_ORDER:
        // The translator sends the order's whole list after this.
        ZVDB_ORDER_clear_items(&oo->order);
        oo->whole = 1;
        ERRLOG_DEBUG("\t\tcod type= ZV_COD_CLEAR_ORDER (whole order)");
        break;
    case ZV_COD_ORDER_TENDER:
        tender(zd, cod);
        break;
    case ZV_COD_ORDER_TAX:
    case ZV_COD_ORDER_MESSAGE:
    case ZV_COD_CLOSE:
    case ZV_COD_REGISTER_DESCRIPTOR:
    case ZV_COD_SUGGESTIVE_SELL:
    case ZV_COD_ORDER_SERVE:
        break;
    default:
        ERRLOG_REPORT("Unrecognized cod type= %d", cod->type);
        break;
    }
}

void ZVDATA_order_stored(ZVDATA *zd, const ORDER *order)
{
    for (OPEN_ORDER *oo : zd->open_orders)
        if (oo->state == OPEN_ORDER_WAITING && oo->order.order_no == order->order_no &&
            TIMEVAL_eq(&oo->order.begin_time, &order->begin_time)) {
            oo->state = OPEN_ORDER_STORED;
            oo->stored_id = order->id;
        }
}

void ZVDATA_link_lost(ZVDATA *zd)
{
    for (OPEN_ORDER *oo : zd->open_orders)
        if (oo->state == OPEN_ORDER_ENTERING)
            oo->whole = 0;
}

void ZVDATA_free_orders(ZVDATA *zd)
{
    for (OPEN_ORDER *oo : zd->open_orders)
        free_open(oo);
    zd->open_orders.clear();
}
