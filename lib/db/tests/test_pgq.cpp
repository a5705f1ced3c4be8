// PGQ against a scratch PostgreSQL server: parameters go out in binary and
// the server's own reading of them is compared with the expected text, then
// the binary results are decoded back with the getters.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "db/dbfield.h"
#include "db/menu_entry.h"
#include "db/pgq.h"
#include "support/pgcluster.h"
#include "all_kinds.h"

namespace {

// Converts calendar numbers to struct tm, where years count from 1900 and months from 0: 2012, 2,
// 29 becomes 112, 1, 29. The other fields stay zero.
struct tm make_date(int y, int m, int d)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    return t;
}

// Takes the length from the query because binary values may contain zero bytes. A NULL parameter
// has no value pointer, so it must not be passed here.
std::string bytes_of(const PGQ &q, int i) { return std::string(q.values[i], (size_t)q.lengths[i]); }

// Encodings that need no server.
TEST(PgqEncoding, FixedValuesAreBigEndianFromThe2000Epoch)
{
    PGQ q;
    ASSERT_EQ(&q, PGQ_constructor(&q));
    // 946684800 is 2000-01-01 00:00:00 UTC in Unix time. One microsecond later must encode as 1,
    // and one whole second earlier as -1000000.
    struct timeval just_after = {946684800, 1}, just_before = {946684799, 0};
    // Dates count days from the same epoch, so January 2 is day 1.
    struct tm jan2 = make_date(2000, 1, 2);
    PGQ_append_dateTime(&q, &just_after, 0);
    PGQ_append_dateTime(&q, &just_before, 0);
    PGQ_append_date(&q, &jan2, 0);
    PGQ_append_int32(&q, 0x01020304, 0);
    // Any nonzero value is sent as the single byte 1.
    PGQ_append_bool(&q, 7, 0);
    PGQ_append_text(&q, "abc", 0);
    // A NULL has no value pointer and length 0 but still carries its type, 20 for int8, so the
    // server can resolve the parameter.
    PGQ_append_int64(&q, 0, 1);

    // The length is given because the literal starts with zero bytes, which would otherwise end
    // the string at once.
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\1", 8), bytes_of(q, 0));
    EXPECT_EQ(std::string("\xff\xff\xff\xff\xff\xf0\xbd\xc0", 8), bytes_of(q, 1)); // -1000000
    EXPECT_EQ(std::string("\0\0\0\1", 4), bytes_of(q, 2));
    EXPECT_EQ(std::string("\1\2\3\4", 4), bytes_of(q, 3));
    EXPECT_EQ(std::string("\1", 1), bytes_of(q, 4));
    EXPECT_EQ("abc", bytes_of(q, 5));
    EXPECT_EQ(nullptr, q.values[6]);
    EXPECT_EQ(0, q.lengths[6]);
    EXPECT_EQ(20u, q.types[6]);
    EXPECT_STREQ("No result on which to report", PGQ_errmsg(&q));
    PGQ_destructor(&q);
}

// Growth moves the buffer that the value pointers refer to, so this test fills the arrays past
// their first capacity and then reads the early values again.
TEST(PgqEncoding, GrowsBeforeTheLastSlotAndKeepsEarlierValues)
{
    PGQ q;
    ASSERT_EQ(&q, PGQ_constructor(&q));
    struct timeval tv = {1700000000, 123456};
    PGQ_append_int32(&q, -5, 0);
    PGQ_append_dateTime(&q, &tv, 0);
    PGQ_append_text(&q, "kept", 0);
    // The three parameters above and these 26 make 29, which still fits a capacity of 30. The
    // thirtieth append is the one that doubles it, while one slot is still free.
    for (int i = 3; i < 29; i++)
        PGQ_append_int64(&q, i, 0);
    EXPECT_EQ(30, q.capacity);
    PGQ_append_int64(&q, 29, 0);
    EXPECT_EQ(60, q.capacity);
    // libpq reads one format code for each parameter, so the list of formats has to be at least as
    // long as the grown arrays.
    EXPECT_GE(PGQ_binary_formats.size(), 60u);
    EXPECT_EQ(std::string("\xff\xff\xff\xfb", 4), bytes_of(q, 0));
    // 1700000000.123456 less 946684800 seconds is 753315200123456 microseconds, written here in
    // big-endian order.
    EXPECT_EQ(std::string("\x00\x02\xad\x22\xdc\xe8\x42\x40", 8), bytes_of(q, 1));
    EXPECT_EQ("kept", bytes_of(q, 2));
    for (int i = 0; i < q.nparams; i++) {
        // Type 25 is text, whose values are not expected inside q.data. The others take 8 bytes
        // per slot there, and a pointer outside that range would still refer to the block from
        // before the growth.
        if (q.types[i] != 25) {
            EXPECT_GE(q.values[i], q.data) << i;
            EXPECT_LT(q.values[i], q.data + q.capacity * 8) << i;
        }
    }
    PGQ_destructor(&q);
}

