// Menu entries (menuEntry_tbl, synced from head office) and their lookup by
// POS mnemonic.
#pragma once

#include <cstdint>
#include <cstdio>

#include "db/dbfield.h"
#include "db/pgq.h"
#include "db/sql.h"

struct MENU_ENTRY {
    int64_t id;
    int64_t menuEntryPromoTag_id;
    int64_t graphic_id;
    int32_t display_flg;
    char *description; // heap, owned
    float calories;
    float fat_grams;
    float sodium_mg;
    uint64_t null_mask;
};

MENU_ENTRY *MENU_ENTRY_init(MENU_ENTRY *entry);
MENU_ENTRY *MENU_ENTRY_destructor(MENU_ENTRY *entry);
const char *MENU_ENTRY_tbl_name();
const DbField *MENU_ENTRY_DbFields();
int MENU_ENTRY_db_fetch(MENU_ENTRY *entry, ZV_SQL *sql, int64_t id);
int MENU_ENTRY_db_store(MENU_ENTRY *entry, ZV_SQL *sql, int flags);
int MENU_ENTRY_db_update(MENU_ENTRY *entry, ZV_SQL *sql, int flags);
// 0 found, 1 no binder row for the mnemonic, -1 error.
int MENU_ENTRY_fetch_by_mnemonic(MENU_ENTRY *entry, ZV_SQL *sql, const char *mnemonic);
// Fills the record from a binary PostgreSQL result row; -1 when a column is
// missing or of another type.
int MENU_ENTRY_pgq_set(MENU_ENTRY *entry, PGQ *pgq, int row);
void MENU_ENTRY_print(const MENU_ENTRY *entry, FILE *stream);
