// The local database's schema (schema.sql, built into the library) and
// its installation.
#pragma once

#include "db/dbfield.h"
#include "db/sql.h"

// The text of schema.sql.
extern const char ZVDB_SCHEMA_SQL[];

// Creates a new database file at path from the schema: the file gets mode
// 0660; a missing parent directory is created with mode 0750. An existing
// file is never touched: -1 with a log line.
int ZVDB_schema_create_file(const char *path);

// 0 when table has exactly the descriptor table's columns, in order, with
// storage types that fit (key = INTEGER PRIMARY KEY); else logs each
// difference and returns -1.
int ZVDB_schema_check(ZV_SQL *sql, const char *table, const DbField *fields);
