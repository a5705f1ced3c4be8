// The head-office table sync end to end: vormd as a real process in a
// private namespace, a scratch head office with its change journal reached
// over loopback TCP, the local database file and the picture directory as
// the order display reads them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "db/schema.h"
#include "vormdtest.h"

namespace fs = std::filesystem;

namespace {

const int GUID = 77, DEVICE_ID = 41, POS_ID = 7;
const char PICTURES[] = "/home/zv/images/vorm";

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// <digits>.jpg
bool is_picture(const std::string &name)
{
    size_t digits = name.find_first_not_of("0123456789");
    return digits > 0 && digits != std::string::npos && name.substr(digits) == ".jpg";
}

// "id:bytes in hex" of every picture in id order, then "other:name" of every other name.
std::string local_pictures()
{
    std::map<long long, std::string> pictures;
    std::string others;
    for (const auto &e : fs::directory_iterator(PICTURES)) {
        std::string name = e.path().filename();
        if (is_picture(name))
            pictures[atoll(name.c_str())] = hex(TESTFILE_read(e.path()));
        else
            others += "other:" + name + "\n";
    }
    std::string s;
    for (const auto &p : pictures)
        s += std::to_string(p.first) + ":" + p.second + "\n";
    return s + others;
}

std::string head_pictures(HeadOffice &ho)
{
    return ho.query("SELECT id || ':' || encode(graphic_data, 'hex') FROM graphic_tbl ORDER BY id");
}

const char GRAPHIC_COLUMNS[] = "SELECT id, fname, width, height, checksum, filesize FROM graphic_tbl ORDER BY id";

std::string head_schedule(HeadOffice &ho, int schedule)
{
    return VORMDTEST_flat(
        ho.query("SELECT id, dayPartLabel_id, (extract(epoch FROM begin_time) * 1000000)::int8, "
                 "(extract(epoch FROM end_time) * 1000000)::int8, daysOfWeekActive_bits FROM scheduleTime_tbl "
                 "WHERE schedule_id = " +
                 std::to_string(schedule) + " ORDER BY id"));
}

std::string local_schedule()
{
    return query("SELECT id, dayPartLabel_id, begin_time, end_time, daysOfWeekActive_bits FROM scheduleTime_tbl "
                 "ORDER BY id");
}

// The local tables and pictures equal head office's (with the schedule's
// rows), and both positions have passed head office's newest entries.
bool synced(HeadOffice &ho, int schedule, const std::string &others = "")
{
    return VORMDTEST_position("graphic_tbl") >= VORMDTEST_newest_entry(ho, "graphic_tbl") &&
           VORMDTEST_position("scheduleTime_tbl") >= VORMDTEST_newest_entry(ho, "scheduletime_tbl") &&
           query(GRAPHIC_COLUMNS) == VORMDTEST_flat(ho.query(GRAPHIC_COLUMNS)) &&
           local_schedule() == head_schedule(ho, schedule) && local_pictures() == head_pictures(ho) + others;
}

void expect_synced(HeadOffice &ho, int schedule, const std::string &others = "")
{
    EXPECT_EQ(VORMDTEST_flat(ho.query(GRAPHIC_COLUMNS)), query(GRAPHIC_COLUMNS));
    EXPECT_EQ(head_schedule(ho, schedule), local_schedule());
    EXPECT_EQ(head_pictures(ho) + others, local_pictures());
    EXPECT_GE(VORMDTEST_position("graphic_tbl"), VORMDTEST_newest_entry(ho, "graphic_tbl"));
    EXPECT_GE(VORMDTEST_position("scheduleTime_tbl"), VORMDTEST_newest_entry(ho, "scheduletime_tbl"));
}

// Graphics with ids from..to, each of kb kilobytes of its own bytes.
std::string add_graphics(int from, int to, int kb)
{
    return "INSERT INTO graphic_tbl (id, fname, width, height, checksum, filesize, graphic_data) SELECT i, 'pic' || i "
           "|| '.jpg', 100 + i, 50 + i, i * 7, " +
           std::to_string(kb * 1024) + ", decode(repeat(md5(i::text), " + std::to_string(kb * 64) +
           "), 'hex') FROM generate_series(" + std::to_string(from) + ", " + std::to_string(to) + ") i;";
}

const char SCHEDULES[] =
    "INSERT INTO scheduleTime_tbl (id, schedule_id, dayPartLabel_id, begin_time, end_time, daysOfWeekActive_bits) "
    "VALUES (1, 3, 11, '06:00', '10:30', 127), (2, 3, 12, '10:30', '16:30', 62), "
    "(3, 3, 13, '16:30:15.5', '23:00', NULL), (4, 3, NULL, '23:00', '02:00', 1), (5, 4, 21, '05:00', '11:00', 127), "
    "(6, 4, 22, '11:00', '17:00', 127), (7, 4, 23, '17:00', '05:00', 127);";

// Head office with its journal, the schedules and graphics 1..n; an empty
// local database and picture directory; the configuration for the sync.
void set_up(HeadOffice *ho, int graphics, int kb = 4)
{
    ASSERT_NO_FATAL_FAILURE(VORMDTEST_start_head_office(ho, {"sync.sql"}, GUID, DEVICE_ID, POS_ID, 3));
    ho->query(SCHEDULES);
    ho->query(add_graphics(1, graphics, kb));
    ho->query("UPDATE graphic_tbl SET fname = NULL WHERE id = 2;");
    unlink(LOCAL_DB);
    ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
    fs::create_directories(PICTURES);
    ASSERT_NO_FATAL_FAILURE(VORMDTEST_write_conf(GUID, LOCAL_DB, "sync_with_vorm = yes\n"));
}

// Every synced table has read head office's journal since its first load:
// vormd is idle, and a later notice alone makes it read a journal again.
bool idle_after_load(Vormd &v)
{
    std::string log = v.log();
    for (const char *t : VORMDTEST_SYNCED_TABLES) {
        if (log.find(std::string("Journal of \"") + t + "\" read") == std::string::npos)
            return false;
    }
    return true;
}

// set_up with three graphics, and vormd started and done with its first load.
void start_synced(HeadOffice *ho, Vormd *v)
{
    ASSERT_NO_FATAL_FAILURE(set_up(ho, 3));
    v->start();
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(*ho, 3); }, 30000)) << v->log();
}

