// The ten synced head-office tables end to end: vormd as a real process in
// a private namespace keeps the local menu, promotion and binder tables
// equal to a scratch head office's, this POS's binders only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/schema.h"
#include "vormdtest.h"

namespace fs = std::filesystem;

namespace {

const int GUID = 77, DEVICE_ID = 41, POS_ID = 7, SCHEDULE_ID = 3;

// A table as head office has it, in the local database's form, and the
// local table read the same way. Dates are days since 2000-01-01, booleans
// 0 or 1, times microseconds after midnight; the POS binders are one POS's.
struct Table {
    const char *name;
    std::string head, local;
};

std::vector<Table> tables(int pos)
{
    return {
        {"graphic_tbl", "SELECT id, fname, width, height, checksum, filesize FROM graphic_tbl ORDER BY id",
         "SELECT id, fname, width, height, checksum, filesize FROM graphic_tbl ORDER BY id"},
        {"scheduleTime_tbl",
         "SELECT id, dayPartLabel_id, (extract(epoch FROM begin_time) * 1000000)::int8, (extract(epoch FROM end_time) "
         "* 1000000)::int8, daysOfWeekActive_bits FROM scheduleTime_tbl WHERE schedule_id = " +
             std::to_string(SCHEDULE_ID) + " ORDER BY id",
         "SELECT id, dayPartLabel_id, begin_time, end_time, daysOfWeekActive_bits FROM scheduleTime_tbl ORDER BY id"},
        {"promotion_tbl",
         "SELECT id, title, priority, begin_date - date '2000-01-01', end_date - date '2000-01-01', "
         "daysOfWeekActive_bits FROM promotion_tbl ORDER BY id",
         "SELECT id, title, priority, begin_date, end_date, daysOfWeekActive_bits FROM promotion_tbl ORDER BY id"},
        {"menuEntry_tbl",
         "SELECT id, description, menuEntryPromoTag_id, display_flg::int, calories, fat_grams, sodium_mg, graphic_id "
         "FROM menuEntry_tbl ORDER BY id",
         "SELECT id, description, menuEntryPromoTag_id, display_flg, calories, fat_grams, sodium_mg, graphic_id FROM "
         "menuEntry_tbl ORDER BY id"},
        {"menuEntryPromoTag_tbl", "SELECT id, description, priority FROM menuEntryPromoTag_tbl ORDER BY id",
         "SELECT id, description, priority FROM menuEntryPromoTag_tbl ORDER BY id"},
        {"pos_menuEntry_binder_tbl",
         "SELECT id, menuEntry_id, mnemonic FROM pos_menuEntry_binder_tbl WHERE pos_id = " + std::to_string(pos) +
             " ORDER BY id",
         "SELECT id, menuEntry_id, mnemonic FROM pos_menuEntry_binder_tbl ORDER BY id"},
        {"promotion_dayPartLabel_binder_tbl",
         "SELECT id, promotion_id, dayPartLabel_id FROM promotion_dayPartLabel_binder_tbl ORDER BY id",
         "SELECT id, promotion_id, dayPartLabel_id FROM promotion_dayPartLabel_binder_tbl ORDER BY id"},
        {"promotion_pop_binder_tbl",
         "SELECT id, promotion_id, landscape_graphic_id, portrait_graphic_id, duration_sec FROM "
         "promotion_pop_binder_tbl ORDER BY id",
         "SELECT id, promotion_id, landscape_graphic_id, portrait_graphic_id, duration_sec FROM "
         "promotion_pop_binder_tbl ORDER BY id"},
        {"promotion_market_binder_tbl",
         "SELECT id, promotion_id, market_id FROM promotion_market_binder_tbl ORDER BY id",
         "SELECT id, promotion_id, market_id FROM promotion_market_binder_tbl ORDER BY id"},
        {"market_device_binder_tbl", "SELECT id, market_id, device_id FROM market_device_binder_tbl ORDER BY id",
         "SELECT id, market_id, device_id FROM market_device_binder_tbl ORDER BY id"},
    };
}

// Every local table equals head office's and has applied its journal.
bool synced(HeadOffice &ho, int pos)
{
    if (!VORMDTEST_caught_up(ho))
        return false;
    for (const Table &t : tables(pos)) {
        if (query(t.local) != VORMDTEST_flat(ho.query(t.head)))
            return false;
    }
    return true;
}

void expect_synced(HeadOffice &ho, int pos)
{
    for (const Table &t : tables(pos)) {
        EXPECT_EQ(VORMDTEST_flat(ho.query(t.head)), query(t.local)) << t.name;
        EXPECT_GE(VORMDTEST_position(t.name), VORMDTEST_newest_entry(ho, t.name)) << t.name;
    }
}

// Head office with the menu fixture, an empty local database and picture
// directory, vormd started and done with its first load.
void start_synced(HeadOffice *ho, Vormd *v)
{
    ASSERT_NO_FATAL_FAILURE(
        VORMDTEST_start_head_office(ho, {"sync.sql", "menu.sql"}, GUID, DEVICE_ID, POS_ID, SCHEDULE_ID));
    unlink(LOCAL_DB);
    ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
    fs::create_directories("/home/zv/images/vorm");
    ASSERT_NO_FATAL_FAILURE(VORMDTEST_write_conf(GUID, LOCAL_DB, "sync_with_vorm = yes\n"));
    v->start();
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(*ho, POS_ID); }, 30000)) << v->log();
}

