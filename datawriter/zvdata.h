// zvdata: the data writer. Turns hub traffic into rows of the local
// database: COD order records into orders with their items, VEHICLE reports
// into visits with their station events, promotion impressions into
// impression rows when a guest could have seen them. Every changed row is
// announced on the hub.
#pragma once

#include <sys/time.h>
#include <deque>
#include <vector>

#include "db/order.h"
#include "db/promo_imprsn.h"
#include "db/sql.h"
#include "runtime/eventsrv.h"
#include "runtime/zvclient.h"
#include "runtime/zvwire.h"

constexpr size_t ZVDATA_MAX_OPEN_ORDERS = 6;
constexpr size_t ZVDATA_MAX_QUEUED_IMPRESSIONS = 501;
constexpr int ZVDATA_BUSY_TIMEOUT_MS = 2000;
// Finished orders, and visits, kept in memory while the database refuses
// them (each kind; the oldest are kept, newer ones dropped past this).
constexpr size_t ZVDATA_MAX_BACKLOG = 10000;
// Retries start after 2 s and back off to every 30 s while the database refuses.
constexpr int ZVDATA_RETRY_FIRST_SECONDS = 2;
constexpr int ZVDATA_RETRY_MAX_SECONDS = 30;

enum OPEN_ORDER_STATE {
    OPEN_ORDER_ENTERING, // lines still arriving
    OPEN_ORDER_WAITING,  // finished; in the backlog until the database takes it
    OPEN_ORDER_STORED,   // stored as stored_id
    OPEN_ORDER_REFUSED,  // finished without its whole list, or absurd: never stored
};

// An order of one number as the translators report it. A stored order is
// never stored again, a later void only marks its row. whole: every line of
// the order has been seen (its start, or a whole list since the translator
// cleared it); an order without it is never stored.
struct OPEN_ORDER {
    ORDER order;
    int64_t stored_id;
    OPEN_ORDER_STATE state;
    int whole;
};

// Records refused as impossible for a lane; each kind is logged once.
enum ZVDATA_REFUSAL {
    ZVDATA_REFUSE_VISIT_TIMES = 0x1,
    ZVDATA_REFUSE_PROMO_TIMES = 0x2,
    ZVDATA_REFUSE_NEGATIVE_TOTAL = 0x4,
    ZVDATA_REFUSE_NEGATIVE_TENDER = 0x8,
    ZVDATA_REFUSE_ORDER_DURATION = 0x10,
};

struct ZVDATA {
    ZV_SQL sql;
    ZVCLIENT client;
    int connected;
    int have_greet_time; // pos_greet_time set: impressions follow orders
    struct timeval pos_greet_time;
    std::vector<OPEN_ORDER *> open_orders;   // oldest first
    std::vector<PROMO_IMPRSN *> impressions; // waiting for a window, arrival order
    EVENTSRV *srv;                           // runs the backlog's retries; null: retried as records arrive
    EVENTSRV_HANDLER *retry_timer;           // armed while the backlog holds anything
    int retry_seconds;                       // the retry timer's next delay
    std::deque<ORDER *> order_backlog;       // finished, not yet stored, oldest first
    std::deque<ZV_ORX_ORDER_EVENT> visit_backlog;
    int backlog_full_logged;
    uint32_t refusals_logged; // ZVDATA_REFUSAL bits
};

// Orders (orders.cpp).
void ZVDATA_get_order(ZVDATA *zd, const ZV_COD *cod);
void ZVDATA_free_orders(ZVDATA *zd);
// The hub link was lost: records of the orders being entered may have been
// missed, so they are taken again only from their next whole list.
void ZVDATA_link_lost(ZVDATA *zd);
// The backlog stored the order that was open as oo's number and begin time.
void ZVDATA_order_stored(ZVDATA *zd, const ORDER *order);

// Finished orders and visits on their way into the database (backlog.cpp):
// stored at once when the database takes them, else kept, oldest first, and
// retried every few seconds until it does.
void ZVDATA_store_order(ZVDATA *zd, const ORDER *order);
// 0 when the visit is stored or kept; -1 when its report makes no visit.
int ZVDATA_store_visit(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report);
// The newest waiting order of that number, or null.
ORDER *ZVDATA_waiting_order(ZVDATA *zd, int32_t order_no);
// At exit: one last try, then what is still waiting is logged and freed.
void ZVDATA_free_backlog(ZVDATA *zd);

// What a lane can produce (limits.cpp). Each refuses with a log line the
// first time a kind is met; 0 when the record is plausible, -1 refused.
int ZVDATA_check_visit(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report);
int ZVDATA_check_promo(ZVDATA *zd, const ZV_PROMO *promo);
int ZVDATA_check_amount(ZVDATA *zd, ZVDATA_REFUSAL kind, int32_t order_no, int32_t cents);
int ZVDATA_check_order_duration(ZVDATA *zd, const ORDER *order);

// Impressions (impressions.cpp).
void ZVDATA_process_promo(ZVDATA *zd, const ZV_PROMO *promo);
void ZVDATA_process_orx(ZVDATA *zd, const ZV_ORX_ORDER_EVENT *report);
void ZVDATA_order_window(ZVDATA *zd, const struct timeval *order_begin);
void ZVDATA_free_impressions(ZVDATA *zd);

// The database change notice sent for every changed row (notice.cpp).
void ZVDATA_db_update_hook(void *user, int op, const char *db, const char *table, int64_t rowid);