TEST(Sync, FullLoadThenAHeadOfficeTransactionThenAScheduleChange)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(set_up(&ho, 12));
    // A picture of a graphic head office no longer has, a name that is no
    // picture, and what a write cut short leaves behind.
    TESTFILE_write(std::string(PICTURES) + "/99.jpg", "stale");
    TESTFILE_write(std::string(PICTURES) + "/notes.txt", "not a picture");
    TESTFILE_write(std::string(PICTURES) + "/.6.jpg.tmp", "half");
    Vormd v;
    v.start();
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 3, "other:notes.txt\n"); }, 30000)) << v.log();
    expect_synced(ho, 3, "other:notes.txt\n");
    EXPECT_EQ("2|NULL", query("SELECT id, fname FROM graphic_tbl WHERE fname IS NULL"));

    // One head-office transaction updates, deletes and inserts, a graphic's picture too; schedule row 4
    // moves to another schedule, so it leaves this store.
    double sent = TESTCLOCK_now_sec();
    ho.query("BEGIN;"
             "UPDATE graphic_tbl SET fname = 'new2.jpg', width = 640, graphic_data = decode('ffd8ffe0' || "
             "repeat('ab', 3000), 'hex') WHERE id = 2;"
             "DELETE FROM graphic_tbl WHERE id = 3;" +
             add_graphics(20, 20, 8) +
             "UPDATE scheduleTime_tbl SET end_time = '23:30' WHERE id = 3;"
             "DELETE FROM scheduleTime_tbl WHERE id = 2;"
             "UPDATE scheduleTime_tbl SET schedule_id = 4 WHERE id = 4;"
             "INSERT INTO scheduleTime_tbl (id, schedule_id, dayPartLabel_id, begin_time, end_time, "
             "daysOfWeekActive_bits) VALUES (8, 3, 14, '02:00', '06:00', 127), (9, 4, 24, '02:00', '05:00', 127);"
             "COMMIT;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 3, "other:notes.txt\n"); }, 20000)) << v.log();
    EXPECT_LT(TESTCLOCK_now_sec() - sent, 10.0);
    expect_synced(ho, 3, "other:notes.txt\n");
    EXPECT_EQ("1|3|8", query("SELECT id FROM scheduleTime_tbl ORDER BY id")) << "4 went to another schedule";

    // A new schedule for the device loads the schedule table again.
    ho.query("UPDATE device_tbl SET schedule_id = 4;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return local_schedule() == head_schedule(ho, 4); }, 20000)) << v.log();
    EXPECT_EQ("4|5|6|7|9", query("SELECT id FROM scheduleTime_tbl ORDER BY id"));
    EXPECT_GE(VORMDTEST_position("scheduleTime_tbl"), VORMDTEST_newest_entry(ho, "scheduletime_tbl"));
    v.stop();
}

// While vormd cannot reach head office, graphics are added, changed several
// times, added and deleted again; after the reconnect each changed row is
// fetched once, at most ten graphics per query.
TEST(Sync, ChangesMadeWhileDisconnectedAreAppliedOnceAfterTheReconnect)
{
    HeadOffice ho;
    Vormd v;
    ASSERT_NO_FATAL_FAILURE(start_synced(&ho, &v));

    ho.query("ALTER ROLE vorm NOLOGIN;"
             "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'vorm';");
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return v.log().find("WARNING: PostgreSQL FAILED to connect; retrying...") != std::string::npos; },
        20000));
    ho.query(add_graphics(30, 54, 2));
    for (int i = 0; i < 3; i++)
        ho.query("UPDATE graphic_tbl SET checksum = checksum + 1, graphic_data = graphic_data || '\\x0a' "
                 "WHERE id = 1;");
    ho.query(add_graphics(60, 60, 1) + "DELETE FROM graphic_tbl WHERE id IN (2, 60);");
    ho.query("UPDATE scheduleTime_tbl SET dayPartLabel_id = 31 WHERE id = 1;"
             "UPDATE scheduleTime_tbl SET daysOfWeekActive_bits = 3 WHERE id = 1;");
    size_t reconnect_at = v.log().size();
    ho.query("ALTER ROLE vorm LOGIN;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 3); }, 30000)) << v.log();
    expect_synced(ho, 3);

    // The change queries after the reconnect: how many graphics each asked for.
    std::string log = v.log().substr(reconnect_at);
    const std::string mark = "Fetching records for ";
    int graphics = 0, queries = 0, schedules = 0;
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        int n = atoi(log.c_str() + at + mark.size());
        size_t from = log.find(" FROM ", log.find("\nSELECT ", at));
        if (from == std::string::npos)
            break;
        if (log.compare(from + 6, 12, "graphic_tbl ") == 0) {
            EXPECT_LE(n, 10);
            graphics += n;
            queries++;
        } else {
            schedules += n;
        }
    }
    EXPECT_EQ(26, graphics) << log; // 25 added and graphic 1; 2 and 60 are deleted without asking
    EXPECT_EQ(3, queries) << log;
    EXPECT_EQ(1, schedules) << log;
    v.stop();
}

