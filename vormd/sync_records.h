// Records of the synced head-office tables (the menu entry's is the
// database layer's MENU_ENTRY). Each ends with its null mask: bit n set
// means the column whose null bit is n is NULL.
#pragma once

#include <stdint.h>
#include <time.h>

struct GRAPHIC {
    int64_t id;
    char *fname; // owned
    int32_t width;
    int32_t height;
    int32_t checksum;
    int32_t filesize;
    uint64_t null_mask;
};

struct SCHEDULE_TIME {
    int64_t id;
    int64_t dayPartLabel_id;
    int64_t begin_time; // microseconds after midnight
    int64_t end_time;   // likewise
    int32_t daysOfWeekActive_bits;
    uint64_t null_mask;
};

struct PROMOTION {
    int64_t id;
    int32_t priority;
    int32_t daysOfWeekActive_bits;
    struct tm begin_date;
    struct tm end_date;
    char *title; // owned
    uint64_t null_mask;
};

struct MENU_ENTRY_PROMO_TAG {
    int64_t id;
    int32_t priority;
    char *description; // owned
    uint64_t null_mask;
};

struct POS_MENU_ENTRY_BINDER {
    int64_t id;
    int64_t menuEntry_id;
    char *mnemonic; // owned
    uint64_t null_mask;
};

struct PROMOTION_DAYPARTLABEL_BINDER {
    int64_t id;
    int64_t promotion_id;
    int64_t dayPartLabel_id;
    uint64_t null_mask;
};

struct PROMOTION_POP_BINDER {
    int64_t id;
    int64_t promotion_id;
    int64_t landscape_graphic_id;
    int64_t portrait_graphic_id;
    float duration_sec;
    uint64_t null_mask;
};

struct PROMOTION_MARKET_BINDER {
    int64_t id;
    int64_t promotion_id;
    int64_t market_id;
    uint64_t null_mask;
};

struct MARKET_DEVICE_BINDER {
    int64_t id;
    int64_t market_id;
    int64_t device_id;
    uint64_t null_mask;
};
