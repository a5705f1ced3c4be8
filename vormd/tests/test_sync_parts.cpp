// The sync's parts that need no head office: the journal's collapse, the
// picture files, and the statements the synced tables send.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dbcj.h"
#include "device_record.h"
#include "graphic_files.h"
#include "runtime/errlog.h"
#include "sync_mgr.h"
#include "sync_table.h"
#include "support/testfile.h"

namespace fs = std::filesystem;

namespace {

// Checks in process, with no server, how the journal is collapsed, how picture files are written
// and cleared, and what SQL text the synced tables produce. Journal cases go in as plain Op rows
// and come back as one short string, so a whole result is compared at once. The picture tests each
// get a fresh temporary directory and judge a call by its return code, the names left there and
// the messages on stderr. The statement checks walk the table list in step with the expected
// texts, after setting the process-wide device ids those texts are built from.
struct Op {
    int64_t id, affected;
    int op;
};

// Builds a journal from ops in the given order, collapses it and prints what is left as "id:row"
// plus a letter, so update entry 12 on row 7 gives "12:7U ". An empty journal gives "".
std::string collapsed(std::vector<Op> ops)
{
    DBCJ j;
    // Each entry gets its own heap copy of the text through strdup; a string literal here could
    // not be freed.
    for (const Op &o : ops)
        j.push_back(DBCJ_ENTRY{o.id, o.affected, strdup("x"), o.op, 0});
    DBCJ_collapse(&j);
    std::string s;
    // The op code is used as an index into "IUD", which holds only while insert, update and delete
    // are 0, 1 and 2.
    for (const DBCJ_ENTRY &e : j)
        s += std::to_string(e.id) + ":" + std::to_string(e.affected_id) + "IUD"[e.op_code] + " ";
    DBCJ_clear(&j);
    return s;
}

TEST(SyncJournal, CollapseKeepsTheNewestEntryOfEachRowOldestFirst)
{
    // An insert followed by a delete leaves the delete, not nothing, and an insert followed by an
    // update leaves only the update, so a surviving U can stand for a row that is new. Entries may
    // arrive out of order: in the fifth case row 1 has entries 5, 4 and 2 and row 2 has 3 and 6,
    // so 5 and 6 survive, in id order.
    struct {
        std::vector<Op> in;
        const char *out;
    } cases[] = {
        {{{10, 7, INSERT_OP}, {12, 7, UPDATE_OP}}, "12:7U "},
        {{{10, 7, INSERT_OP}, {11, 7, DELETE_OP}}, "11:7D "},
        {{{21, 5, DELETE_OP}, {20, 3, UPDATE_OP}}, "20:3U 21:5D "},
        {{{30, 4, DELETE_OP}, {31, 4, INSERT_OP}}, "31:4I "},
        {{{5, 1, UPDATE_OP}, {3, 2, INSERT_OP}, {4, 1, UPDATE_OP}, {6, 2, DELETE_OP}, {2, 1, INSERT_OP}}, "5:1U 6:2D "},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.out, collapsed(c.in));
}

TEST(SyncJournal, OnlyTheThreeOpTextsAreKnown)
{
    EXPECT_EQ(INSERT_OP, opStr_2_op("INSERT_OP"));
    EXPECT_EQ(UPDATE_OP, opStr_2_op("UPDATE_OP"));
    EXPECT_EQ(DELETE_OP, opStr_2_op("DELETE_OP"));
    // The match is exact: a missing suffix, lower case, a trailing space and an empty text all
    // give -1, as does a null pointer.
    for (const char *bad : {"INSERT", "insert_op", "DELETE_OP ", ""})
        EXPECT_EQ(-1, opStr_2_op(bad)) << bad;
    EXPECT_EQ(-1, opStr_2_op(nullptr));
}

struct PictureDir : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/zv_pictures.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string read(const std::string &name) { return TESTFILE_read(dir + "/" + name); }
    // Every entry of the directory is listed, subdirectories and dot files too, so a leftover
    // temporary shows up in a comparison.
    std::set<std::string> names()
    {
        std::set<std::string> s;
        for (const auto &e : fs::directory_iterator(dir))
            s.insert(e.path().filename());
        return s;
    }
};