// Shares one scratch server among the tests of the suite, since starting it is the costly part,
// while each test gets its own connection and its own PGQ. Anything a test creates outside its
// session stays in the server for the tests that follow.
class PgqServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cluster = new PgCluster;
        // The result is kept instead of asserted here, so SetUp can fail each test with a clear
        // message.
        started = PgCluster_start(cluster) == 0;
    }
    static void TearDownTestSuite()
    {
        delete cluster;
        cluster = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << "the scratch PostgreSQL server did not start";
        conn = PQconnectdbParams(PgCluster_keywords(cluster), PgCluster_values(cluster), 0);
        ASSERT_EQ(CONNECTION_OK, PQstatus(conn)) << PQerrorMessage(conn);
        ASSERT_EQ(&q, PGQ_constructor(&q));
    }
    void TearDown() override
    {
        PGQ_destructor(&q);
        PQfinish(conn);
    }
    static PgCluster *cluster;
    static bool started;
    PGconn *conn = nullptr;
    PGQ q;
};
PgCluster *PgqServer::cluster = nullptr;
bool PgqServer::started = false;

TEST_F(PgqServer, EveryParameterKindRoundTrips)
{
    // Zero bytes and bytes above 127 show that the blob is sent by length and not changed as text.
    static const unsigned char blob[] = {0, 1, 0xfe, 0xff, '}', '~'};
    struct tm day = make_date(2012, 2, 29);
    struct timeval stamp = {1349106704, 250001}; // 2012-10-01 15:51:44.250001 UTC
    // Times are microseconds since midnight; this one is 12:00:30.000007.
    int64_t noon = 12LL * 3600 * 1000000 + 30 * 1000000 + 7;
    PGQ_append_bool(&q, 1, 0);
    PGQ_append_blob(&q, blob, sizeof blob, 0);
    PGQ_append_int64(&q, -9000000000LL, 0);
    PGQ_append_int32(&q, -123456, 0);
    // PostgreSQL has no unsigned integer type, so the bits travel as int4: 4000000000 less
    // 4294967296 is -294967296, the text expected below. The getter turns it back into the
    // unsigned value.
    PGQ_append_uint32(&q, 4000000000u, 0);
    PGQ_append_text(&q, "Caf\xc3\xa9 \"x\"", 0);
    PGQ_append_float(&q, 1.5f, 0);
    PGQ_append_double(&q, -2.25e100, 0);
    PGQ_append_date(&q, &day, 0);
    PGQ_append_time(&q, noon, 0);
    PGQ_append_dateTime(&q, &stamp, 0);

    // The server's text of each value shows what it understood.
    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT $1::text, encode($2, 'hex'), $3::text, $4::text, $5::text, $6, $7::text,"
                          " $8::text, $9::text, $10::text, $11::text"))
        << PGQ_errmsg(&q);
    const char *expected[] = {"true",
                              "0001feff7d7e",
                              "-9000000000",
                              "-123456",
                              "-294967296",
                              "Caf\xc3\xa9 \"x\"",
                              "1.5",
                              "-2.25e+100",
                              "2012-02-29",
                              "12:00:30.000007",
                              "2012-10-01 15:51:44.250001"};
    ASSERT_EQ(1, PGQ_ntuples(&q));
    for (int c = 0; c < 11; c++) {
        // Starts as null in each round so that a failed getter cannot pass with the text of the
        // column before.
        const char *text = nullptr;
        EXPECT_EQ(0, PGQ_get_text(&q, &text, 0, c)) << c;
        EXPECT_STREQ(expected[c], text) << "parameter $" << c + 1;
    }

    // And back through the binary getters.
    ASSERT_EQ(0, PGQ_exec(&q, conn, "SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11"));
    int b = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0, t = 0;
    float f = 0;
    double d = 0;
    const char *text = nullptr;
    struct tm got_day;
    struct timeval got_stamp;
    EXPECT_EQ(0, PGQ_get_bool(&q, &b, 0, 0));
    EXPECT_EQ(1, b);
    // The blob is checked through its raw length and pointer, as it may contain zero bytes.
    EXPECT_EQ((int)sizeof blob, PGQ_getlength(&q, 0, 1));
    EXPECT_EQ(0, memcmp(blob, PGQ_getvalue(&q, 0, 1), sizeof blob));
    EXPECT_EQ(0, PGQ_get_int64(&q, &i64, 0, 2));
    EXPECT_EQ(-9000000000LL, i64);
    EXPECT_EQ(0, PGQ_get_int32(&q, &i32, 0, 3));
    EXPECT_EQ(-123456, i32);
    EXPECT_EQ(0, PGQ_get_uint32(&q, &u32, 0, 4));
    EXPECT_EQ(4000000000u, u32);
    EXPECT_EQ(0, PGQ_get_text(&q, &text, 0, 5));
    EXPECT_STREQ("Caf\xc3\xa9 \"x\"", text);
    EXPECT_EQ(0, PGQ_get_float(&q, &f, 0, 6));
    EXPECT_EQ(1.5f, f);
    EXPECT_EQ(0, PGQ_get_double(&q, &d, 0, 7));
    EXPECT_EQ(-2.25e100, d);
    // Fills the struct with a pattern first, so fields the getter fails to write would not pass as
    // zero.
    memset(&got_day, 0x55, sizeof got_day);
    EXPECT_EQ(0, PGQ_get_date(&q, &got_day, 0, 8));
    EXPECT_EQ(112, got_day.tm_year);
    EXPECT_EQ(1, got_day.tm_mon);
    EXPECT_EQ(29, got_day.tm_mday);
    EXPECT_EQ(0, got_day.tm_hour);
    EXPECT_EQ(-1, got_day.tm_isdst);
    EXPECT_EQ(0, PGQ_get_time(&q, &t, 0, 9));
    EXPECT_EQ(noon, t);
    EXPECT_EQ(0, PGQ_get_dateTime(&q, &got_stamp, 0, 10));
    EXPECT_EQ(stamp.tv_sec, got_stamp.tv_sec);
    EXPECT_EQ(stamp.tv_usec, got_stamp.tv_usec);
}

