#pragma once
// POSERA 3.2 records: SO, EO and CO open and close the order, line records
// add, change or delete the order's numbered rows, '~' and two letters is a
// command. Frames are STX .. ETX or SOH .. EOT; a frame ending with EOT is
// acknowledged.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

extern const XLT_PROGRAM POSERA_PROGRAM;
void POSERA_reset(void);
void posera_handle_packet(const char *packet, int len, int more);
// Stores one line record (the text after its start character) in the order
// list; 0, or -1 when its row is outside 1 to 99 or its kind is unknown.
int posera_store_record(const char *rec, int n);
