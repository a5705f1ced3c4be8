// Column descriptors, the statements built from them, and the schema the
// descriptor tables must match.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/dbfield.h"
#include "db/menu_entry.h"
#include "db/order.h"
#include "db/promo_imprsn.h"
#include "db/visit.h"
#include "support/dbtest.h"
#include "all_kinds.h"

namespace {

// sqlite3_sql returns the text as it was prepared, with placeholders in place of bound values, so
// the tests can compare it whatever the record holds.
std::string stmt_text(const ZV_QUERY &q) { return q.stmt ? sqlite3_sql(q.stmt) : ""; }

// Takes one VISIT through insert, update, fetch and delete, with a separate ZV_QUERY for each
// because a query keeps its prepared statement between calls.
TEST_F(DbTest, BuiltStatementTexts)
{
    VISIT v;
    ZVDB_VISIT_constructor(&v);
    // The 123000 microseconds are there to be lost: SQLite's datetime() keeps whole seconds, which
    // the stored text and the fetched tv_usec of 0 confirm below.
    v.begin_time = tv_utc(2012, 5, 24, 15, 23, 45, 123000);
    v.duration_dsec = 550;
    ZV_QUERY ins = {}, fetch = {}, upd = {}, del = {};
    // Mask 1 sets bit 0, the null bit of id, so the statement is built without the key column and
    // the new rowid comes back in v.id.
    ASSERT_EQ(0, ZV_QUERY_sexec_insert(&ins, &sql, "visit_tbl", ZVDB_VISIT_fields, &v, 1));
    EXPECT_EQ(1, v.id) << "new rowid written into the record";
    EXPECT_EQ("INSERT INTO visit_tbl ( begin_time, is_driveoff, duration_dsec ) VALUES ( "
              "datetime(?1), ?2, ?3 );",
              stmt_text(ins));
    // Later calls leave the key to SQLite whatever its null bit.
    ASSERT_EQ(0, ZV_QUERY_sexec_insert(&ins, &sql, "visit_tbl", ZVDB_VISIT_fields, &v, 0));
    // The record still held id 1, but the reused statement has no id column, so SQLite assigns 2
    // and the record is overwritten with it.
    EXPECT_EQ(2, v.id);
    EXPECT_EQ("2012-05-24 15:23:45", scalar("SELECT begin_time FROM visit_tbl WHERE id = 1;"));

    v.is_driveoff = 1;
    // Bit 3 makes duration_dsec NULL although the field still holds 550. The row changed is id 2,
    // the value left in v by the second insert.
    ASSERT_EQ(0, ZV_QUERY_sexec_update(&upd, &sql, "visit_tbl", ZVDB_VISIT_fields, &v, 1 << 3));
    EXPECT_EQ("UPDATE visit_tbl SET begin_time = datetime(?1), is_driveoff = ?2, duration_dsec = ?3 "
              "WHERE id = ?4;",
              stmt_text(upd));
    // Joining with || gives NULL as soon as one operand is NULL, so ifnull turns the column into
    // readable text first.
    EXPECT_EQ("1|NULL", scalar("SELECT is_driveoff || '|' || ifnull(duration_dsec, 'NULL') FROM "
                               "visit_tbl WHERE id = 2;"));

    VISIT back;
    ZVDB_VISIT_constructor(&back);
    ASSERT_EQ(0, ZV_QUERY_sexec_fetch(&fetch, &sql, "visit_tbl", ZVDB_VISIT_fields, &back, &back.null_mask, 2));
    EXPECT_EQ("SELECT id, begin_time, is_driveoff, duration_dsec FROM visit_tbl WHERE id = ?1;", stmt_text(fetch));
    EXPECT_EQ(v.begin_time.tv_sec, back.begin_time.tv_sec);
    EXPECT_EQ(0, back.begin_time.tv_usec);
    EXPECT_EQ(uint64_t(1) << 3, back.null_mask);

    // v still carries id 2, so the row with id 1 is the one left for the count.
    ASSERT_EQ(0, ZV_QUERY_sexec_delete(&del, &sql, "visit_tbl", ZVDB_VISIT_fields, &v));
    EXPECT_EQ("DELETE FROM visit_tbl WHERE id = ?1;", stmt_text(del));
    EXPECT_EQ("1", scalar("SELECT count(*) FROM visit_tbl;"));

    // A missing id leaves the record as it was.
    back.duration_dsec = 77;
    // The failed fetch reports on stderr; capturing it lets the test check the message and keeps
    // it out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ZV_QUERY_sexec_fetch(&fetch, &sql, "visit_tbl", ZVDB_VISIT_fields, &back, &back.null_mask, 99));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("ERROR: ZV_QUERY_exec() returned no record."));
    EXPECT_EQ(77, back.duration_dsec);
    ZVDB_VISIT_destructor(&back);
    ZVDB_VISIT_destructor(&v);
}

// Covers a key that is supplied by the caller: bit 0 of the mask is clear, so 4711 must survive
// the store instead of being replaced by a new rowid.
TEST_F(DbTest, HeadOfficeRowKeepsItsIdAndTextAndRealRoundTrip)
{
    MENU_ENTRY e;
    MENU_ENTRY_init(&e);
    e.id = 4711;
    e.description = strdup("Large fries");
    e.calories = 123.4f;
    e.graphic_id = 9;
    // The four bits add up to 0x6c, which leaves id, description, calories and graphic_id as the
    // columns with values.
    e.null_mask = (1 << 5) | (1 << 6) | (1 << 2) | (1 << 3); // fat, sodium, tag, flag NULL
    ASSERT_EQ(0, MENU_ENTRY_db_store(&e, &sql, ZV_SQL_TRANSACTION_FLG));
    EXPECT_EQ(4711, e.id);

    MENU_ENTRY back;
    MENU_ENTRY_init(&back);
    // Gives the fetch an old string to replace, so a leak checker would notice if it were dropped
    // without being freed.
    back.description = strdup("previous text");
    ASSERT_EQ(0, MENU_ENTRY_db_fetch(&back, &sql, 4711));
    EXPECT_STREQ("Large fries", back.description);
    // Exact comparison works because SQLite stores a REAL as a double, and a float widened to
    // double and narrowed again keeps its value.
    EXPECT_EQ(123.4f, back.calories);
    // MENU_ENTRY uses bits 0 to 7 for its eight columns; the bits above them belong to no column
    // and are masked off.
    EXPECT_EQ(e.null_mask, back.null_mask & 0xff);

    free(e.description);
    // The pointer is cleared so that the destructor at the end does not free the string again, and
    // bit 1 makes the update write NULL.
    e.description = nullptr;
    e.null_mask |= 1 << 1;
    ASSERT_EQ(0, MENU_ENTRY_db_update(&e, &sql, ZV_SQL_TRANSACTION_FLG));
    ASSERT_EQ(0, MENU_ENTRY_db_fetch(&back, &sql, 4711));
    EXPECT_EQ(nullptr, back.description); // old text freed (leak check), bit set
    EXPECT_TRUE(back.null_mask & (1 << 1));
    MENU_ENTRY_destructor(&back);
    MENU_ENTRY_destructor(&e);
}

// Runs print on an in-memory stream and returns what it wrote. buf and len are only dependable
// after a flush or close, so fclose has to come before the string is made; the buffer then belongs
// to the caller and is freed here.
template <typename Print> std::string printed(Print print)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    print(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(DbField, ColumnListsAndPrinting)
{
    CB cb;
    CB_constructor(&cb, 16);
    ASSERT_EQ(0, DbField_append_column_defs(ZVDB_VISIT_fields, &cb));
    EXPECT_STREQ("id BIGINT, begin_time TIMESTAMP, is_driveoff BOOLEAN, duration_dsec INTEGER", cb.data);
    CB_reset(&cb, 16);
    ASSERT_EQ(0, DbField_append_column_names(ZVDB_ORDER_fields, &cb));
    EXPECT_STREQ("id, begin_time, is_void, duration_dsec, order_no, order_total, amt_tendered", cb.data);
    CB_destructor(&cb);

    // The value is 1 hour, 2 minutes and 3.6 seconds in microseconds. Seconds are rounded to 4 and
    // padded with a space, not a zero, which gives 01:02: 4.
    EXPECT_EQ("tm= 01:02: 4", printed([](FILE *f) {
                  struct R {
                      int64_t tm;
                  } r = {(3600 + 120 + 3) * 1000000LL + 600000};
                  const DbField fld = {"tm", DBFIELD_TIME, 0, 0, 0};
                  uint64_t mask = 0;
                  DbField_print_value(&fld, f, &r, &mask);
              }));
    EXPECT_EQ("VISIT { id= 3, begin_time= '2012-05-24 15:23:45', is_driveoff= 't', "
              "duration_dsec= NULL\n--- events ---\n\tEVENT: type= \"Preview\", begin= -3.5 sec, "
              "duration= 0.0 sec\n}\n",
              printed([](FILE *f) {
                  VISIT v;
                  ZVDB_VISIT_constructor(&v);
                  v.id = 3;
                  v.begin_time = tv_utc(2012, 5, 24, 15, 23, 45);
                  v.is_driveoff = 1;
                  // Assigning the whole mask clears every other bit, so only duration_dsec prints
                  // as NULL.
                  v.null_mask = 1 << 3;
                  auto *e = static_cast<EVENT *>(malloc(sizeof(EVENT)));
                  // The constructor returns the event, so the field can be set in the same
                  // expression. The time is in tenths of a second: -35 prints as -3.5 sec.
                  ZVDB_EVENT_constructor(e, &v)->begin_dsec = -35;
                  PTRVEC_addTail(&v.events, e);
                  ZVDB_VISIT_print(&v, f);
                  ZVDB_VISIT_destructor(&v);
              }));
}

// Every column type through the local database: bound by the insert, read
// back by the fetch, NULLs in every column, and printed for traces.
TEST_F(DbTest, EveryColumnTypeRoundTrips)
{
    // There is no en column because an ENUM is not stored locally. INTEGER PRIMARY KEY makes id an
    // alias of the rowid, which is why the insert can leave it out and read it back.
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr,
                              "CREATE TABLE kinds_tbl (id INTEGER PRIMARY KEY, flag INTEGER, i INTEGER, u INTEGER, "
                              "big INTEGER, r REAL, d REAL, text TEXT, blob BLOB, ts TEXT, day INTEGER, t INTEGER);"));
    AllKinds a = {};
    // Any nonzero flag counts as true; 7 must be stored as 1.
    a.flag = 7;
    a.i = -5;
    // Larger than a signed 32-bit integer can hold, so a wrong conversion would show up as a
    // negative number.
    a.u = 4000000000u;
    a.big = 1LL << 40;
    a.r = 0.1f;
    a.d = 2.5;
    a.text = strdup("hello");
    a.en = strdup("never stored");
    a.blob = malloc(4);
    // The leading zero byte shows that blob_len decides how much is stored, not a terminator.
    memcpy(a.blob, "\x00\x01\x02\xff", 4);
    a.blob_len = 4;
    a.ts = tv_utc(2012, 5, 24, 15, 23, 45, 678000);
    // Sets 1999-12-31. Dates are stored as days counted from 2000-01-01, so the day column must
    // read -1.
    a.day.tm_year = 99;
    a.day.tm_mon = 11;
    a.day.tm_mday = 31;
    a.t = (3600 + 120 + 3) * 1000000LL + 600000;
    a.null_mask = 1; // the key is left to SQLite
    ZV_QUERY ins = {}, fetch = {};
    ASSERT_EQ(0, ZV_QUERY_sexec_insert(&ins, &sql, "kinds_tbl", all_kinds_fields, &a, a.null_mask));
    EXPECT_EQ(1, a.id);
    // Reads the raw columns without the getters, so a mistake made the same way in binding and
    // reading cannot hide. The float r is not in this list and is compared after the fetch.
    EXPECT_EQ("1|-5|4000000000|1099511627776|2.5|hello|000102FF|2012-05-24 15:23:45|-1|3723600000",
              scalar("SELECT flag || '|' || i || '|' || u || '|' || big || '|' || d || '|' || text || '|' || "
                     "hex(blob) || '|' || ts || '|' || day || '|' || t FROM kinds_tbl;"));

