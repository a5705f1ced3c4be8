// The synced tables, one row each, in their order of service.
#include <stddef.h>

#include "db/menu_entry.h"
#include "graphic_files.h"
#include "runtime/errlog.h"
#include "sync_mgr.h"
#include "sync_records.h"
#include "sync_table.h"
#include "vormd_main.h"

namespace {

// The columns of one local table, in the order the statements use them; the last argument numbers
// them from 0 without gaps, and DBFIELD_END closes the list. The full load turns the list into the
// column definitions after "AS (", which PostgreSQL matches by position and type against what the
// head-office function returns, so a column added, moved or retyped here needs the same change
// there. The picture bytes are not listed: graphic_data is added by the statement tails in
// SYNC_TABLES and read by write_picture.
const DbField GRAPHIC_fields[] = {
    DBFIELD(GRAPHIC, id, DBFIELD_KEY, 0),
    DBFIELD(GRAPHIC, fname, DBFIELD_TEXT, 1),
    DBFIELD(GRAPHIC, width, DBFIELD_INTEGER, 2),
    DBFIELD(GRAPHIC, height, DBFIELD_INTEGER, 3),
    DBFIELD(GRAPHIC, checksum, DBFIELD_INTEGER, 4),
    DBFIELD(GRAPHIC, filesize, DBFIELD_INTEGER, 5),
    DBFIELD_END,
};

// The schedule id that the load and the change query select by is not among the columns, so a
// stored row doesn't tell which schedule it came from. That is why a change of schedule takes a
// full load.
const DbField SCHEDULE_TIME_fields[] = {
    DBFIELD(SCHEDULE_TIME, id, DBFIELD_KEY, 0),
    DBFIELD(SCHEDULE_TIME, dayPartLabel_id, DBFIELD_BIGINT, 1),
    DBFIELD(SCHEDULE_TIME, begin_time, DBFIELD_TIME, 2),
    DBFIELD(SCHEDULE_TIME, end_time, DBFIELD_TIME, 3),
    DBFIELD(SCHEDULE_TIME, daysOfWeekActive_bits, DBFIELD_INTEGER, 4),
    DBFIELD_END,
};

const DbField PROMOTION_fields[] = {
    DBFIELD(PROMOTION, id, DBFIELD_KEY, 0),
    DBFIELD(PROMOTION, title, DBFIELD_TEXT, 1),
    DBFIELD(PROMOTION, priority, DBFIELD_INTEGER, 2),
    DBFIELD(PROMOTION, begin_date, DBFIELD_DATE, 3),
    DBFIELD(PROMOTION, end_date, DBFIELD_DATE, 4),
    DBFIELD(PROMOTION, daysOfWeekActive_bits, DBFIELD_INTEGER, 5),
    DBFIELD_END,
};

const DbField MENU_ENTRY_PROMO_TAG_fields[] = {
    DBFIELD(MENU_ENTRY_PROMO_TAG, id, DBFIELD_KEY, 0),
    DBFIELD(MENU_ENTRY_PROMO_TAG, description, DBFIELD_TEXT, 1),
    DBFIELD(MENU_ENTRY_PROMO_TAG, priority, DBFIELD_INTEGER, 2),
    DBFIELD_END,
};

// As with the schedule times, the selecting pos_id is not kept in the row.
const DbField POS_MENU_ENTRY_BINDER_fields[] = {
    DBFIELD(POS_MENU_ENTRY_BINDER, id, DBFIELD_KEY, 0),
    DBFIELD(POS_MENU_ENTRY_BINDER, menuEntry_id, DBFIELD_BIGINT, 1),
    DBFIELD(POS_MENU_ENTRY_BINDER, mnemonic, DBFIELD_TEXT, 2),
    DBFIELD_END,
};

const DbField PROMOTION_DAYPARTLABEL_BINDER_fields[] = {
    DBFIELD(PROMOTION_DAYPARTLABEL_BINDER, id, DBFIELD_KEY, 0),
    DBFIELD(PROMOTION_DAYPARTLABEL_BINDER, promotion_id, DBFIELD_BIGINT, 1),
    DBFIELD(PROMOTION_DAYPARTLABEL_BINDER, dayPartLabel_id, DBFIELD_BIGINT, 2),
    DBFIELD_END,
};

// Two columns refer to graphics by id, one per screen orientation; the pictures themselves come
// with graphic_tbl, which is served earlier.
const DbField PROMOTION_POP_BINDER_fields[] = {
    DBFIELD(PROMOTION_POP_BINDER, id, DBFIELD_KEY, 0),
    DBFIELD(PROMOTION_POP_BINDER, promotion_id, DBFIELD_BIGINT, 1),
    DBFIELD(PROMOTION_POP_BINDER, landscape_graphic_id, DBFIELD_BIGINT, 2),
    DBFIELD(PROMOTION_POP_BINDER, portrait_graphic_id, DBFIELD_BIGINT, 3),
    DBFIELD(PROMOTION_POP_BINDER, duration_sec, DBFIELD_REAL, 4),
    DBFIELD_END,
};

const DbField PROMOTION_MARKET_BINDER_fields[] = {
    DBFIELD(PROMOTION_MARKET_BINDER, id, DBFIELD_KEY, 0),
    DBFIELD(PROMOTION_MARKET_BINDER, promotion_id, DBFIELD_BIGINT, 1),
    DBFIELD(PROMOTION_MARKET_BINDER, market_id, DBFIELD_BIGINT, 2),
    DBFIELD_END,
};

// device_id is stored because the load does not select by device, so rows of different devices lie
// side by side here.
const DbField MARKET_DEVICE_BINDER_fields[] = {
    DBFIELD(MARKET_DEVICE_BINDER, id, DBFIELD_KEY, 0),
    DBFIELD(MARKET_DEVICE_BINDER, market_id, DBFIELD_BIGINT, 1),
    DBFIELD(MARKET_DEVICE_BINDER, device_id, DBFIELD_BIGINT, 2),
    DBFIELD_END,
};

// These accessors give the arrays the function shape that SYNC_TABLE::fields asks for, the same as
// MENU_ENTRY_DbFields, so both kinds of descriptor fit in one table.
const DbField *graphic_fields() { return GRAPHIC_fields; }
const DbField *schedule_time_fields() { return SCHEDULE_TIME_fields; }
const DbField *promotion_fields() { return PROMOTION_fields; }
const DbField *promo_tag_fields() { return MENU_ENTRY_PROMO_TAG_fields; }
const DbField *pos_binder_fields() { return POS_MENU_ENTRY_BINDER_fields; }
const DbField *daypart_binder_fields() { return PROMOTION_DAYPARTLABEL_BINDER_fields; }
const DbField *pop_binder_fields() { return PROMOTION_POP_BINDER_fields; }
const DbField *market_binder_fields() { return PROMOTION_MARKET_BINDER_fields; }
const DbField *device_binder_fields() { return MARKET_DEVICE_BINDER_fields; }

// The end mark comes first, so no signal forces a full load of these tables.
const int32_t NO_RESYNC[] = {-1};
// A new schedule id selects other rows at head office without those rows having changed, so change
// queries by id alone would not replace the old set.
const int32_t ON_SCHEDULE_CHANGE[] = {VSIG_SCHEDULE_ID_CHANGED, -1};
// The POS binders are this POS's only: another POS means other rows.
const int32_t ON_POS_CHANGE[] = {VSIG_POS_ID_CHANGED, -1};

// Follows the last column definition, hence the leading comma; dbc_id is a result column beyond
// the record's own.
const char TAIL[] = ", dbc_id BIGINT);";
// Takes the table name but no number, so it goes with SYNC_ARG_NONE. The parenthesis stays open:
// the ids and " )" are appended after it.
const char BY_ID[] = " FROM %s WHERE id IN (";

// A graphic's picture is written before its row is stored, so a stored row
// always has its file.
int write_picture(SYNC_DLG *, PGQ *pgq, int row, const void *record)
{
    const GRAPHIC *g = static_cast<const GRAPHIC *>(record);
    const char *bytes = nullptr;
    int n = 0;
    int col = PGQ_fnumber(pgq, "graphic_data");
    // The column is found by name because it is not in GRAPHIC_fields. Its number is tested first,
    // so a result without the column never reaches the read with a negative index.
    if (col < 0 || PGQ_get_bytea(pgq, &bytes, &n, row, col) < 0) {
        ERRLOG_REPORT("ERROR: cannot read \"graphic_data\" of graphic %lld.", (long long)g->id);
        return 1;
    }
    int rc = GRAPHIC_FILES_write(GRAPHIC_FILES_DIR, g->id, bytes, (size_t)n);
    // The condition covers the whole test before "?". A successful write gives 0; a failed write
    // with no bytes blames the row; a failed write with bytes present, such as a disk error, keeps
    // its own code, so the row is not marked as at fault.
    return rc != 0 && (!bytes || n == 0) ? SYNC_ROW_UNUSABLE : rc; // head office has no picture for it
}

// Keeps the picture files in step with deleted rows. Only clearing the whole directory can report
// an incomplete deletion; removal by ids answers 0.
int remove_pictures(SYNC_DLG *, const int64_t *ids, int count)
{
    // The null pointer, not a count of 0, means that all rows went.
    if (!ids)
        return GRAPHIC_FILES_clear(GRAPHIC_FILES_DIR);
    GRAPHIC_FILES_remove(GRAPHIC_FILES_DIR, ids, count);
    return 0;
}

// Set as at_start in the graphics row alone, so it runs once when the sync starts.
void remove_temporaries() { GRAPHIC_FILES_remove_temporaries(GRAPHIC_FILES_DIR); }

} // namespace