// Checks both directions of NULL: each parameter keeps its declared type, and the getters report
// NULL without touching the output.
TEST_F(PgqServer, NullsOfEveryKindComeBackAsNull)
{
    PGQ_append_bool(&q, 1, 1);
    PGQ_append_blob(&q, "x", 1, 1);
    PGQ_append_int64(&q, 1, 1);
    PGQ_append_int32(&q, 1, 1);
    PGQ_append_uint32(&q, 1, 1);
    PGQ_append_text(&q, "x", 1);
    PGQ_append_float(&q, 1, 1);
    PGQ_append_double(&q, 1, 1);
    // The null flag is set, so no date has to be supplied.
    PGQ_append_date(&q, nullptr, 1);
    PGQ_append_time(&q, 1, 1);
    PGQ_append_dateTime(&q, nullptr, 1);
    // pg_typeof names the type even when the value is NULL. The names are joined without
    // separators, and $5 is left out of that list.
    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT pg_typeof($1)::text || pg_typeof($2) || pg_typeof($3) || pg_typeof($4)"
                          " || pg_typeof($6) || pg_typeof($7) || pg_typeof($8) || pg_typeof($9)"
                          " || pg_typeof($10) || pg_typeof($11),"
                          " $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11"))
        << PGQ_errmsg(&q);
    const char *types = nullptr;
    ASSERT_EQ(0, PGQ_get_text(&q, &types, 0, 0));
    EXPECT_STREQ("booleanbyteabigintintegertextrealdouble precisiondate"
                 "time without time zonetimestamp without time zone",
                 types);
    // Column 0 holds the type names, so parameter $1 comes back in column 1 and $11 in column 11.
    for (int c = 1; c <= 11; c++)
        EXPECT_TRUE(PGQ_getisnull(&q, 0, c)) << c;

    int64_t i64 = 42;
    const char *text = "untouched";
    struct timeval tv = {7, 7};
    // The getters return 1 for NULL, 0 for a value and -1 for a refusal. The 42 must still be
    // there because a NULL does not write to the output.
    EXPECT_EQ(1, PGQ_get_int64(&q, &i64, 0, 3));
    EXPECT_EQ(42, i64);
    EXPECT_EQ(1, PGQ_get_text(&q, &text, 0, 6));
    EXPECT_STREQ("untouched", text);
    EXPECT_EQ(1, PGQ_get_dateTime(&q, &tv, 0, 11));
    EXPECT_EQ(7, tv.tv_sec);
    // A row or column that does not exist reads as NULL.
    EXPECT_EQ(1, PGQ_get_int64(&q, &i64, 5, 3));
    EXPECT_EQ(1, PGQ_get_int64(&q, &i64, 0, 40));
}

