// The synced tables, one row each, in their order of service.
#include <stddef.h>

#include "graphic_files.h"
#include "runtime/errlog.h"
#include "sync_mgr.h"
#include "sync_records.h"
#include "sync_table.h"
#include "vormd_main.h"

namespace {

const DbField GRAPHIC_fields[] = {
    DBFIELD(GRAPHIC, id, DBFIELD_KEY, 0),
    DBFIELD(GRAPHIC, fname, DBFIELD_TEXT, 1),
    DBFIELD(GRAPHIC, width, DBFIELD_INTEGER, 2),
    DBFIELD(GRAPHIC, height, DBFIELD_INTEGER, 3),
    DBFIELD(GRAPHIC, checksum, DBFIELD_INTEGER, 4),
    DBFIELD(GRAPHIC, filesize, DBFIELD_INTEGER, 5),
    DBFIELD_END,
};

const DbField SCHEDULE_TIME_fields[] = {
    DBFIELD(SCHEDULE_TIME, id, DBFIELD_KEY, 0),
    DBFIELD(SCHEDULE_TIME, dayPartLabel_id, DBFIELD_BIGINT, 1),
    DBFIELD(SCHEDULE_TIME, begin_time, DBFIELD_TIME, 2),
    DBFIELD(SCHEDULE_TIME, end_time, DBFIELD_TIME, 3),
    DBFIELD(SCHEDULE_TIME, daysOfWeekActive_bits, DBFIELD_INTEGER, 4),
    DBFIELD_END,
};

const DbField *graphic_fields() { return GRAPHIC_fields; }
const DbField *schedule_time_fields() { return SCHEDULE_TIME_fields; }

const int32_t NO_RESYNC[] = {-1};
const int32_t ON_SCHEDULE_CHANGE[] = {VSIG_SCHEDULE_ID_CHANGED, -1};

// A graphic's picture is written before its row is stored, so a stored row
// always has its file.
int write_picture(SYNC_DLG *, PGQ *pgq, int row, const void *record)
{
    const GRAPHIC *g = static_cast<const GRAPHIC *>(record);
    const char *bytes = nullptr;
    int n = 0;
    int col = PGQ_fnumber(pgq, "graphic_data");
    if (col < 0 || PGQ_get_bytea(pgq, &bytes, &n, row, col) < 0) {
        ERRLOG_REPORT("ERROR: cannot read \"graphic_data\" of graphic %lld.", (long long)g->id);
        return 1;
    }
    return GRAPHIC_FILES_write(GRAPHIC_FILES_DIR, g->id, bytes, (size_t)n);
}

int remove_pictures(SYNC_DLG *, const int64_t *ids, int count)
{
    if (!ids)
        return GRAPHIC_FILES_clear(GRAPHIC_FILES_DIR);
    GRAPHIC_FILES_remove(GRAPHIC_FILES_DIR, ids, count);
    return 0;
}

void remove_temporaries() { GRAPHIC_FILES_remove_temporaries(GRAPHIC_FILES_DIR); }

} // namespace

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
    {},
};