    AllKinds b = {};
    // Old heap values in b make the fetch replace memory the record already owns.
    b.text = strdup("old text");
    b.blob = malloc(1);
    ASSERT_EQ(0, ZV_QUERY_sexec_fetch(&fetch, &sql, "kinds_tbl", all_kinds_fields, &b, &b.null_mask, 1));
    EXPECT_EQ(uint64_t(1) << 8, b.null_mask) << "only the ENUM, which is never stored, is NULL";
    EXPECT_EQ(1, b.flag);
    EXPECT_EQ(-5, b.i);
    EXPECT_EQ(4000000000u, b.u);
    EXPECT_EQ(1LL << 40, b.big);
    EXPECT_EQ(0.1f, b.r);
    EXPECT_EQ(2.5, b.d);
    EXPECT_STREQ("hello", b.text);
    EXPECT_EQ(nullptr, b.en);
    ASSERT_EQ(4, b.blob_len);
    EXPECT_EQ(0, memcmp("\x00\x01\x02\xff", b.blob, 4));
    EXPECT_EQ(a.ts.tv_sec, b.ts.tv_sec);
    EXPECT_EQ(0, b.ts.tv_usec);
    EXPECT_EQ(99, b.day.tm_year);
    EXPECT_EQ(11, b.day.tm_mon);
    EXPECT_EQ(31, b.day.tm_mday);
    // With -1, mktime works out for itself whether daylight saving time applies.
    EXPECT_EQ(-1, b.day.tm_isdst);
    EXPECT_EQ(a.t, b.t);
    EXPECT_EQ("id= 1, flag= 't', i= -5, u= 4000000000, big= 1099511627776, r= 0.100000, d= 2.500000, "
              "text= 'hello', en= NULL, blob= (4 bytes), ts= '2012-05-24 15:23:45', day= '1999-12-31', t= 01:02: 4",
              printed([&](FILE *f) { DbField_print(all_kinds_fields, f, &b, &b.null_mask); }));

