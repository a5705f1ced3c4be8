// The store's local database, which every manager of vormd reads and writes
// over one connection: followed when its file is replaced.
#pragma once

struct ZV_SQL;

// ZV_SQL_reopen_if_replaced, with its results; when the connection was
// opened again, VSIG_LOCAL_DB_REOPENED tells the managers that keep values
// in the file. The forwarders and the sync notice the new connection by its
// serial themselves.
int LOCAL_DB_follow(ZV_SQL *sql);
