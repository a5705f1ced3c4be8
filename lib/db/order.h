// A POS order with its item lines, and its rows in order_tbl, orderItem_tbl
// and posCode_tbl.
#pragma once

#include <sys/time.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "db/dbfield.h"
#include "db/pgq.h"
#include "db/sql.h"
#include "runtime/ptrvec.h"

enum { ORDERITEM_CODE_SIZE = 32 };

struct ORDERITEM {
    int32_t level; // 0 item, 1 modifier/condiment, 2 discount, 3 second-level modifier
    int32_t item_id;
    int32_t quantity;
    int32_t price; // cents, negative for discounts
    int32_t reserved;
    char code[ORDERITEM_CODE_SIZE];
};

struct ORDER {
    int64_t id;
    PTRVEC items; // ORDERITEM*, owned, in POS order
    int32_t order_no;
    int32_t order_total; // cents
    int32_t tax;         // cents, not stored
    int32_t amt_tendered;
    struct timeval begin_time;
    int32_t duration_dsec;
    int32_t is_void;
    uint64_t null_mask;
};

extern const DbField ZVDB_ORDER_fields[];

ORDER *ZVDB_ORDER_constructor(ORDER *order);
ORDER *ZVDB_ORDER_destructor(ORDER *order);
ORDER *ZVDB_ORDER_reset(ORDER *order);
void ZVDB_ORDER_clear_items(ORDER *order);
int ZVDB_ORDER_add_item_ex(ORDER *order, const char *code, const char *text, int32_t item_id, int32_t quantity,
                           int32_t level, int32_t price);
int ZVDB_ORDER_add_item(ORDER *order, const char *code, const char *text, int32_t item_id, int32_t quantity);
// 0, or 1 when no line has item_id.
int ZVDB_ORDER_remove_item(ORDER *order, int32_t item_id);
ORDERITEM *ZVDB_ORDER_last_item(ORDER *order);
int32_t ZVDB_ORDER_set_duration(ORDER *order);
ORDER *ZVDB_ORDER_copy(ORDER *dst, const ORDER *src);
ORDER *ZVDB_ORDER_copy_constructor(ORDER *dst, const ORDER *src);
int ZVDB_ORDER_db_store(ORDER *order, ZV_SQL *sql, int flags);
int ZVDB_ORDER_db_fetch(ORDER *order, ZV_SQL *sql, int64_t id);
int ZVDB_ORDER_fetch_after_id(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit);
// 0 updated, 1 no order with that number begun in the last 600 s, -1 error.
int ZVDB_ORDER_update_amt_tendered(ZV_SQL *sql, int flags, int32_t order_no, int32_t amount);
// Fills the record from a binary PostgreSQL result row; -1 when a column is
// missing or of another type.
int ZVDB_ORDER_pgq_set(ORDER *order, PGQ *pgq, int row);
void ZVDB_ORDER_print(const ORDER *order, FILE *stream);
// The XML order update, copied to buffer only when shorter than size;
// returns its length.
int ZVDB_ORDER_to_xml(const ORDER *order, char *buffer, size_t size);

ORDERITEM *ZVDB_ORDERITEM_constructor(ORDERITEM *item);
ORDERITEM *ZVDB_ORDERITEM_copy(ORDERITEM *dst, const ORDERITEM *src);
ORDERITEM *ZVDB_ORDERITEM_destructor(ORDERITEM *item);
int ZVDB_ORDERITEM_db_store(const ORDERITEM *item, ZV_SQL *sql, int64_t order_id);
int ZVDB_ORDERITEM_db_fetchall(PTRVEC *list, ZV_SQL *sql, int64_t order_id);
void ZVDB_ORDERITEM_print(const ORDERITEM *item, FILE *stream);
