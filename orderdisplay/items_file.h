// The items file: the order display's own list of POS codes with the text
// and picture to show; it grows by itself with every unknown code.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/eventsrv.h"
#include "runtime/hashtbl.h"

enum : uint32_t {
    ITEMS_HIDDEN_FLG = 0x1,
    ITEMS_TRACKED_FLG = 0x2,
};

struct ITEMS_FILE_menu_entry {
    uint32_t flags;
    char *short_desc;
    char *long_desc;
    char *item_graphic_fname;
    char *assoc_POP_fname;
    int32_t family;
};

struct ITEMS_FILE {
    char *path;
    HASHTBL entries;
    EVENTSRV_HANDLER *flush_timer;
    EVENTSRV *srv; // where the write is timed; null: no timed write
};

ITEMS_FILE *ITEMS_FILE_constructor(ITEMS_FILE *items, const char *path);
ITEMS_FILE *ITEMS_FILE_destructor(ITEMS_FILE *items);
ITEMS_FILE_menu_entry *ITEMS_FILE_find(ITEMS_FILE *items, const char *short_desc);
ITEMS_FILE_menu_entry *ITEMS_FILE_add_entry(ITEMS_FILE *items, const char *short_desc, const char *long_desc);
// Writes every entry, sorted, through a temporary file renamed into place.
int ITEMS_FILE_write(ITEMS_FILE *items, const char *path);
// Writes a pending addition at once (at program exit).
int ITEMS_FILE_flush(ITEMS_FILE *items);
int ITEMS_FILE_menu_entry_write(const ITEMS_FILE_menu_entry *e, FILE *out);
ITEMS_FILE_menu_entry *ITEMS_FILE_menu_entry_init(ITEMS_FILE_menu_entry *e, const char *short_desc,
                                                  const char *long_desc, const char *item_graphic_fname, int32_t family,
                                                  const char *assoc_POP_fname, uint32_t flags);
void ITEMS_FILE_menu_entry_destructor(ITEMS_FILE_menu_entry *e);
void ITEMS_FILE_menu_entry_print(const ITEMS_FILE_menu_entry *e, FILE *out);