TEST_F(PgqServer, SeventyParametersReachTheServerInOrder)
{
    std::string sql = "SELECT ";
    for (int i = 1; i <= 70; i++) {
        PGQ_append_int32(&q, i * 1000, 0);
        // Multiplying each parameter by its own position makes the order matter: swapping two of
        // them would change the sum. The cast to int8 gives the result the type that PGQ_get_int64
        // accepts.
        sql += (i > 1 ? " + $" : "$") + std::to_string(i) + "::int8 * " + std::to_string(i);
    }
    // Seventy parameters need two doublings, from 30 to 60 and then to 120.
    EXPECT_EQ(120, q.capacity);
    ASSERT_EQ(0, PGQ_exec(&q, conn, "%s", sql.c_str())) << PGQ_errmsg(&q);
    int64_t sum = 0, expected = 0;
    for (int i = 1; i <= 70; i++)
        expected += (int64_t)i * 1000 * i;
    // The sum is 1000 times the squares of 1 to 70, which is 116795000.
    ASSERT_EQ(0, PGQ_get_int64(&q, &sum, 0, 0));
    EXPECT_EQ(expected, sum);
}

// A getter accepts only its own column type, even where a conversion would lose nothing, such as
// int4 to int8. Refused calls return -1 and leave the output alone.
TEST_F(PgqServer, MismatchedTypesAndLengthsAreRefused)
{
    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT 'abc'::text, 5::int4, 6::int8, 1.5::float4, now()::timestamptz,"
                          " 2::int2, '2000-01-01'::date, 'infinity'::date"));
    int64_t i64 = 99;
    int32_t i32 = 99;
    double d = 99;
    const char *text = "untouched";
    struct tm day;
    struct timeval tv;
    // The getters run while the array is being filled, so the loop below only compares return
    // codes that are already stored.
    struct Case {
        const char *what;
        int rc;
    } cases[] = {
        {"int8 from text", PGQ_get_int64(&q, &i64, 0, 0)},    {"int8 from int4", PGQ_get_int64(&q, &i64, 0, 1)},
        {"int4 from int8", PGQ_get_int32(&q, &i32, 0, 2)},    {"int4 from int2", PGQ_get_int32(&q, &i32, 0, 5)},
        {"float8 from float4", PGQ_get_double(&q, &d, 0, 3)}, {"text from int4", PGQ_get_text(&q, &text, 0, 1)},
        {"date from int4", PGQ_get_date(&q, &day, 0, 1)},     {"timestamp from date", PGQ_get_dateTime(&q, &tv, 0, 6)},
        {"infinite date", PGQ_get_date(&q, &day, 0, 7)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(-1, c.rc) << c.what;
    // The starting values must have survived the refused calls above.
    EXPECT_EQ(99, i64);
    EXPECT_EQ(99, i32);
    EXPECT_EQ(99, d);
    EXPECT_STREQ("untouched", text);
    // timestamptz has the timestamp's binary form.
    EXPECT_EQ(0, PGQ_get_dateTime(&q, &tv, 0, 4));
}

TEST_F(PgqServer, QueryTextLimitAndServerErrors)
{
    // The trailing -- turns the filler into an SQL comment, so the text stays valid at any length.
    std::string base = "SELECT 1 --";
    // 4095 characters is the longest text accepted and 4096 the first one refused. The third call
    // reaches 5000 through two arguments, which shows that the formatted length is what counts.
    std::string fits = base + std::string(4095 - base.size(), 'x');
    std::string too_long = base + std::string(4096 - base.size(), 'x');
    EXPECT_EQ(0, PGQ_exec(&q, conn, "%s", fits.c_str()));
    EXPECT_EQ(-1, PGQ_exec(&q, conn, "%s", too_long.c_str()));
    EXPECT_EQ(-1, PGQ_exec(&q, conn, "%s%s", too_long.c_str(), std::string(904, 'y').c_str()));

    EXPECT_EQ(-1, PGQ_exec(&q, conn, "SELECT * FROM no_such_table"));
    EXPECT_NE(nullptr, strstr(PGQ_errmsg(&q), "no_such_table"));
    // Drops the failed result, so the message goes back to the one for a query that has not run.
    PGQ_reset(&q);
    EXPECT_STREQ("No result on which to report", PGQ_errmsg(&q));
    // Shows that the connection still works after an error and that a statement without rows also
    // returns 0. The temporary table goes away with the connection.
    EXPECT_EQ(0, PGQ_exec(&q, conn, "CREATE TEMP TABLE t (a int)"));
}

TEST_F(PgqServer, DbFieldSetFillsEveryKindAndNullsFreeOldValues)
{
    // The type is not temporary and stays in the shared server, so creating it a second time in
    // the same run would fail.
    ASSERT_EQ(0, PGQ_exec(&q, conn, "CREATE TYPE mood AS ENUM ('ok', 'sad')"));
    // Row 0 has a value in every column, row 1 a NULL in every column.
    ASSERT_EQ(0, PGQ_exec(&q, conn,
                          "SELECT * FROM (VALUES"
                          " (7::int8, true, -3::int4, 3000000000::int8::bit(32)::int4, 1234567890123::int8,"
                          "  0.25::float4, 1e-300::float8, 'hello'::text, 'sad'::mood, '\\x00ff'::bytea,"
                          "  '2012-10-01 17:51:44.5'::timestamp, '1999-12-31'::date, '23:59:59.999999'::time),"
                          " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL))"
                          " AS v(id, flag, i, u, big, r, d, text, en, blob, ts, day, t)"))
        << PGQ_errmsg(&q);
    AllKinds a;
    // The pointers must be null before the first fill, because PGQ_DbField_set frees the old
    // values it replaces.
    memset(&a, 0, sizeof a);
    // Starting with all bits set makes the clearing visible: row 0 has values in all thirteen
    // columns, so bits 0 to 12 go to 0 and the higher ones remain.
    a.null_mask = ~0ULL;
    ASSERT_EQ(0, PGQ_DbField_set(&q, &a, &a.null_mask, all_kinds_fields, 0));
    EXPECT_EQ(~0ULL << 13, a.null_mask);
    EXPECT_EQ(7, a.id);
    EXPECT_EQ(1, a.flag);
    EXPECT_EQ(-3, a.i);
    // The query converts 3000000000 through bit(32) because it does not fit int4 as a number; the
    // getter reads the same bits as unsigned.
    EXPECT_EQ(3000000000u, a.u);
    EXPECT_EQ(1234567890123LL, a.big);
    EXPECT_EQ(0.25f, a.r);
    EXPECT_EQ(1e-300, a.d);
    EXPECT_STREQ("hello", a.text);
    EXPECT_STREQ("sad", a.en);
    ASSERT_EQ(2, a.blob_len);
    EXPECT_EQ(0, memcmp("\x00\xff", a.blob, 2));
    EXPECT_EQ(1349113904, a.ts.tv_sec);
    EXPECT_EQ(500000, a.ts.tv_usec);
    EXPECT_EQ(99, a.day.tm_year);
    EXPECT_EQ(11, a.day.tm_mon);
    EXPECT_EQ(31, a.day.tm_mday);
    EXPECT_EQ(-1, a.day.tm_isdst);
    // One microsecond before midnight: 86400000000 less 1.
    EXPECT_EQ(86399999999LL, a.t);

    // NULLs free what the record held; an ENUM NULL is an empty text.
    ASSERT_EQ(0, PGQ_DbField_set(&q, &a, &a.null_mask, all_kinds_fields, 1));
    // Bits 0 to 12 make 0x1fff; taking out 0x100 leaves bit 8, the ENUM, marked as not NULL.
    EXPECT_EQ((~0ULL << 13) | (0x1fffULL & ~0x100ULL), a.null_mask);
    EXPECT_EQ(nullptr, a.text);
    EXPECT_EQ(nullptr, a.blob);
    // The empty text is still owned by the record and is freed with the rest.
    EXPECT_STREQ("", a.en);
    free_all_kinds(&a);
}

TEST_F(PgqServer, DbFieldSetRefusesMissingAndMismatchedColumns)
{
    MENU_ENTRY e;
    MENU_ENTRY_init(&e);
    const char *columns = "1::int8 AS id, 'Fries'::text AS description, 4::int8 AS menuEntryPromoTag_id,"
                          " false AS display_flg, 310::float4 AS calories, 15.5::float4 AS fat_grams,"
                          " 220::float4 AS sodium_mg, 9::int8 AS graphic_id";
    ASSERT_EQ(0, PGQ_exec(&q, conn, "SELECT %s", columns)) << PGQ_errmsg(&q);
    ASSERT_EQ(0, PGQ_DbField_set(&q, &e, &e.null_mask, MENU_ENTRY_DbFields(), 0));
    // All eight columns have values, so bits 0 to 7 are clear.
    EXPECT_EQ(~0ULL << 8, e.null_mask);
    EXPECT_STREQ("Fries", e.description);
    EXPECT_EQ(4, e.menuEntryPromoTag_id);
    EXPECT_EQ(15.5f, e.fat_grams);
    EXPECT_EQ(9, e.graphic_id);

    // calories as float8 and graphic_id missing: the row is refused, the
    // columns before the bad one are filled.
    struct Case {
        const char *select;
        const char *why;
    } cases[] = {
        {"SELECT 2::int8 AS id, 'Cola'::text AS description, NULL::int8 AS menuEntryPromoTag_id,"
         " true AS display_flg, 140::float8 AS calories, 0::float4 AS fat_grams, 5::float4 AS sodium_mg,"
         " 3::int8 AS graphic_id",
         "float8 for a REAL column"},
        {"SELECT 2::int8 AS id, 'Cola'::text AS description, NULL::int8 AS menuEntryPromoTag_id,"
         " true AS display_flg, 140::float4 AS calories, 0::float4 AS fat_grams, 5::float4 AS sodium_mg",
         "graphic_id missing"},
        {"SELECT 2::int4 AS id, 'Cola'::text AS description", "int4 for a key"},
    };
    // The cases run in order on the same record. The first two fill the id and description before
    // they fail, and the third is refused at the id itself, so the checks below see values from
    // the earlier rows.
    for (const Case &c : cases) {
        ASSERT_EQ(0, PGQ_exec(&q, conn, "%s", c.select)) << PGQ_errmsg(&q);
        EXPECT_EQ(-1, PGQ_DbField_set(&q, &e, &e.null_mask, MENU_ENTRY_DbFields(), 0)) << c.why;
    }
    // Columns before the refused one were filled; the int4 key left the id alone.
    EXPECT_EQ(2, e.id);
    EXPECT_STREQ("Cola", e.description);
    // Bit 2 belongs to menuEntryPromoTag_id, which was NULL in the first two cases; the third
    // stops before reaching it.
    EXPECT_TRUE(e.null_mask & 0x4);
    MENU_ENTRY_destructor(&e);
}

} // namespace