    // Every column NULL: the old text and bytes are freed, the count kept.
    AllKinds n = {};
    n.null_mask = ~uint64_t(0);
    ASSERT_EQ(0, ZV_QUERY_sexec_insert(&ins, &sql, "kinds_tbl", all_kinds_fields, &n, n.null_mask));
    ASSERT_EQ(0, ZV_QUERY_sexec_fetch(&fetch, &sql, "kinds_tbl", all_kinds_fields, &b, &b.null_mask, n.id));
    // Bits 1 to 12 are set and bit 0 is clear, because the row has a real id even though every
    // other column is NULL.
    EXPECT_EQ(uint64_t(0x1ffe), b.null_mask);
    EXPECT_EQ(nullptr, b.text);
    EXPECT_EQ(nullptr, b.blob);
    EXPECT_EQ(4, b.blob_len);

    // An empty blob is a value, not NULL.
    a.blob_len = 0;
    // The mask of a is still 1, so this adds a new row and a.id receives the id that the next
    // fetch uses.
    ASSERT_EQ(0, ZV_QUERY_sexec_insert(&ins, &sql, "kinds_tbl", all_kinds_fields, &a, a.null_mask));
    ASSERT_EQ(0, ZV_QUERY_sexec_fetch(&fetch, &sql, "kinds_tbl", all_kinds_fields, &b, &b.null_mask, a.id));
    // Entry 9 of the table is the blob.
    EXPECT_FALSE(DbField_is_null(&all_kinds_fields[9], b.null_mask));
    EXPECT_NE(nullptr, b.blob);
    EXPECT_EQ(0, b.blob_len);
    free_all_kinds(&a);
    free_all_kinds(&b);
}