// vormd dies in the middle of loading 150 graphics (it stands still there,
// its output held up, inside the transaction of a graphic it is storing);
// the picture being written was left as a temporary. The restart loads
// again and ends equal.
TEST(Sync, KilledInTheMiddleOfALoadTheRestartEndsEqual)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(set_up(&ho, 150, 16));
    Vormd v;
    ASSERT_NO_FATAL_FAILURE(v.start(true));
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return v.held_bytes() > 4096 - 512; }, 30000)) << v.log();
    int loaded = atoi(query("SELECT count(*) FROM graphic_tbl").c_str());
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 100);
    v.stop(SIGKILL);
    EXPECT_EQ(-1, VORMDTEST_position("graphic_tbl"));
    TESTFILE_write(std::string(PICTURES) + "/.77.jpg.tmp", "cut short");

    v.start();
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 3); }, 60000)) << v.log();
    expect_synced(ho, 3);
    v.stop();
}

// Head office keeps announcing changes every 2 s: the journal is still read
// 30 s after the first notice, not postponed for as long as they come.
TEST(Sync, ASteadyStreamOfNoticesDelaysTheSyncByAtMostThirtySeconds)
{
    HeadOffice ho;
    Vormd v;
    ASSERT_NO_FATAL_FAILURE(start_synced(&ho, &v));
    // Else the answer of a table still loading would read graphic_tbl's journal at once.
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return idle_after_load(v); }, 30000)) << v.log();

    double first = TESTCLOCK_now_sec();
    ho.query("UPDATE graphic_tbl SET fname = 'renamed' WHERE id = 1;");
    auto renamed = [] { return query("SELECT fname FROM graphic_tbl WHERE id = 1") == "renamed"; };
    double applied = 0;
    while (TESTCLOCK_now_sec() - first < 45) {
        if (TESTCLOCK_wait_until(renamed, 2000)) {
            applied = TESTCLOCK_now_sec() - first;
            break;
        }
        ho.query("NOTIFY graphic_tbl;");
    }
    EXPECT_GE(applied, 25.0) << v.log();
    EXPECT_LE(applied, 34.0) << v.log();
    v.stop();
}

