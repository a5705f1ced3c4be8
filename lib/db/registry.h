// Persistent 64-bit integers by name (int_registry_tbl).
#pragma once

#include <cstdint>

#include "db/sql.h"

// Reads key; a key without a row is stored with dflt, which is returned.
int REGISTRY_int_fetch(ZV_SQL *sql, int64_t *value, const char *key, int64_t dflt);
// Stores value under key, creating the row when there is none.
int REGISTRY_int_set(ZV_SQL *sql, const char *key, int64_t value);
// Calls each(key, value, user) for every key that begins with prefix, in key
// order (a row whose val is NULL is left out); 0, or 1 after logging.
int REGISTRY_int_list(ZV_SQL *sql, const char *prefix, void (*each)(const char *key, int64_t value, void *user),
                      void *user);
// Removes key; a key without a row is no error. 0, or 1 after logging.
int REGISTRY_int_remove(ZV_SQL *sql, const char *key);
