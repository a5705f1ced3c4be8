// The order display fed from head office: vormd loads a scratch head
// office's menu, pictures and promotion into the local database and the
// picture directory, then zvkopa_ng, started on that database, shows them.
// Screens are checked in the dumps at known places of the landscape layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kopatest.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/testfile.h"
#include "vormdtest.h"

namespace {

const int GUID = 77, DEVICE_ID = 41, POS_ID = 7, SCHEDULE_ID = 3;
const int ITEM_GREEN[] = {20, 160, 40};     // head office's burger picture
const int SUMMER_PURPLE[] = {200, 40, 160}; // head office's promotion picture
const int BUILTIN_ITEM[] = {240, 140, 20};  // the display's own item picture

// Receipt lines: window (22, 22), 40 pixels from line to line.
int band(int n) { return 22 + 40 * n + 8; }

bool is_order_screen(const Screen &s) { return s.count(480, 300, 40, 40, 200, 210, 230, 12) > 1500; }
int picture(const Screen &s, const int *rgb) { return s.count(830, 640, 150, 100, rgb[0], rgb[1], rgb[2], 30); }

// A one-colour JPEG as hex digits, for head office's graphic_data.
std::string jpeg_hex(int w, int h, const int *rgb)
{
    const char *path = "/tmp/picture.jpg";
    if (!write_jpeg(path, w, h, rgb[0], rgb[1], rgb[2]))
        return "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : TESTFILE_read(path)) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The binder_id of the next impression zvkopa_ng sends.
bool next_impression(Kopa &k, int64_t *binder_id)
{
    for (int i = 0; i < 20; i++) {
        std::string frame;
        if (HUBTEST_read_raw(&k.hub, &frame, 10000) != 0)
            return false;
        ZV_HDR h;
        const uint8_t *data = nullptr;
        ZV_PROMO p;
        if (zvwire_frame_decode(reinterpret_cast<const uint8_t *>(frame.data()), frame.size(), &h, &data) == 0 &&
            h.type == ZV_MSG_PROMO && zvwire_promo_decode(data, (size_t)h.len, &p) == 0) {
            *binder_id = p.binder_id;
            return true;
        }
    }
    return false;
}

TEST(HeadOfficeMenu, TheDisplayOnTheSyncedDatabaseShowsHeadOfficeNamesPicturesAndThePromotion)
{
    Kopa::prepare_root("display_mode = landscape\n");
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(
        VORMDTEST_start_head_office(&ho, {"sync.sql", "menu.sql"}, GUID, DEVICE_ID, POS_ID, SCHEDULE_ID));
    // Real pictures; GHOST is bound to a menu entry head office does not
    // have yet, and NO 'ONION's entry names a graphic it does not have.
    ho.query("UPDATE graphic_tbl SET graphic_data = decode('" + jpeg_hex(207, 137, ITEM_GREEN) +
             "', 'hex') WHERE id = 1;"
             "UPDATE graphic_tbl SET graphic_data = decode('" +
             jpeg_hex(1024, 768, SUMMER_PURPLE) +
             "', 'hex') WHERE id = 2;"
             "INSERT INTO pos_menuEntry_binder_tbl (id, pos_id, menuEntry_id, mnemonic) VALUES (8, 7, 99, 'GHOST');");
    ASSERT_NO_FATAL_FAILURE(VORMDTEST_write_conf(GUID, LOCAL_DB, "sync_with_vorm = yes\n"));
    {
        Vormd v;
        v.start();
        ASSERT_TRUE(TESTCLOCK_wait_until(
            [&] {
                return VORMDTEST_caught_up(ho) &&
                       query("SELECT val FROM int_registry_tbl WHERE key = 'device_id'") == std::to_string(DEVICE_ID);
            },
            30000))
            << v.log();
        v.stop();
    }
    ASSERT_EQ(0, access("/home/zv/images/vorm/2.jpg", R_OK));

    Kopa k;
    ASSERT_TRUE(k.start());
    // Between orders: head office's promotion, reported under its binder.
    Screen s;
    ASSERT_TRUE(k.next_screen(&s, 10000, [](const Screen &x) {
        return x.count(480, 300, 40, 40, SUMMER_PURPLE[0], SUMMER_PURPLE[1], SUMMER_PURPLE[2], 20) > 1500;
    })) << k.log();
    int64_t binder_id = 0;
    ASSERT_TRUE(next_impression(k, &binder_id)) << k.log();
    EXPECT_EQ(63, binder_id);

    // A bound POS code: head office's name (far wider than the code) and picture.
    k.send_cod(0, ZV_COD_ORDER_START, 5, 0, 0, 0);
    k.send_cod(0, ZV_COD_ORDER_ITEM, 5, 1, 1, 299, "BURGER");
    ASSERT_TRUE(k.next_screen(&s, 10000, [](const Screen &x) {
        return is_order_screen(x) && x.count(22, band(0), 300, 24, 0, 0, 0, 60) > 20;
    })) << k.log();
    EXPECT_GT(s.count(330, band(0), 250, 24, 0, 0, 0, 60), 20) << "the head-office name";
    EXPECT_GT(picture(s, ITEM_GREEN), 10000) << "the head-office picture";

    // An entry whose graphic has not reached the store shows the display's
    // own picture; a code bound to an entry not there yet shows the code.
    k.send_cod(0, ZV_COD_ORDER_ITEM, 5, 2, 1, 189, "NO 'ONION");
    ASSERT_TRUE(k.next_screen(&s, 10000, [](const Screen &x) {
        return is_order_screen(x) && x.count(22, band(1), 300, 24, 0, 0, 0, 60) > 20;
    })) << k.log();
    EXPECT_GT(picture(s, BUILTIN_ITEM), 3000);
    EXPECT_EQ(0, picture(s, ITEM_GREEN));
    k.send_cod(0, ZV_COD_ORDER_ITEM, 5, 3, 1, 99, "GHOST");
    ASSERT_TRUE(k.next_screen(&s, 10000, [](const Screen &x) {
        return is_order_screen(x) && x.count(22, band(2), 300, 24, 0, 0, 0, 60) > 20;
    })) << k.log();
    EXPECT_EQ(0, s.count(250, band(2), 400, 24, 0, 0, 0, 60)) << "the code itself, not a name";
    EXPECT_GT(s.count(330, band(0), 250, 24, 0, 0, 0, 60), 20);
    EXPECT_EQ(k.stop(), 0) << k.log();
}

} // namespace

int main(int argc, char **argv) { return KOPATEST_main(argc, argv); }
