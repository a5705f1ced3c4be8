// Promotion impressions: one promotion shown to a guest, in promoImprsn_tbl.
#pragma once

#include <sys/time.h>
#include <cstdint>
#include <cstdio>

#include "db/dbfield.h"
#include "db/pgq.h"
#include "db/sql.h"
#include "runtime/ptrvec.h"
#include "runtime/zvwire.h"

enum { PROMO_MODE_COUNT = 5 }; // 0 PRESELL, 1 POP, 2 ORDER_SCROLL_TEXT, 3 SUGGSELL, 4 POSTSELL

struct PROMO_IMPRSN {
    int64_t id;
    int64_t binder_id;
    int64_t promo_mode_id; // promoMode_tbl.id
    struct timeval begin_time;
    int32_t duration_dsec;
    uint64_t null_mask;
};

extern const DbField PROMO_IMPRSN_fields[];

PROMO_IMPRSN *PROMO_IMPRSN_constructor(PROMO_IMPRSN *rec);
PROMO_IMPRSN *PROMO_IMPRSN_destructor(PROMO_IMPRSN *rec);
PROMO_IMPRSN *PROMO_IMPRSN_copy(PROMO_IMPRSN *dst, const PROMO_IMPRSN *src);
// 0, or -1 on a database failure or a mode outside 0..4 (the record is
// left unfilled then).
int PROMO_IMPRSN_set_data(PROMO_IMPRSN *rec, ZV_SQL *sql, const ZV_PROMO *promo);
struct timeval *PROMO_IMPRSN_end_time(const PROMO_IMPRSN *rec, struct timeval *out);
int PROMO_IMPRSN_begins_before(const PROMO_IMPRSN *rec, const struct timeval *t);
int PROMO_IMPRSN_ends_before(const PROMO_IMPRSN *rec, const struct timeval *t);
int PROMO_IMPRSN_compare_begin(const void *a, const void *b);
int PROMO_IMPRSN_compare_id(const void *a, const void *b);
// The mode's name, or null for a mode outside 0..4.
const char *PROMO_IMPRSN_mode_name(int mode);
int PROMO_IMPRSN_db_store(PROMO_IMPRSN *rec, ZV_SQL *sql, int flags);
int PROMO_IMPRSN_db_fetch(PROMO_IMPRSN *rec, ZV_SQL *sql, int64_t id);
// 0 found, 1 empty table, -1 error.
int PROMO_IMPRSN_fetch_first(PROMO_IMPRSN *rec, ZV_SQL *sql);
int PROMO_IMPRSN_db_set(PROMO_IMPRSN *rec, ZV_QUERY *query);
int PROMO_IMPRSN_fetch_after_id(PTRVEC *list, ZV_SQL *sql, int64_t after_id, int32_t limit);
// Fills the record from a binary PostgreSQL result row; -1 when a column is
// missing or of another type.
int PROMO_IMPRSN_pgq_set(PROMO_IMPRSN *rec, PGQ *pgq, int row);
void PROMO_IMPRSN_print(const PROMO_IMPRSN *rec, FILE *stream);
