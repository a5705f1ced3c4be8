// One row per single-POS program: the session whose POS bytes make an
// order, and the orders the POS showed (pos_orders.h). A program joins the
// system test and the benchmark's burst by a row here.
#include "pos_orders.h"

// A screen-feed program sends a screen's records only when no other packet
// follows in the same read: when the order's last screens and its end come
// in one read, its lines and total are never sent and the order is stored
// empty with total 0 (its finish carries the total the POS showed).
static const char SCREENS_IN_ONE_READ[] = "screens that come in one read with the order's end are never sent";

// clang-format off
const std::vector<POS_ORDER_ROW> &POS_ORDERS_rows()
{
    // Built on the first call, so a caller that runs before main still gets a full table; the
    // reason text is a constant array, ready even then. A third value in a row lands in fault, so
    // a row that needs once must give nullptr for fault first. The strings follow the stored form,
    // spaces included: in "o1 t875: 1 COUPON, 1 BIG BURGER, 2 2 PC MEAL  DEAL, 1 ADD BACON" the
    // total is 8.75 and the third line is quantity 2 of "2 PC MEAL  DEAL". An order without lines,
    // such as "o348 t0:", still counts towards the number a run waits for.
    static const std::vector<POS_ORDER_ROW> rows = {
        {"aloha/tests/sessions/zvaloha_v525-order.session",
         {"o1 t569: 1 BURGER, 1 NO ONION, 1 FRIES, 1 SHAKE, 1 COUPON"}},
        {"binpacket/tests/sessions/zvpossol-order.session",
         {"o1 t150: 1 COUPON, 1 SHAKE"}},
        {"binpacket/tests/sessions/zvtrim-order.session",
         {"o1 t875: 1 COUPON, 1 BIG BURGER, 2 2 PC MEAL  DEAL, 1 ADD BACON", "o348 t0:"}},
        {"compris/tests/sessions/zvQhbCompris2009-order.session",
         {"o3008 t800: 1 Hamburger, 1 Add Cheese, 1 No Pickle, 1 Coupon, 2 Fries, 1 Senior Discount"}},
        {"compris/tests/sessions/zvcom-order.session",
         {"o7 t500: 1 Burger, 2 Fries, 0 Ketchup, 0 Promo, 0 Coupon"}},
        {"compris/tests/sessions/zvwand_v78-order.session",
         {"o4 t439: 1 Fries"}},
        {"crs4000/tests/sessions/zvcrs4000-order.session",
         {"o1 t989: 1 CHEESEBURGER, 0 NO ONION, 2 FRIES, 1 \"BIG\" SHAKE, 1 L. COFFEE"}},
        {"emap/tests/sessions/zvemap-order.session",
         {"o1 t1234: 1 CHEESEBURGER, 0 NO ONION, 2 FRIES, 1 \"BIG\" SHAKE"}},
        {"exit41/tests/sessions/zvexit41_v30-order.session",
         {"o1 t863: 1 CHEESEBURGER, 0 NO ONION, 2 FRIES, 1 COUPON, 1 KETCHUP, 0 APPLE PIE, 1 SHAKE"}},
        {"fasfax/tests/sessions/zvfasfax_v830-order.session",
         {"o1 t523: 1 BIG BURGER, 1 ADD CHEESE, 1 NO ONION, 2 FRIES, 0 Discount"}},
        {"mic24/tests/sessions/zvmic24-order.session",
         {"o1 t1861: 1 SHAKE, 2 BURGER, 0 -  NO ONION           "}},
        {"micros3700/tests/sessions/zvmic37_v31_ser-order.session",
         {"o1 t126192: 1 COUPON, 2 BURGER, 0 NO ONION, 1 PARTY TRAY, 0 EXTRA SAUCE"}},
        {"micros3700/tests/sessions/zvmic37_v31_tcp-order.session",
         {"o1 t409: 1 WHOPPER, 1 NO ONION, 2 KETCHUP"}, SCREENS_IN_ONE_READ},
        {"micros3700/tests/sessions/zvmic37_v32_ser-order.session",
         {"o1 t1482: 1 *LG* SODA, 2 J. BIG BURGER, 1 NO PICKLE"}},
        {"micros3700/tests/sessions/zvmic37_v40_ser-order.session",
         {"o1 t1482: 1 *LG* SODA, 2 J. BIG BURGER, 1 NO PICKLE"}},
        {"micros3700/tests/sessions/zvmic37_v40_tcp-order.session",
         {"o1 t126192: 2 Fries, 1 No Salt, 1 Party Tray, 1 Coupon, 1 Manager"}},
        {"ncc/tests/sessions/zvncc-order.session",
         // Its orders carry no number: the cancel after the second order's
         // finish voids that order.
         {"o0 t649: 2 Fries, 0 Ketchup, 2 Cheese, 0 Coupon", "o0 t0 void:"}},
        {"ncr2170/tests/sessions/zvncr2170-order.session",
         {"o1 t1750: 1 CHEESEBURGER, 0 NO ONION, 2 LARGE FRIES, 1 COUPON"}},
        {"newposev/tests/sessions/zvnewposev-order.session",
         {"o1 t106194: 1 CHEESEBURGER, 0 NO ONION, 1 PARTY TRAY, 1 COUPON"}},
        {"panasonic/tests/sessions/zvpan55-order.session",
         {"o1 t464: 2 FRIES, 1 KETCHUP, 1 SHAKE"}},
        {"panasonic/tests/sessions/zvpan70-order.session",
         {"o1 t464: 2 FRIES, 0 KETCHUP, 1 SHAKE"}},
        {"panasonic/tests/sessions/zvpan75a-order.session",
         {"o1 t464: 2 FRIES, 1 KETCHUP, 1 SHAKE"}},
        {"panasonic/tests/sessions/zvpan75w-order.session",
         {"o1 t464: 2 FRIES, 0 KETCHUP, 1 SHAKE"}},
        {"panasonic/tests/sessions/zvpan77-order.session",
         {"o1 t464: 2 FRIES, 1 KETCHUP, 1 SHAKE"}},
        {"panasonic/tests/sessions/zvpan79-order.session",
         {"o1 t464: 2 FRIES, 1 KETCHUP, 1 SHAKE"}},
        {"panasonic/tests/sessions/zvpan90-order.session",
         {"o1 t464: 2 FRIES, 1 KETCHUP, 1 SHAKE"}},
        {"par/tests/sessions/zvparexalt_v22-order.session",
         {"o1 t1641: 1 BURGER, 0 NO ONION, 1 LARGE MEAL"}, SCREENS_IN_ONE_READ},
        {"par/tests/sessions/zvpargtx-order.session",
         {"o1 t818: 1 BURGER, 0 + CHEESE, 3 FRIES, 1 SENIOR 10%"}},
        {"par/tests/sessions/zvparit-order.session",
         {"o1 t291: 1 BURGER, 0 NO ONION, 0 BACON, 0 COUPON, 0 Discount"}},
        {"par/tests/sessions/zvpartc-order.session",
         {"o12 t1094: 1 BURGER, 0 CHEESE, 1 MEAL, 0 NO PICKLE, 0 BACON, 0 NO SAUCE, 1 COUPON, 0 LATE NIGHT, 2 FRIES"}},
        {"par2/tests/sessions/zvpar2_gen-order.session",
         {"o5 t832: 1 BURGER, 2 FRIES, 1 COLA, 0 "}},
        {"par2/tests/sessions/zvpar2_hwks-order.session",
         {"o21 t1: 1 CHEESE"}},
        {"pos3/tests/sessions/zvpos3ev-order.session",
         {"o1 t370: 1 BURGER, 1 CHEESE"}},
        {"posera/tests/sessions/zvposera_v32-order.session",
         {"o1 t13912: 1 HAMBURGER, 2 PARTY TRAY"}},
        {"positouch/tests/sessions/zvpositouch_v527-order.session",
         {"o1 t1453: 1 CHEESEBURGER, 1 NO ONION, 1 *LITE* MAYO, 2 FRIES, 1 SHAKE, 1 -1/2*, 1 COUPON"}},
        {"progiris/tests/sessions/zvprogiris-order.session",
         {"o1 t549: 0 COUPON, 1 BURGER, 0 NO ONION, 0 BACON, 2 FRIES"}},
        {"radiant/tests/sessions/zvrad_lh_ser-order.session",
         {"o1 t549: 1 BURGER, 0 NO ONION, 2 FRIES, 0 COUPON"}},
        {"radiant/tests/sessions/zvrad_rpos_tcp-order.session",
         {"o1 t639: 1 BURGER, 0 NO ONION, 2 FRIES, 0 COUPON"}, SCREENS_IN_ONE_READ},
        {"sl/tests/sessions/zvsl17-order.session",
         {"o1 t449: 1 SHAKE, 1 FRIES"}, SCREENS_IN_ONE_READ},
        {"sl/tests/sessions/zvsl18-order.session",
         {"o57 t425: 1 Senior Discount, 1 BIG BURGER, 0 ADD CHEESE"}},
        {"compris/tests/sessions/zvcom_b-file.session",
         {"o5 t120: 1 Cola"}},
    };
    // The reference is to the one table that every call shares, so callers may keep references to
    // rows and pointers to their texts until static objects are destroyed at exit. Returning a
    // local table without static would leave them dangling. The table is const and no call changes
    // it after it is built, so later calls see the same rows in the same order and an index into
    // it stays good for the whole run.
    return rows;
}
// clang-format on
