// Process-wide objects of vormd and the virtual signals its managers meet through.
#pragma once
#include <stdint.h>

struct ZV_SQL;
struct ZVCLIENT;
struct PGCONN;

enum {
    VSIG_PG_UP = 0,
    VSIG_PG_LOST = 1,
    VSIG_DEVICE_UNKNOWN = 2,
    VSIG_DEVICE_KNOWN = 3,
    VSIG_HUB_UP = 4,
    VSIG_HUB_LOST = 5,
    VSIG_SCHEDULE_ID_CHANGED = 6,
    VSIG_POS_ID_CHANGED = 7,
    VSIG_LOCAL_DB_REOPENED = 8, // the local database file was replaced and opened again
};

extern uint32_t system_guid;
extern ZV_SQL *vormd_sql;
extern ZVCLIENT *vormd_hub;
extern PGCONN *vormd_pg;
