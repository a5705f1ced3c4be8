// Records of the synced head-office tables (the menu entry's is the
// database layer's MENU_ENTRY). Each ends with its null mask: bit n set
// means the column whose null bit is n is NULL.
#pragma once

#include <stdint.h>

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
