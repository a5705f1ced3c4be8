// Open orders: up to six orders, one per order number, built from the COD
// records of the translators and stored at finish or void.
#include <algorithm>

#include "runtime/errlog.h"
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

// Makes room for one more order. An order already stored goes first (its
// row is safe); only when every open order is still being entered does the
// oldest of them go.
void make_room(ZVDATA *zd)
{
    while (zd->open_orders.size() >= ZVDATA_MAX_OPEN_ORDERS) {
        auto victim = std::find_if(zd->open_orders.begin(), zd->open_orders.end(),
                                   [](const OPEN_ORDER *oo) { return oo->stored_id != 0; });
        if (victim == zd->open_orders.end())
            victim = zd->open_orders.begin();
        free_open(*victim);
        zd->open_orders.erase(victim);
    }
}

OPEN_ORDER *open_order(ZVDATA *zd, int32_t order_no)
{
    OPEN_ORDER *oo = find_open(zd, order_no);
    if (oo)
        return oo;
    make_room(zd);
    oo = new OPEN_ORDER{};
    ZVDB_ORDER_constructor(&oo->order);
    oo->order.order_no = order_no;
    zd->open_orders.push_back(oo);
    return oo;
}

void store(ZVDATA *zd, OPEN_ORDER *oo)
{
    ZVDB_ORDER_set_duration(&oo->order);
    if (ZV_SQL_RUN(ZVDB_ORDER_db_store, &oo->order, &zd->sql, ZV_SQL_TRANSACTION_FLG) != 0)
        return;
    oo->stored_id = oo->order.id;
    if (debug_mode)
        ZVDB_ORDER_print(&oo->order, stderr);
}

// A void or cancel after the order was stored marks the stored row.
void mark_void(ZVDATA *zd, OPEN_ORDER *oo)
{
    static thread_local ZV_QUERY update;
    if (oo->order.is_void)
        return;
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

} // namespace

void ZVDATA_get_order(ZVDATA *zd, const ZV_COD *cod)
{
    ERRLOG_DEBUG("\ttype= ZV_MSG_COD, order_no= %d", cod->order_no);
    OPEN_ORDER *oo = open_order(zd, cod->order_no);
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
        oo->order.order_total = cod->price;
        ERRLOG_DEBUG("\t\tcod type= ZV_COD_ORDER_TOTAL= %d.%02d", cod->price / 100, cod->price % 100);
        break;
    case ZV_COD_ORDER_START:
        ZVDB_ORDER_reset(&oo->order);
        oo->order.order_no = cod->order_no;
        oo->stored_id = 0;
        break;
    case ZV_COD_ORDER_FINISH:
        if (oo->stored_id != 0)
            ERRLOG_DEBUG("order %d is stored already; finish ignored", cod->order_no);
        else
            store(zd, oo);
        if (zd->have_greet_time)
            ZVDATA_order_window(zd, &oo->order.begin_time);
        break;
    case ZV_COD_ORDER_CLEAR:
        ERRLOG_DEBUG("\t\tcod type= ZV_COD_ORDER_CLEAR (one item)");
        ZVDB_ORDER_remove_item(&oo->order, cod->item_id);
        break;
    case ZV_COD_ORDER_VOID:
    case ZV_COD_CANCEL_ORDER: // a cancelled order is recorded as void
        if (oo->stored_id != 0) {
            mark_void(zd, oo);
        } else {
            oo->order.is_void = 1;
            store(zd, oo);
        }
        break;
    case ZV_COD_CLEAR_ORDER:
        ZVDB_ORDER_clear_items(&oo->order);
        ERRLOG_DEBUG("\t\tcod type= ZV_COD_CLEAR_ORDER (whole order)");
        break;
    case ZV_COD_ORDER_TENDER:
        ERRLOG_DEBUG("\t\tcod type= ZV_COD_ORDER_TENDER");
        if (ZVDB_ORDER_update_amt_tendered(&zd->sql, ZV_SQL_TRANSACTION_FLG, cod->order_no, cod->price) < 0)
            ERRLOG_REPORT("ZVDB_ORDER_update_amt_tendered() failed.");
        break;
    case ZV_COD_ORDER_TAX:
    case 12:
    case 13:
    case ZV_COD_REGISTER_DESCRIPTOR:
    case ZV_COD_SUGGESTIVE_SELL:
    case ZV_COD_ORDER_SERVE:
        break;
    default:
        ERRLOG_REPORT("Unrecognized cod type= %d", cod->type);
        break;
    }
}

void ZVDATA_free_orders(ZVDATA *zd)
{
    for (OPEN_ORDER *oo : zd->open_orders)
        free_open(oo);
    zd->open_orders.clear();
}
