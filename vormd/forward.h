// The forwarders: copy the store's orders (with their items), visits (with
// their station events) and promotion impressions to head office, each
// started by its own configuration key. They wake on the data writer's
// change notices for database "main" and their table, and on the
// connection's and the device record's signals.
#pragma once

struct PGCONN;
struct ZV_SQL;
struct ZVCLIENT;

// Each: 0, or -1 when the forwarder cannot be set up.
int start_fwd_orders_mgr(PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub);
int start_fwd_visits_mgr(PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub);
int start_fwd_promoImprsn_mgr(PGCONN *pg, ZV_SQL *sql, ZVCLIENT *hub);