TEST(SyncedTables, FullLoadThenATransactionAcrossTheTablesThenAPosChange)
{
    HeadOffice ho;
    Vormd v;
    ASSERT_NO_FATAL_FAILURE(start_synced(&ho, &v));
    expect_synced(ho, POS_ID);
    EXPECT_EQ("1|2|5", query("SELECT id FROM pos_menuEntry_binder_tbl ORDER BY id")) << "POS 7's codes only";
    EXPECT_EQ("1|10|Head office burger deluxe|1", query("SELECT p.id, m.id, m.description, m.graphic_id FROM "
                                                        "pos_menuEntry_binder_tbl p JOIN menuEntry_tbl m ON "
                                                        "m.id = p.menuEntry_id WHERE p.mnemonic = 'BURGER'"));

    // One head-office transaction across the tables. Binder 8 names a menu
    // entry that head office does not have yet: it is kept all the same.
    // Binder 2 moves to the other POS, so it leaves this store; binder 9 is
    // the other POS's.
    double sent = TESTCLOCK_now_sec();
    ho.query("BEGIN;"
             "INSERT INTO menuEntry_tbl (id, description, display_flg, calories, graphic_id) VALUES "
             "(13, 'Apple pie', true, 250.5, 2);"
             "INSERT INTO pos_menuEntry_binder_tbl (id, pos_id, menuEntry_id, mnemonic) VALUES "
             "(7, 7, 13, 'PIE'), (8, 7, 99, 'GHOST'), (9, 8, 10, 'PIE');"
             "UPDATE pos_menuEntry_binder_tbl SET pos_id = 8 WHERE id = 2;"
             "UPDATE pos_menuEntry_binder_tbl SET mnemonic = 'COLA LARGE' WHERE id = 4;"
             "UPDATE promotion_tbl SET title = 'Summer deal', end_date = end_date + 30 WHERE id = 1;"
             "DELETE FROM promotion_pop_binder_tbl WHERE id = 64;"
             "UPDATE promotion_pop_binder_tbl SET duration_sec = 2.5 WHERE id = 63;"
             "UPDATE menuEntryPromoTag_tbl SET description = 'Back' WHERE id = 2;"
             "INSERT INTO promotion_dayPartLabel_binder_tbl (id, promotion_id, dayPartLabel_id) VALUES (3, 1, 5);"
             "INSERT INTO promotion_market_binder_tbl (id, promotion_id, market_id) VALUES (3, 2, 9);"
             "UPDATE market_device_binder_tbl SET device_id = 41 WHERE id = 3;"
             "DELETE FROM market_device_binder_tbl WHERE id = 2;"
             "COMMIT;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, POS_ID); }, 20000)) << v.log();
    EXPECT_LT(TESTCLOCK_now_sec() - sent, 10.0);
    expect_synced(ho, POS_ID);
    EXPECT_EQ("1|5|7|8", query("SELECT id FROM pos_menuEntry_binder_tbl ORDER BY id"));
    EXPECT_EQ("99|GHOST", query("SELECT menuEntry_id, mnemonic FROM pos_menuEntry_binder_tbl WHERE id = 8"));

    // The device moves to POS 8: the POS binders are loaded again, POS 8's.
    ho.query("UPDATE device_tbl SET pos_id = 8;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 8); }, 20000)) << v.log();
    EXPECT_EQ("2|3|4|9", query("SELECT id FROM pos_menuEntry_binder_tbl ORDER BY id"));
    EXPECT_NE(std::string::npos, v.log().find("get_pos_menuentry_binder_records_and_dbc_id(8)"));

    // From now on POS 7's changes stay at head office, POS 8's come here.
    ho.query("UPDATE pos_menuEntry_binder_tbl SET mnemonic = 'BIG BURGER' WHERE id IN (1, 3);"
             "INSERT INTO pos_menuEntry_binder_tbl (id, pos_id, menuEntry_id, mnemonic) VALUES (10, 7, 10, 'X');");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 8); }, 20000)) << v.log();
    EXPECT_EQ("2|FRIES|3|BIG BURGER|4|COLA LARGE|9|PIE",
              query("SELECT id, mnemonic FROM pos_menuEntry_binder_tbl ORDER BY id"));
    v.stop();
}

} // namespace