TEST_F(PictureDir, WriteReplacesThePictureWithoutFollowingALink)
{
    std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep";
    // The picture's name starts out as a link to another file; a write that opened it in place
    // would overwrite victim.
    ASSERT_EQ(0, symlink(victim.c_str(), (dir + "/4.jpg").c_str()));
    std::ofstream(dir + "/.4.jpg.tmp") << "left by a crash";

    // The zero byte in the middle and the terminator counted by sizeof make 21 bytes, so a write
    // that treated the data as a C string would come out short.
    const char jpeg[] = "\xff\xd8\xff\xe0 picture \0 bytes";
    ASSERT_EQ(0, GRAPHIC_FILES_write(dir.c_str(), 4, jpeg, sizeof jpeg));
    EXPECT_EQ(std::string(jpeg, sizeof jpeg), read("4.jpg"));
    EXPECT_EQ("keep", read("victim"));
    struct stat st;
    // lstat looks at the name itself, where stat would follow a link and report a regular file
    // either way.
    ASSERT_EQ(0, lstat((dir + "/4.jpg").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The stale temporary is gone as well: it neither blocks the write nor outlives it.
    EXPECT_EQ((std::set<std::string>{"4.jpg", "victim"}), names());

    // Three bytes over 21: nothing of the longer picture may remain behind them.
    ASSERT_EQ(0, GRAPHIC_FILES_write(dir.c_str(), 4, "new", 3));
    EXPECT_EQ("new", read("4.jpg"));
}

TEST_F(PictureDir, AnEmptyPictureIsAFailedWrite)
{
    testing::internal::CaptureStderr();
    // debug_mode is shared by the whole process, so it is put back after the calls. The checks in
    // between are EXPECTs, which carry on after a failure and so still reach the restore.
    int saved = debug_mode;
    debug_mode = 1;
    EXPECT_EQ(1, GRAPHIC_FILES_write(dir.c_str(), 9, "", 0));
    EXPECT_EQ(1, GRAPHIC_FILES_write(dir.c_str(), 9, nullptr, 0));
    EXPECT_EQ(1, GRAPHIC_FILES_write((dir + "/missing").c_str(), 9, "x", 1));
    debug_mode = saved;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("fwrite(\"" + dir + "/9.jpg\") failed.")) << log;
    EXPECT_NE(std::string::npos, log.find("fopen(\"" + dir + "/missing/9.jpg\") failed.")) << log;
    EXPECT_NE(std::string::npos, log.find("ERROR: write_file() failed.")) << log;
    // A failed write leaves neither a 9.jpg nor a temporary behind.
    EXPECT_TRUE(names().empty());
}

TEST_F(PictureDir, ClearingRemovesOnlyPicturesAndTemporaries)
{
    // Only 1.jpg, 20.jpg and .3.jpg.tmp have the form digits.jpg or .digits.jpg.tmp; each of the
    // others misses it in one way, such as a letter before the digits or no digits at all.
    for (const char *n :
         {"1.jpg", "20.jpg", ".3.jpg.tmp", "logo.jpg", "5.jpeg", "a5.jpg", "5.jpg.bak", ".jpg", "notes"})
        std::ofstream(dir + "/" + n) << n;
    // A directory with a picture's name cannot be unlinked: clearing logs it, goes on and still
    // returns 0. Only a directory that cannot be read at all, as below, gives 1.
    fs::create_directory(dir + "/7.jpg");
    testing::internal::CaptureStderr();
    int saved = debug_mode;
    debug_mode = 1;
    EXPECT_EQ(0, GRAPHIC_FILES_clear(dir.c_str()));
    debug_mode = saved;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ((std::set<std::string>{"logo.jpg", "5.jpeg", "a5.jpg", "5.jpg.bak", ".jpg", "notes", "7.jpg"}), names());
    EXPECT_NE(std::string::npos, log.find("unlink(\"" + dir + "/7.jpg\") failed.")) << log;
    EXPECT_EQ(1, GRAPHIC_FILES_clear((dir + "/missing").c_str()));

    std::ofstream(dir + "/.8.jpg.tmp") << "x";
    std::ofstream(dir + "/8.jpg") << "x";
    // Unlike clearing, this leaves finished pictures alone.
    GRAPHIC_FILES_remove_temporaries(dir.c_str());
    EXPECT_EQ(0u, names().count(".8.jpg.tmp"));
    EXPECT_EQ(1u, names().count("8.jpg"));
}

// Returns the SQL a table builds, either its full load or the change query for ids; ids are
// ignored for a load. The checks are EXPECTs because ASSERT needs a function returning void.
std::string statement(const SYNC_TABLE *t, bool load, std::vector<int64_t> ids = {})
{
    SYNC_DLG d;
    EXPECT_NE(nullptr, SYNC_DLG_construct(&d, t, nullptr));
    CB cb;
    CB_constructor(&cb, 1024);
    int rc =
        load ? d.ops->replace_records_query(&d, &cb) : d.ops->change_notice_query(&d, &cb, ids.data(), (int)ids.size());
    EXPECT_EQ(0, rc);
    // The text is copied out before the buffer that holds it is destroyed.
    std::string s = cb.data;
    CB_destructor(&cb);
    SYNC_DLG_destructor(&d);
    return s;
}

// Every synced table's full-load statement and its change query for rows 4
// and 9, with the device's schedule 2 and POS 5, in the order of service.
TEST(SyncTables, LoadStatementsAndChangeQueries)
{
    // These globals reach the SQL: 2 appears in both scheduleTime_tbl statements and 5 in both
    // pos_menuEntry_binder_tbl statements.
    device_schedule_id = 2;
    device_pos_id = 5;
    // The texts are compared character by character, spacing included, and the rows must stand in
    // the order of SYNC_TABLES.
    struct {
        const char *table, *load, *change;
    } cases[] = {
        {"graphic_tbl",
         "SELECT * FROM get_graphic_records_and_dbc_id(0) AS (id BIGINT, fname TEXT, width INTEGER, height INTEGER, "
         "checksum INTEGER, filesize INTEGER, graphic_data BYTEA, dbc_id BIGINT);",
         "SELECT id, fname, width, height, checksum, filesize, graphic_data FROM graphic_tbl WHERE id IN ( 4, 9 )"},
        {"scheduleTime_tbl",
         "SELECT * FROM get_scheduletime_records_and_dbc_id(2) AS ( id BIGINT, dayPartLabel_id BIGINT, begin_time TIME "
         "WITHOUT TIME ZONE, end_time TIME WITHOUT TIME ZONE, daysOfWeekActive_bits INTEGER, dbc_id BIGINT);",
         "SELECT id, dayPartLabel_id, begin_time, end_time, daysOfWeekActive_bits FROM scheduleTime_tbl WHERE "
         "schedule_id = 2 AND id IN (4, 9 )"},
        {"promotion_tbl",
         "SELECT * FROM get_promotion_records_and_dbc_id(0) AS (id BIGINT, title TEXT, priority INTEGER, begin_date "
         "DATE, end_date DATE, daysOfWeekActive_bits INTEGER, dbc_id BIGINT);",
         "SELECT id, title, priority, begin_date, end_date, daysOfWeekActive_bits FROM promotion_tbl WHERE id IN (4, 9 "
         ")"},
        {"menuEntry_tbl",
         "SELECT * FROM get_menuentry_records_and_dbc_id(0) AS (id BIGINT, description TEXT, menuEntryPromoTag_id "
         "BIGINT, display_flg BOOLEAN, calories REAL, fat_grams REAL, sodium_mg REAL, graphic_id BIGINT, dbc_id "
         "BIGINT);",
         "SELECT id, description, menuEntryPromoTag_id, display_flg, calories, fat_grams, sodium_mg, graphic_id FROM "
         "menuEntry_tbl WHERE id IN ( 4, 9 )"},
        {"menuEntryPromoTag_tbl",
         "SELECT * FROM get_menuentrypromotag_records_and_dbc_id() AS (id BIGINT, description TEXT, priority INTEGER, "
         "dbc_id BIGINT);",
         "SELECT id, description, priority FROM menuEntryPromoTag_tbl WHERE id IN (4, 9 )"},
        // Only this POS's rows, in the load and in the change query.
        {"pos_menuEntry_binder_tbl",
         "SELECT * FROM get_pos_menuentry_binder_records_and_dbc_id(5) AS (id BIGINT, menuEntry_id BIGINT, mnemonic "
         "TEXT, dbc_id BIGINT);",
         "SELECT id, menuEntry_id, mnemonic FROM pos_menuEntry_binder_tbl WHERE pos_id = 5 AND id IN (4, 9 )"},
        {"promotion_dayPartLabel_binder_tbl",
         "SELECT * FROM get_promotion_daypartlabel_binder_records_and_dbc_id(0) AS (id BIGINT, promotion_id BIGINT, "
         "dayPartLabel_id BIGINT, dbc_id BIGINT);",
         "SELECT id, promotion_id, dayPartLabel_id FROM promotion_dayPartLabel_binder_tbl WHERE id IN (4, 9 )"},
        {"promotion_pop_binder_tbl",
         "SELECT * FROM get_promotion_pop_binder_records_and_dbc_id(0) AS (id BIGINT, promotion_id BIGINT, "
         "landscape_graphic_id BIGINT, portrait_graphic_id BIGINT, duration_sec REAL, dbc_id BIGINT);",
         "SELECT id, promotion_id, landscape_graphic_id, portrait_graphic_id, duration_sec FROM "
         "promotion_pop_binder_tbl WHERE id IN (4, 9 )"},
        {"promotion_market_binder_tbl",
         "SELECT * FROM get_promotion_market_binder_records_and_dbc_id(0) AS (id BIGINT, promotion_id BIGINT, "
         "market_id BIGINT, dbc_id BIGINT);",
         "SELECT id, promotion_id, market_id FROM promotion_market_binder_tbl WHERE id IN (4, 9 )"},
        {"market_device_binder_tbl",
         "SELECT * FROM get_market_device_binder_records_and_dbc_id(0) AS (id BIGINT, market_id BIGINT, device_id "
         "BIGINT, dbc_id BIGINT);",
         "SELECT id, market_id, device_id FROM market_device_binder_tbl WHERE id IN (4, 9 )"},
    };
    const SYNC_TABLE *t = SYNC_TABLES;
    for (const auto &c : cases) {
        // A null name ends the list, so a list shorter than the cases stops here instead of being
        // read past its end.
        ASSERT_NE(nullptr, t->tbl_name);
        EXPECT_STREQ(c.table, t->tbl_name);
        EXPECT_EQ(c.load, statement(t, true)) << c.table;
        EXPECT_EQ(c.change, statement(t, false, {4, 9})) << c.table;
        // Graphics, whose rows carry the picture bytes, are fetched one row at a time, the other
        // tables 500 at a time.
        EXPECT_EQ(t == SYNC_TABLES ? 1 : 500, t->fetch_count) << c.table;
        t++;
    }
    // After the last case the list must end too, so a table added without its statements here
    // fails the test.
    EXPECT_EQ(nullptr, t->tbl_name);
    // At most ten graphics go into one change query: 26 changed graphics take three, of 10, 10 and
    // 6.
    EXPECT_EQ(10, SYNC_TABLES[0].max_ids);
}

} // namespace