// Graphics without a picture (one new with a NULL picture, one changed to
// an empty picture) ahead of ordinary changes, in a full load and in the
// journal: each is set aside with a log line, and the changes behind it are
// applied.
TEST(Sync, AGraphicThatCannotBeStoredIsSetAsideAndTheChangesBehindItGoOn)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(set_up(&ho, 3));
    ho.query("INSERT INTO graphic_tbl (id, fname, width, height, checksum, filesize, graphic_data) "
             "VALUES (4, 'none.jpg', 1, 1, 0, 0, NULL);");
    Vormd v;
    v.start();
    const char set_aside[] = "WARNING: graphic_tbl row id= %d from head office cannot be stored; set aside";
    auto logged = [&](int id) {
        char line[200];
        snprintf(line, sizeof line, set_aside, id);
        return v.log().find(line) != std::string::npos;
    };
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return idle_after_load(v); }, 30000)) << v.log();
    EXPECT_TRUE(logged(4)) << v.log();
    EXPECT_EQ("1|2|3", query("SELECT id FROM graphic_tbl ORDER BY id"));

    ho.query("BEGIN;"
             "INSERT INTO graphic_tbl (id, fname, width, height, checksum, filesize, graphic_data) "
             "VALUES (5, 'null.jpg', 1, 1, 0, 0, NULL);"
             "UPDATE graphic_tbl SET fname = 'empty.jpg', graphic_data = '' WHERE id = 1;"
             "COMMIT;" +
             add_graphics(6, 6, 1) + "UPDATE graphic_tbl SET fname = 'renamed.jpg' WHERE id = 2;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return VORMDTEST_position("graphic_tbl") >=
                                                   VORMDTEST_newest_entry(ho, "graphic_tbl"); },
                                     30000))
        << v.log();
    EXPECT_TRUE(logged(5)) << v.log();
    EXPECT_TRUE(logged(1)) << v.log();
    EXPECT_EQ("1|pic1.jpg|2|renamed.jpg|3|pic3.jpg|6|pic6.jpg", query("SELECT id, fname FROM graphic_tbl ORDER BY id"));
    EXPECT_TRUE(fs::exists(std::string(PICTURES) + "/6.jpg"));
    EXPECT_FALSE(fs::exists(std::string(PICTURES) + "/5.jpg"));

    // Head office mends the pictures: they arrive.
    ho.query("UPDATE graphic_tbl SET graphic_data = '\\xffd8' WHERE id IN (1, 4, 5);");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 3); }, 30000)) << v.log();
    v.stop();
}

