#pragma once
// Binary-packet POS feeds: STX, a packet-id byte, fixed-width text fields,
// ETX. Each program is a table of its packets (the fields each one carries
// and what it does to the order); the order is a list of numbered lines sent
// whole through the OrderScreen after every change.

enum PKT_ACTION {
    PKT_APPEND, // a line at the end
    PKT_INSERT, // a line after the first one with the packet's line number
    PKT_DELETE, // every line with the packet's line number goes
    PKT_START,
    PKT_FINISH, // the POS order number numbers the next order
    PKT_CANCEL, // the order ends, cancelled
    PKT_TENDER,
    PKT_SERVE,
};

// Where a variable descriptor ends: its first 10 bytes, then on up to a digit.
constexpr int PKT_VARIABLE = 0;

struct PKT_DEF {
    int id;
    const char *name; // logged as the packet comes; null: none
    PKT_ACTION action;
    int kind;                      // of the line added (1 item, 6 condiment)
    int qty_at, price_at, desc_at; // offsets after the id byte; -1 none
    int desc_len;                  // fixed width, or PKT_VARIABLE
    // -1 none; after a variable descriptor counted from its end.
    int tax_at, total_at, line_at;
    int any_time; // handled while no order is open
};

struct PKT_TABLE {
    const char *program;
    // 1: line packets' numeric fields keep only their digits and a '-' in the
    // price field marks a discount; 0: they are read as signed numbers and a
    // negative price marks one.
    int digit_fields;
    int own_line_numbers; // lines are numbered by the program, not the POS
    const PKT_DEF *defs;
    int ndefs;
};

extern const PKT_TABLE PKT_ZVTRIM, PKT_ZVPOSSOL;

// Makes table the one PKT_dispatch follows, with no order open and the first
// order number next.
void PKT_select(const PKT_TABLE *table);
// One STX .. ETX packet (len bytes).
void PKT_dispatch(const char *packet, int len, int more);