// Every descriptor table of the records is its table's columns, in order.
TEST_F(DbTest, DescriptorTablesMatchTheSchema)
{
    EXPECT_EQ(0, ZVDB_schema_check(&sql, "order_tbl", ZVDB_ORDER_fields));
    EXPECT_EQ(0, ZVDB_schema_check(&sql, "visit_tbl", ZVDB_VISIT_fields));
    EXPECT_EQ(0, ZVDB_schema_check(&sql, "promoImprsn_tbl", PROMO_IMPRSN_fields));
    EXPECT_EQ(0, ZVDB_schema_check(&sql, MENU_ENTRY_tbl_name(), MENU_ENTRY_DbFields()));
    testing::internal::CaptureStderr();
    // A descriptor table checked against another record's table, and then against a table that
    // does not exist, must both be refused.
    EXPECT_EQ(-1, ZVDB_schema_check(&sql, "promoImprsn_tbl", ZVDB_VISIT_fields));
    EXPECT_EQ(-1, ZVDB_schema_check(&sql, "no_such_tbl", ZVDB_VISIT_fields));
    // Ends the capture and drops the text; only the return codes matter here.
    testing::internal::GetCapturedStderr();
}

// Runs the zvdbinit program as a child process and then inspects what it left on disk, first the
// modes and then the contents.
TEST(Zvdbinit, CreatesTheDatabaseOnceWithItsModes)
{
    char tmpl[] = "/tmp/zvdbinit.XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array. The
    // var directory below it does not exist yet and has to be created by the program.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    std::string dir = std::string(tmpl) + "/var";
    std::string path = dir + "/data.sqlite3";
    const std::vector<std::string> zvdbinit = {ZV_BINARY_DIR "/bin/zvdbinit", path};
    std::string run_out;
    ASSERT_EQ(0, CHILD_run(zvdbinit, &run_out, 30000, {.merge_stderr = true})) << run_out;
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    // The mask 07777 removes the file type from st_mode and keeps the permission, set-id and
    // sticky bits.
    EXPECT_EQ(0750u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0660u, st.st_mode & 07777);

    ZV_SQL sql;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&sql, path.c_str()));
    std::string out;
    // Appends each row to the string, with commas between values and a semicolon after the last.
    // Returning 0 lets the query go on to the next row.
    auto cat = [](void *user, int n, char **values, char **) -> int {
        auto *s = static_cast<std::string *>(user);
        for (int i = 0; i < n; i++)
            *s += std::string(values[i] ? values[i] : "NULL") + (i + 1 < n ? "," : ";");
        return 0;
    };
    // WAL mode is stored in the database file, so this new connection sees what zvdbinit chose.
    // The three results pile up in out and are compared as one string.
    ASSERT_EQ(0, ZV_SQL_query(&sql, cat, &out, "PRAGMA journal_mode;"));
    ASSERT_EQ(0, ZV_SQL_query(&sql, cat, &out, "SELECT description FROM eventType_tbl ORDER BY id;"));
    ASSERT_EQ(0, ZV_SQL_query(&sql, cat, &out, "SELECT name FROM promoMode_tbl ORDER BY id;"));
    EXPECT_EQ("wal;Preview;Order;Pay;PreServe;Serve;Greet;UNDEFINED;PRESELL;POP;ORDER_SCROLL_TEXT;"
              "SUGGSELL;POSTSELL;",
              out);
    // The indexes the queries need: table, first columns, unique.
    out.clear();
    // Gives one row per index: the table, its columns joined by commas, and 1 for a unique index.
    // An index over two columns reads order_tbl,order_no,begin_time,0.
    ASSERT_EQ(0, ZV_SQL_query(&sql, cat, &out,
                              "SELECT m.name, group_concat(c.name), l.\"unique\" FROM sqlite_master m, "
                              "pragma_index_list(m.name) l, pragma_index_info(l.name) c "
                              "WHERE m.type = 'table' GROUP BY l.name ORDER BY m.name, l.name;"));
    EXPECT_EQ("event_tbl,visit_id,0;int_registry_tbl,key,1;orderItem_tbl,order_id,0;"
              "order_tbl,order_no,begin_time,0;posCode_tbl,code,1;pos_menuEntry_binder_tbl,mnemonic,0;"
              "visit_tbl,begin_time,0;",
              out);
    ZV_SQL_destructor(&sql);

    // The same path is used again while the file exists, so the program has to fail.
    EXPECT_NE(0, CHILD_run(zvdbinit, &run_out, 30000, {.merge_stderr = true}))
        << "an existing database is never overwritten";
    std::filesystem::remove_all(tmpl);
}

} // namespace
