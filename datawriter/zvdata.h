// zvdata: the data writer. Turns hub traffic into rows of the local
// database: COD order records into orders with their items, VEHICLE reports
// into visits with their station events, promotion impressions into
// impression rows when a guest could have seen them. Every changed row is
// announced on the hub.
#pragma once

#include <sys/time.h>
#include <vector>

#include "db/order.h"
#include "db/promo_imprsn.h"
#include "db/sql.h"
#include "runtime/zvclient.h"
#include "runtime/zvwire.h"

constexpr size_t ZVDATA_MAX_OPEN_ORDERS = 6;
constexpr size_t ZVDATA_MAX_QUEUED_IMPRESSIONS = 501;
constexpr int ZVDATA_BUSY_TIMEOUT_MS = 2000;

// An order of one number as the translators report it. stored_id is the
// row it was stored as (0 while it is still being entered): a stored order
// is never stored again, a later void only marks its row.
struct OPEN_ORDER {
    ORDER order;
    int64_t stored_id;
};

struct ZVDATA {
    ZV_SQL sql;
    ZVCLIENT client;
    int connected;
    int have_greet_time; // pos_greet_time set: impressions follow orders
    struct timeval pos_greet_time;
    std::vector<OPEN_ORDER *> open_orders;   // oldest first
    std::vector<PROMO_IMPRSN *> impressions; // waiting for a window, arrival order
};

// Orders (orders.cpp).
void ZVDATA_get_order(ZVDATA *zd, const ZV_COD *cod);
void ZVDATA_free_orders(ZVDATA *zd);

// Impressions (impressions.cpp).
void ZVDATA_process_promo(ZVDATA *zd, const ZV_PROMO *promo);
void ZVDATA_process_orx(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report);
void ZVDATA_order_window(ZVDATA *zd, const struct timeval *order_begin);
void ZVDATA_free_impressions(ZVDATA *zd);

// The database change notice sent for every changed row (notice.cpp).
void ZVDATA_db_update_hook(void *user, int op, const char *db, const char *table, int64_t rowid);