// Head office empties its change journal and restarts its numbering, then
// changes a graphic and a schedule row: vormd notices the journal went back
// and loads the tables again, at once and after a restart alike.
TEST(Sync, AJournalThatWentBackLoadsTheTablesAgain)
{
    const char restart[] = "TRUNCATE dbchange_tbl; ALTER SEQUENCE dbchange_tbl_id_seq RESTART;";
    for (bool while_down : {false, true}) {
        SCOPED_TRACE(while_down ? "while vormd was down" : "while vormd runs");
        HeadOffice ho;
        Vormd v;
        ASSERT_NO_FATAL_FAILURE(start_synced(&ho, &v));
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return idle_after_load(v); }, 30000)) << v.log();
        long long before = VORMDTEST_position("graphic_tbl");
        if (while_down)
            v.stop();
        ho.query(restart);
        ho.query("UPDATE graphic_tbl SET fname = 'renamed' WHERE id = 1;"
                 "UPDATE scheduleTime_tbl SET end_time = '23:59' WHERE id = 3;");
        ASSERT_LT(VORMDTEST_newest_entry(ho, "graphic_tbl"), before);
        if (while_down)
            v.start();
        ASSERT_TRUE(TESTCLOCK_wait_until(
            [&] { return query("SELECT fname FROM graphic_tbl WHERE id = 1") == "renamed" && synced(ho, 3); }, 30000))
            << v.log();
        EXPECT_NE(std::string::npos, v.log().find("WARNING: head office's change journal went back")) << v.log();
        expect_synced(ho, 3);
        v.stop();
    }
}

// The local database file replaced by a fresh one while vormd runs (the
// old file's -wal and -shm go with it): at head office's next change the
// sync opens the new file and loads every table into it, as after a restart.
TEST(Sync, AReplacedLocalDatabaseFileIsLoadedWhole)
{
    HeadOffice ho;
    Vormd v;
    ASSERT_NO_FATAL_FAILURE(start_synced(&ho, &v));
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return idle_after_load(v); }, 30000)) << v.log();
    const std::string next = std::string(LOCAL_DB) + ".new";
    unlink(next.c_str());
    ASSERT_EQ(0, ZVDB_schema_create_file(next.c_str()));
    for (const char *companion : {"-wal", "-shm"})
        unlink((std::string(LOCAL_DB) + companion).c_str());
    ASSERT_EQ(0, rename(next.c_str(), LOCAL_DB));
    ASSERT_EQ("", query("SELECT id FROM graphic_tbl"));

    ho.query("UPDATE graphic_tbl SET fname = 'renamed' WHERE id = 1;");
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return query("SELECT fname FROM graphic_tbl WHERE id = 1") == "renamed" && synced(ho, 3); }, 30000))
        << v.log();
    expect_synced(ho, 3);
    EXPECT_EQ(1u, TESTFILE_count(v.log(), "local database file replaced; reopening")) << v.log();
    v.stop();
}