// The initializers are positional and must follow the member order of SYNC_TABLE; a row that stops
// before trace_delete gets false, and the closing {} supplies the null tbl_name that ends the
// list. Graphics are fetched 1 row at a time and asked for 10 ids at a time, against 500
// elsewhere, since each row carries a whole picture. In a change_tail %s must precede %lld: with
// schedule id 9 and changed id 4, the schedule times' query ends in "FROM scheduleTime_tbl WHERE
// schedule_id = 9 AND id IN (4 )".
const SYNC_TABLE SYNC_TABLES[] = {
    {"graphic_tbl", "GRAPHIC", graphic_fields, sizeof(GRAPHIC), offsetof(GRAPHIC, null_mask), 1, 10, NO_RESYNC,
     "SELECT * FROM get_graphic_records_and_dbc_id(%lld) AS (", SYNC_ARG_ZERO, ", graphic_data BYTEA, dbc_id BIGINT);",
     ", graphic_data FROM %s WHERE id IN ( ", SYNC_ARG_NONE, "GRAPHIC { ", write_picture, remove_pictures,
     remove_temporaries},
    {"scheduleTime_tbl", "SCHEDULE_TIME", schedule_time_fields, sizeof(SCHEDULE_TIME),
     offsetof(SCHEDULE_TIME, null_mask), 500, 500, ON_SCHEDULE_CHANGE,
     "SELECT * FROM get_scheduletime_records_and_dbc_id(%lld) AS ( ", SYNC_ARG_SCHEDULE_ID, ", dbc_id BIGINT);",
     " FROM %s WHERE schedule_id = %lld AND id IN (", SYNC_ARG_SCHEDULE_ID, "SCHEDULE_TIME { ", nullptr, nullptr,
     nullptr},
    {"promotion_tbl", "PROMOTION", promotion_fields, sizeof(PROMOTION), offsetof(PROMOTION, null_mask), 500, 500,
     NO_RESYNC, "SELECT * FROM get_promotion_records_and_dbc_id(%lld) AS (", SYNC_ARG_ZERO, TAIL, BY_ID, SYNC_ARG_NONE,
     "PROMOTION { ", nullptr, nullptr, nullptr},
    {"menuEntry_tbl", "MENU_ENTRY", MENU_ENTRY_DbFields, sizeof(MENU_ENTRY), offsetof(MENU_ENTRY, null_mask), 500, 500,
     NO_RESYNC, "SELECT * FROM get_menuentry_records_and_dbc_id(%lld) AS (", SYNC_ARG_ZERO, TAIL,
     " FROM %s WHERE id IN ( ", SYNC_ARG_NONE, "MENU_ENTRY { ", nullptr, nullptr, nullptr},
    {"menuEntryPromoTag_tbl", "MENU_ENTRY_PROMO_TAG", promo_tag_fields, sizeof(MENU_ENTRY_PROMO_TAG),
     offsetof(MENU_ENTRY_PROMO_TAG, null_mask), 500, 500, NO_RESYNC,
     "SELECT * FROM get_menuentrypromotag_records_and_dbc_id() AS (", SYNC_ARG_NONE, TAIL, BY_ID, SYNC_ARG_NONE,
     "MENU_ENTRY_PROMO_TAG { ", nullptr, nullptr, nullptr},
    // Head office binds POS codes per POS: the load and the change query
    // both ask for this POS's rows, so a row of another POS (or one moved
    // away from this one) is not kept here.
    {"pos_menuEntry_binder_tbl", "POS_MENU_ENTRY_BINDER", pos_binder_fields, sizeof(POS_MENU_ENTRY_BINDER),
     offsetof(POS_MENU_ENTRY_BINDER, null_mask), 500, 500, ON_POS_CHANGE,
     "SELECT * FROM get_pos_menuentry_binder_records_and_dbc_id(%lld) AS (", SYNC_ARG_POS_ID, TAIL,
     " FROM %s WHERE pos_id = %lld AND id IN (", SYNC_ARG_POS_ID, "POS_MENU_ENTRY_BINDER { ", nullptr, nullptr,
     nullptr},
    {"promotion_dayPartLabel_binder_tbl", "PROMOTION_DAYPARTLABEL_BINDER", daypart_binder_fields,
     sizeof(PROMOTION_DAYPARTLABEL_BINDER), offsetof(PROMOTION_DAYPARTLABEL_BINDER, null_mask), 500, 500, NO_RESYNC,
     "SELECT * FROM get_promotion_daypartlabel_binder_records_and_dbc_id(%lld) AS (", SYNC_ARG_ZERO, TAIL, BY_ID,
     SYNC_ARG_NONE, "PROMOTION_DAYPARTLABEL_BINDER { ", nullptr, nullptr, nullptr, true},
    {"promotion_pop_binder_tbl", "PROMOTION_POP_BINDER", pop_binder_fields, sizeof(PROMOTION_POP_BINDER),
     offsetof(PROMOTION_POP_BINDER, null_mask), 500, 500, NO_RESYNC,
     "SELECT * FROM get_promotion_pop_binder_records_and_dbc_id(%lld) AS (", SYNC_ARG_ZERO, TAIL, BY_ID, SYNC_ARG_NONE,
     "PROMOTION_POP_BINDER { ", nullptr, nullptr, nullptr},
    {"promotion_market_binder_tbl", "PROMOTION_MARKET_BINDER", market_binder_fields, sizeof(PROMOTION_MARKET_BINDER),
     offsetof(PROMOTION_MARKET_BINDER, null_mask), 500, 500, NO_RESYNC,
     "SELECT * FROM get_promotion_market_binder_records_and_dbc_id(%lld) AS (", SYNC_ARG_ZERO, TAIL, BY_ID,
     SYNC_ARG_NONE, "PROMOTION_MARKET_BINDER { ", nullptr, nullptr, nullptr, true},
    // Every market's devices: the order display picks this device's rows.
    {"market_device_binder_tbl", "MARKET_DEVICE_BINDER", device_binder_fields, sizeof(MARKET_DEVICE_BINDER),
     offsetof(MARKET_DEVICE_BINDER, null_mask), 500, 500, NO_RESYNC,
     "SELECT * FROM get_market_device_binder_records_and_dbc_id(%lld) AS (", SYNC_ARG_ZERO, TAIL, BY_ID, SYNC_ARG_NONE,
     "MARKET_DEVICE_BINDER { ", nullptr, nullptr, nullptr, true},
    {},
};
