#pragma once
// The PAR register network: orders rebuilt from the frames the registers
// send each other. A frame (the whole Ethernet frame) is
//
//   0..5   destination; byte 5 the addressee station
//   6..11  source: bytes 6 to 10 zero, byte 11 the sender station
//   17     packet type: 22 order packet, 23 menu data, 27 order information
//   18..19 L (little-endian): the packet is L + 21 bytes
//   21     kind: order packets 0xB0 start, 0xC0 items; order information
//          0xC0 recompute and finish, 0xC6 not-taxing
//
// Order packets of the watched stations are followed: the item records of
// each items packet past what the register sent before are priced from the
// table store (partc_tables.h) and go out through the order-list engine,
// then the tax and the total; order information recomputes the sums and
// finishes the order. Every index taken from a packet is range-checked; a
// record cut by the end of its packet ends the scan of that packet.
// Amounts are int64 cents inside, sent as int32 (saturated).
//
//   PARTC_CONFIG c = {}; c.tills[0] = 3;      // pos_mode video, register 3
//   partc_configure(&c);
//   Analyse(frame, n);                          // each frame received
#include <cstdint>

constexpr int PARTC_TILLS = 5;
constexpr int PARTC_LINES = 160;     // lines 1 to 159 of an order
constexpr int PARTC_LINE_PARTS = 20; // component indexes of a combo line
constexpr int PARTC_FRAME_MIN = 60;
constexpr int PARTC_FRAME_MAX = 4096;

enum : uint8_t { PARTC_ORDER_PACKET = 22, PARTC_MENU_DATA = 23, PARTC_ORDER_INFO = 27 };

struct PARTC_CONFIG {
    int tills[PARTC_TILLS]; // station numbers; the list ends at the first 0
    bool registers;         // pos_mode "registers": the sender is compared, else the addressee
};

void partc_configure(const PARTC_CONFIG *config);
// Whether a type-22 packet from sender to addressee is followed.
bool partc_watched(int sender, int addressee);
// Forgets the order (tests, the fuzzer).
void partc_reset(void);

// One received frame of n bytes.
void Analyse(const uint8_t *frame, int n);

// The sums of the order being rebuilt, for tests.
struct PARTC_SUMS {
    int64_t net, mark, taxable, markup, discount, limited, tax, gross;
    bool open, quiet;
    int order_no;
};
PARTC_SUMS partc_sums(void);

// The arithmetic, over the current order's sums and the tables.
// Sums of money are held within +-PARTC_AMOUNT_MAX cents (a result past it is
// logged and held there), so that adding a few of them cannot overflow.
constexpr int64_t PARTC_AMOUNT_MAX = 1000000000000000LL;
int64_t partc_percent_of(int64_t amount, int64_t percent); // rounded: a fraction over .5 goes up
int64_t partc_tax(void);
int64_t partc_markup(void);
int64_t partc_discount(void);
int64_t partc_limited_discount(void);
int64_t partc_upcharge(int item_index, int item_qty, int slot, int key);
// Sets the sums directly (tests of the arithmetic).
void partc_set_sums(int64_t net, int64_t taxable, int markup_pct, int discount_pct, int limited_pct);