// A journal read that head office refuses is tried again without a new notice.
TEST(Sync, AFailedJournalReadIsTriedAgain)
{
    HeadOffice ho;
    Vormd v;
    ASSERT_NO_FATAL_FAILURE(start_synced(&ho, &v));

    ho.query("REVOKE ALL ON dbchange_tbl FROM vorm;"
             "UPDATE graphic_tbl SET fname = 'renamed' WHERE id = 1;");
    ASSERT_TRUE(
        TESTCLOCK_wait_until([&] { return v.log().find("PGQ failed on 'graphic_tbl'") != std::string::npos; }, 20000))
        << v.log();
    ho.query("GRANT SELECT ON dbchange_tbl TO vorm;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 3); }, 30000)) << v.log();
    EXPECT_EQ("renamed", query("SELECT fname FROM graphic_tbl WHERE id = 1"));
    v.stop();
}

// A journalled delete that the local database refuses (a trigger stands in
// for a failing disk) is kept and tried again, and the position does not
// pass it: the update journalled after it waits for it.
TEST(Sync, ADeleteThatFailsLocallyIsKeptAndTriedAgain)
{
    HeadOffice ho;
    Vormd v;
    ASSERT_NO_FATAL_FAILURE(start_synced(&ho, &v));
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(LOCAL_DB, &db));
    sqlite3_busy_timeout(db, 10000);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "CREATE TRIGGER held BEFORE DELETE ON scheduleTime_tbl "
                                      "BEGIN SELECT RAISE(ABORT, 'held'); END;",
                                      nullptr, nullptr, nullptr));
    long long before = VORMDTEST_position("scheduleTime_tbl");
    ho.query("BEGIN; DELETE FROM scheduleTime_tbl WHERE id = 1;"
             "UPDATE scheduleTime_tbl SET end_time = '23:45' WHERE id = 3; COMMIT;");
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return v.log().find("SYNC_DLG_delete_records() failed.") != std::string::npos; }, 20000))
        << v.log();
    EXPECT_EQ(before, VORMDTEST_position("scheduleTime_tbl"));
    EXPECT_EQ("1|3", query("SELECT id FROM scheduleTime_tbl WHERE id IN (1, 3) AND end_time <> 85500000000 "
                           "ORDER BY id"));

    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TRIGGER held;", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 3); }, 30000)) << v.log();
    expect_synced(ho, 3);
    v.stop();
}

// The device's schedule changes while the schedule table is being loaded
// for the old one (2,000 rows, four batches; head office takes 3 s to
// start the load, so the change arrives during it): the old load is not
// taken as current.
TEST(Sync, ALoadOvertakenByAScheduleChangeIsLoadedAgain)
{
    HeadOffice ho;
    ASSERT_NO_FATAL_FAILURE(set_up(&ho, 1));
    ho.query("INSERT INTO scheduleTime_tbl (id, schedule_id, dayPartLabel_id, begin_time, end_time, "
             "daysOfWeekActive_bits) SELECT 100 + i, 3, i, '06:00', '07:00', 127 FROM generate_series(1, 2000) i;");
    ho.query("CREATE OR REPLACE FUNCTION get_scheduletime_records_and_dbc_id(schedule int8) RETURNS SETOF record "
             "LANGUAGE plpgsql STABLE AS $$ BEGIN "
             "IF schedule = 3 THEN PERFORM pg_sleep(3); END IF; "
             "RETURN QUERY SELECT id, dayPartLabel_id, begin_time, end_time, daysOfWeekActive_bits, dbchange_newest() "
             "FROM scheduleTime_tbl WHERE schedule_id = schedule ORDER BY id; END $$;");
    Vormd v;
    v.start();
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] { return v.log().find("get_scheduletime_records_and_dbc_id(3)") != std::string::npos; }, 30000))
        << v.log();
    ho.query("UPDATE device_tbl SET schedule_id = 4;");
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return synced(ho, 4); }, 30000)) << v.log();
    usleep(2000000); // a quiet while: a late batch of the old load would land by now
    expect_synced(ho, 4);
    EXPECT_NE(std::string::npos, v.log().find("get_scheduletime_records_and_dbc_id(4)"));
    v.stop();
}

} // namespace
