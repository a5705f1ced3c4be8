#pragma once
// Frame and OrderList: the screen as last received and the whole order as far
// as it is known. After every screen update the Frame is folded into the
// OrderList (copied while the order fits on the screen, else reconciled by
// block matching and by the price difference), then the OrderList is rebuilt
// into the OrderScreen and sent.
#include "translators/framework/screen_item.h"

constexpr int FRAME_MAX = 18;
constexpr int ORDERLIST_SIZE = 100;

struct COMPARE_CTX {
    SCREEN_ITEM *list;
    SCREEN_ITEM *frame;
    int list_size;  // always ORDERLIST_SIZE
    int frame_size; // M
};

enum APPLY_FORM {
    APPLY_PLAIN,     // full screen: compare, else copy
    APPLY_16LINE,    // full only with lines 15 and 16; a lone line 16 is a discount
    APPLY_UNCHANGED, // unchanged screen: suggestive sell only; an exact balance also sells
};

// The screen-feed state of one program.
struct SCREENFEED {
    SCREEN_ITEM frame[FRAME_MAX];
    SCREEN_ITEM list[ORDERLIST_SIZE];
    int frame_lines;
    int order_wrap; // the number after the last order number (100, or 1000)
    APPLY_FORM form;
    int order_open;
    int order_no;
    int tax;
    int total;
    // Logged before each discount line of the order is sent; null: nothing.
    const char *discount_note;
    // The send of a screen held back because another packet followed it in
    // the same read; null: none.
    void (*held)(void);
};
extern SCREENFEED g_feed;

void SCREENFEED_init(int frame_lines, int order_wrap, APPLY_FORM form);
COMPARE_CTX SCREENFEED_ctx(void);
int line_used(const SCREEN_ITEM *line);
int used_lines(const SCREEN_ITEM *lines, int n); // up to the first empty line
// The sum of the prices of the used lines (up to the first empty one).
long long lines_price_sum(const SCREEN_ITEM *lines, int n);
// Orders one line again by its kind: a condiment under the current item, a
// discount, an item; other kinds are skipped.
void order_by_kind(SCREEN_ITEM line);

// Only the last screen of a read is sent: with more (another packet follows
// in the same read) the screen's send is held, else it is sent now. A held
// screen goes out before the order finishes, so an order whose last screens
// and end come in one read keeps its lines and total.
void SCREENFEED_send_screen(int more, void (*send)(void));
// Sends a held screen (while the order is open); nothing when none is held.
void SCREENFEED_flush_screen(void);
// A POS that paints its screen row by row, each row its own packet, may
// write a repaint across many reads: the screen's send is held until the POS
// pauses, so that a repaint goes out once, whole, however its packets came.
// Each hold starts the pause again; the held screen goes out once no other
// hold came for SCREENFEED_QUIET_MS, or before the order finishes. Without
// the program's event loop to time the pause, it goes out at once.
constexpr int SCREENFEED_QUIET_MS = 100;
void SCREENFEED_hold_screen(void (*send)(void));

void start_order_cmd(void);
// Sends a held screen, then finishes the open order.
void finish_order_cmd(void);
void apply_frame(void);
void copy_frame(void);
void compare_frame(void);
void send_frame(void);

int CompareLists(COMPARE_CTX *ctx);
int Dumb_sync(COMPARE_CTX *ctx);
int Smart_sync(COMPARE_CTX *ctx);
SCREEN_ITEM *match_item_by_price(COMPARE_CTX *ctx, int amount, SCREEN_ITEM *match);
int remove_by_price(COMPARE_CTX *ctx, int amount);
int add_by_price(COMPARE_CTX *ctx, int amount);
int remove_from_order_list(COMPARE_CTX *ctx, SCREEN_ITEM *line, const SCREEN_ITEM *match);
int add_to_order_list(COMPARE_CTX *ctx, SCREEN_ITEM *line, const SCREEN_ITEM *match);
