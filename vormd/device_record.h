// Device record manager: finds this store PC's device_tbl row at head
// office by its guid, keeps the row's numbers in globals and the local
// registry, and tells the other managers through virtual signals.
#pragma once
#include <stdint.h>

struct PGCONN;
struct ZV_SQL;

extern int64_t device_id, device_pos_id, device_schedule_id;

// Uses the given connection, local database and guid for the whole run.
int start_device_record_mgr(PGCONN *pg, ZV_SQL *sql, uint32_t guid);
