// The store-data service on this thread's event server, over loopback on a
// free port, against a real SQLite file: a peer speaking the transport
// through its requesting side, and raw sockets for what a well-behaved peer
// never sends.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/errlog.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "store_client.h"
#include "store_service.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/errcapture.h"
#include "support/pump.h"
#include "support/testfile.h"

namespace {

const uint32_t GUID = 4242;
const int64_t FROM = 1767225600; // 2026-01-01 00:00:00 UTC
const int64_t TO = FROM + 3600;

// What the service logs (debug mode, so on standard error) between start and stop.
struct LogCapture {
    ERRCAPTURE err;
    bool on = false;
    int saved_debug = 0;
    void start()
    {
        saved_debug = debug_mode;
        debug_mode = 1;
        ASSERT_EQ(0, ERRCAPTURE_start(&err));
        on = true;
    }
    std::string stop()
    {
        if (!on)
            return "";
        on = false;
        debug_mode = saved_debug;
        ERRCAPTURE_stop(&err);
        return ERRCAPTURE_text(&err);
    }
    ~LogCapture() { stop(); }
};

// Whole messages as bytes: the length word, the body and the trailer.
std::string wire(OOMSG *m, uint32_t kind, uint32_t id)
{
    OOMSG_q_uint4(m, kind);
    OOMSG_q_uint4(m, id);
    std::string bytes((const char *)m->buf, 4 + OOMSG_count(m));
    OOMSG_free(m);
    return bytes;
}

OOMSG *svc_msg(uint16_t svc)
{
    OOMSG *m = OOMSG_create();
    OOMSG_q_uint2(m, svc);
    return m;
}

std::string connect_bytes(uint32_t magic, uint32_t id = 1, uint32_t kind = MSGR_KIND_REQUEST)
{
    OOMSG *m = svc_msg(STORE_SVC_CONNECT);
    OOMSG_q_uint4(m, magic);
    OOMSG_q_uint4(m, 77);
    return wire(m, kind, id);
}

std::string clock_bytes(uint32_t id) { return wire(svc_msg(STORE_SVC_CLOCK), MSGR_KIND_REQUEST, id); }

std::string fetch_bytes(const char *table, int64_t from, int64_t to, uint32_t id)
{
    OOMSG *m = svc_msg(STORE_SVC_TABLE_FETCH);
    OOMSG_q_cstr(m, table);
    OOMSG_q_int8(m, from);
    OOMSG_q_int8(m, to);
    return wire(m, MSGR_KIND_REQUEST, id);
}

std::string le32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

uint32_t get32(const std::string &s, size_t at)
{
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}

// A peer on a plain socket: what it writes goes out as given.
struct RawPeer {
    int fd = -1;
    std::string in; // read, not yet taken
    bool eof = false;
    ~RawPeer() { close_now(); }
    void close_now()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // Connects (from and to source, when given) and lets the service accept at once.
    bool open(int port, const char *source = nullptr)
    {
        fd = HUBTEST_connect_tcp(port, 5000, source);
        struct timeval zero = {0, 0};
        EVENTSRV_run_once(&thread_eventsrv, &zero);
        return fd >= 0;
    }
    void write(const std::string &bytes) { ASSERT_EQ((ssize_t)bytes.size(), send(fd, bytes.data(), bytes.size(), 0)); }
    void take_input()
    {
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            in.append(buf, (size_t)n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            eof = true;
    }
    // Waits until the service closed the connection.
    bool closed_by_service()
    {
        return ZVTEST_pump_until([&] {
            take_input();
            return eof;
        });
    }
    // The next whole message's body (trailer included).
    bool read_msg(std::string *body)
    {
        bool whole = ZVTEST_pump_until([&] {
            take_input();
            return in.size() >= 4 && in.size() >= 4 + get32(in, 0);
        });
        if (!whole)
            return false;
        *body = in.substr(4, get32(in, 0));
        in.erase(0, 4 + body->size());
        return true;
    }
};

uint16_t svc_of(const std::string &body) { return (uint8_t)body[0] | (uint8_t)body[1] << 8; }
uint32_t id_of(const std::string &body) { return get32(body, body.size() - 4); }

// A raw peer past its handshake.
bool raw_connected(RawPeer *p, int port, const char *source = nullptr)
{
    if (!p->open(port, source))
        return false;
    p->write(connect_bytes(STORE_HANDSHAKE));
    std::string body;
    return p->read_msg(&body) && svc_of(body) == STORE_SVC_CONNECT_REPLY;
}

class StoreService : public testing::Test {
protected:
    std::string dir;
    ZV_SQL sql;
    LogCapture log;

    void SetUp() override
    {
        ASSERT_NE(nullptr, ITC_initialize());
        char tmpl[] = "/tmp/vormd-store.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        std::string db = dir + "/data.sqlite3";
        ASSERT_EQ(0, ZVDB_schema_create_file(db.c_str()));
        ASSERT_NE(nullptr, ZV_SQL_constructor(&sql, db.c_str()));
    }
    void TearDown() override
    {
        stop_listen_mgr();
        log.stop();
        ZV_SQL_destructor(&sql);
        std::filesystem::remove_all(dir);
    }
    void start(const STORE_LIMITS *limits = nullptr, const STORE_ACCESS *access = nullptr)
    {
        ASSERT_EQ(0, STORE_SERVICE_start(&sql, GUID, 0, limits, access));
        ASSERT_TRUE(ZVTEST_pump_until([] { return STORE_SERVICE_port() > 0; }));
    }
    int port() { return STORE_SERVICE_port(); }
    void exec(const std::string &text) { ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr, "%s", text.c_str())); }
    // A peer past its handshake.
    void connected(StoreClient *c)
    {
        STORE_REPLY r;
        ASSERT_TRUE(c->open(port()));
        ASSERT_TRUE(c->handshake(STORE_HANDSHAKE, 77, &r));
        ASSERT_EQ(GUID, r.guid);
    }
    bool answers(StoreClient *c)
    {
        STORE_REPLY r;
        return c->clock(&r) && r.svc == STORE_SVC_CLOCK_REPLY;
    }
};

TEST_F(StoreService, HandshakeClockAndRequestsItDoesNotServe)
{
    start();
    StoreClient c;
    ASSERT_TRUE(c.open(port()));
    STORE_REPLY r;
    ASSERT_TRUE(c.handshake(STORE_HANDSHAKE, 77, &r));
    EXPECT_EQ(STORE_SVC_CONNECT_REPLY, r.svc);
    EXPECT_EQ((uint32_t)MSGR_KIND_REPLY, r.kind);
    EXPECT_EQ(GUID, r.guid);

    ASSERT_TRUE(c.clock(&r));
    EXPECT_EQ(STORE_SVC_CLOCK_REPLY, r.svc);
    struct timeval now;
    TIMEVAL_now(&now);
    EXPECT_LT(std::llabs(r.ms - ((int64_t)now.tv_sec * 1000 + now.tv_usec / 1000)), 2000);

    for (const char *table : {"event_tbl", "eventType_tbl", "promoImprsn_tbl", "visit_tbl;", ""}) {
        SCOPED_TRACE(table);
        ASSERT_TRUE(c.fetch(table, FROM, TO, &r));
        EXPECT_EQ(STORE_SVC_RTN_CODE, r.svc);
        EXPECT_EQ(STORE_RTN_ERROR, r.code);
        EXPECT_EQ("Unimplemented table fetch", r.text);
    }

}

// After the handshake a request the service cannot serve gets its error
// reply, and the connection stays.
TEST_F(StoreService, RequestsItCannotServeGetTheErrorReply)
{
    start();
    StoreClient c;
    connected(&c);
    OOMSG *to_missing = svc_msg(STORE_SVC_TABLE_FETCH);
    OOMSG_q_cstr(to_missing, "order_tbl");
    OOMSG_q_int8(to_missing, FROM);
    OOMSG *second_connect = svc_msg(STORE_SVC_CONNECT);
    OOMSG_q_uint4(second_connect, STORE_HANDSHAKE);
    OOMSG_q_uint4(second_connect, 77);
    struct Case {
        const char *what;
        OOMSG *request;
        const char *text, *line;
    } cases[] = {
        {"unknown service", svc_msg(9), "Undefined service number: 9", "Undefined service number: 9"},
        {"second CONNECT", second_connect, "Already connected.", "which is connected already: refused."},
        {"fetch without its end", to_missing, "Cannot read table fetch.", "Short OOMSG read"},
        {"fetch without any field", svc_msg(STORE_SVC_TABLE_FETCH), "Cannot read table fetch.", "Short OOMSG read"},
        {"no service number", OOMSG_create(), "Cannot read service number.", "Short OOMSG read"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        log.start();
        STORE_REPLY r;
        ASSERT_TRUE(c.ask(k.request, &r));
        EXPECT_EQ(STORE_SVC_RTN_CODE, r.svc);
        EXPECT_EQ(STORE_RTN_ERROR, r.code);
        EXPECT_EQ(k.text, r.text);
        std::string text = log.stop();
        EXPECT_EQ(1u, TESTFILE_count(text, k.line)) << text;
        EXPECT_TRUE(answers(&c));
    }
    EXPECT_FALSE(c.failed);
}

TEST_F(StoreService, VisitsOfAHalfOpenRangeWithTheirEventTypesAndEvents)
{
    start();
    // Visit 3 was stored after the clock was set back: its id lies between
    // those of the range, its time outside.
    exec("INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) VALUES"
         " (1, '2025-12-31 23:59:59', 0, 100), (2, '2026-01-01 00:00:00', 0, 200),"
         " (3, '2025-06-01 12:00:00', 1, 300), (4, '2026-01-01 00:30:00', 0, 400),"
         " (5, '2026-01-01 00:59:59', 1, NULL), (6, '2026-01-01 01:00:00', 0, 600);"
         "INSERT INTO event_tbl (visit_id, eventType_id, begin_dsec, duration_dsec) VALUES"
         " (1, 2, 0, 10), (2, 1, 0, 20), (2, 2, 20, 30), (2, 5, 50, 40), (3, 2, 0, 50),"
         " (5, 2, 0, 60), (5, 3, 60, 70), (6, 2, 0, 80);");
    StoreClient c;
    connected(&c);
    STORE_REPLY r;
    ASSERT_TRUE(c.fetch("visit_tbl", FROM, TO, &r));
    ASSERT_EQ(STORE_SVC_TABLE_REPLY, r.svc);
    ASSERT_EQ(3u, r.tables.size());

    const STORE_TABLE &visits = r.tables[0];
    EXPECT_EQ("visit_tbl", visits.name);
    EXPECT_EQ((std::vector<std::string>{"id", "begin_time", "is_driveoff", "duration_dsec"}), visits.columns);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2", "2026-01-01 00:00:00", "0", "200"},
                                                     {"4", "2026-01-01 00:30:00", "0", "400"},
                                                     {"5", "2026-01-01 00:59:59", "1", ""}}),
              visits.rows);

    EXPECT_EQ("eventType_tbl", r.tables[1].name);
    EXPECT_EQ((std::vector<std::string>{"Preview", "Order", "Pay", "PreServe", "Serve", "Greet", "UNDEFINED"}),
              r.tables[1].column("description"));

    const STORE_TABLE &events = r.tables[2];
    EXPECT_EQ("event_tbl", events.name);
    EXPECT_EQ((std::vector<std::string>{"visit_id", "eventType_id", "begin_dsec", "duration_dsec"}), events.columns);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2", "1", "0", "20"},
                                                     {"2", "2", "20", "30"},
                                                     {"2", "5", "50", "40"},
                                                     {"5", "2", "0", "60"},
                                                     {"5", "3", "60", "70"}}),
              events.rows);

    // Only a visit without events: the event block is its name alone.
    ASSERT_TRUE(c.fetch("visit_tbl", FROM + 1800, FROM + 1801, &r));
    ASSERT_EQ(3u, r.tables.size());
    EXPECT_EQ((std::vector<std::string>{"4"}), r.tables[0].column("id"));
    EXPECT_EQ(7u, r.tables[1].rows.size());
    EXPECT_EQ("event_tbl", r.tables[2].name);
    EXPECT_TRUE(r.tables[2].columns.empty());

    // No visit in the range: no blocks.
    ASSERT_TRUE(c.fetch("visit_tbl", TO + 1, TO + 3600, &r));
    EXPECT_EQ(STORE_SVC_TABLE_REPLY, r.svc);
    EXPECT_TRUE(r.tables.empty());
}

// The data writer stores a visit of the range between the service's count
// and its rows: the reply is the database as it was at the count.
TEST_F(StoreService, CountsAndRowsComeFromOneSnapshot)
{
    start();
    exec("INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) VALUES (1, '2026-01-01 00:10:00', 0, 1);"
         "INSERT INTO event_tbl (visit_id, eventType_id, begin_dsec, duration_dsec) VALUES (1, 2, 0, 1);");
    ZV_SQL writer;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&writer, (dir + "/data.sqlite3").c_str()));
    struct Hook {
        ZV_SQL *writer;
        int stored = 0;
    } hook{&writer};
    sqlite3_trace_v2(
        sql.db, SQLITE_TRACE_STMT,
        [](unsigned, void *user, void *stmt, void *) {
            auto *h = (Hook *)user;
            const char *text = sqlite3_sql((sqlite3_stmt *)stmt);
            if (text && strncmp(text, "SELECT * FROM visit_tbl", 23) == 0 && h->stored++ == 0)
                ZV_SQL_query(h->writer, nullptr, nullptr,
                             "INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) VALUES "
                             "(2, '2026-01-01 00:20:00', 0, 2);"
                             "INSERT INTO event_tbl (visit_id, eventType_id, begin_dsec, duration_dsec) "
                             "VALUES (2, 2, 0, 2);");
            return 0;
        },
        &hook);
    StoreClient c;
    connected(&c);
    STORE_REPLY r;
    ASSERT_TRUE(c.fetch("visit_tbl", FROM, TO, &r));
    sqlite3_trace_v2(sql.db, 0, nullptr, nullptr);
    EXPECT_EQ(1, hook.stored);
    ASSERT_EQ(3u, r.tables.size());
    EXPECT_EQ((std::vector<std::string>{"1"}), r.tables[0].column("id"));
    EXPECT_EQ((std::vector<std::string>{"1"}), r.tables[2].column("visit_id"));
    ASSERT_TRUE(c.fetch("visit_tbl", FROM, TO, &r)); // the next fetch sees it
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), r.tables[0].column("id"));
    ZV_SQL_destructor(&writer);
}

// A range past what the database can write as a time (year 10000 on) is
// cut at its edges, not answered with nothing.
TEST_F(StoreService, ARangeEndingInYear10000OrLaterIsClamped)
{
    start();
    exec("INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total, amt_tendered) VALUES"
         " (1, '2026-01-01 00:00:00', 0, 20, 2, 250, 300), (2, '9999-12-31 23:59:58', 0, 30, 3, 0, 0);"
         "INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) VALUES (1, '2026-01-01 00:10:00', 0, 1);");
    StoreClient c;
    connected(&c);
    const int64_t year10000 = 253402300800; // 10000-01-01 00:00:00 UTC
    struct Case {
        int64_t from, to;
        size_t orders;
    } cases[] = {
        {0, year10000 - 1, 2}, {0, year10000, 2}, {0, INT64_MAX, 2}, {INT64_MIN, year10000 + 86400, 2},
        {FROM, FROM + 1, 1},   {year10000, INT64_MAX, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.from) + " .. " + std::to_string(k.to));
        STORE_REPLY r;
        ASSERT_TRUE(c.fetch("order_tbl", k.from, k.to, &r));
        ASSERT_EQ(STORE_SVC_TABLE_REPLY, r.svc);
        EXPECT_EQ(k.orders, k.orders ? r.tables.at(0).rows.size() : r.tables.size());
    }
    STORE_REPLY r;
    ASSERT_TRUE(c.fetch("visit_tbl", 0, year10000, &r));
    ASSERT_EQ(3u, r.tables.size());
    EXPECT_EQ((std::vector<std::string>{"1"}), r.tables[0].column("id"));
}

TEST_F(StoreService, OrdersOfARangeAndAnEmptyRange)
{
    start();
    exec("INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total, amt_tendered) VALUES"
         " (1, '2025-12-31 23:59:59', 0, 10, 1, 100, 100), (2, '2026-01-01 00:00:00', 0, 20, 2, 250, NULL),"
         " (3, '2026-01-01 00:10:00', 1, 30, 3, 0, 0), (4, '2026-01-01 01:00:00', 0, 40, 4, 400, 500);");
    StoreClient c;
    connected(&c);
    STORE_REPLY r;
    ASSERT_TRUE(c.fetch("order_tbl", FROM, TO, &r));
    ASSERT_EQ(1u, r.tables.size());
    EXPECT_EQ("order_tbl", r.tables[0].name);
    EXPECT_EQ((std::vector<std::string>{"id", "begin_time", "is_void", "duration_dsec", "order_no", "order_total",
                                        "amt_tendered"}),
              r.tables[0].columns);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"2", "2026-01-01 00:00:00", "0", "20", "2", "250", ""},
                                                     {"3", "2026-01-01 00:10:00", "1", "30", "3", "0", "0"}}),
              r.tables[0].rows);

    ASSERT_TRUE(c.fetch("order_tbl", TO + 1, TO + 60, &r));
    EXPECT_EQ(STORE_SVC_TABLE_REPLY, r.svc);
    EXPECT_TRUE(r.tables.empty());
}

// The database file replaced by another (renamed over it, its -wal and
// -shm gone with the old one): the next fetch is served from the new file.
TEST_F(StoreService, AReplacedDatabaseFileIsServedFromTheNewFile)
{
    start();
    exec("INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total) VALUES"
         " (1, '2026-01-01 00:00:00', 0, 10, 1, 100);");
    StoreClient c;
    connected(&c);
    auto order_nos = [&] {
        STORE_REPLY r;
        EXPECT_TRUE(c.fetch("order_tbl", FROM, TO, &r));
        return r.tables.size() == 1 ? r.tables[0].column("order_no") : std::vector<std::string>{"no table"};
    };
    EXPECT_EQ((std::vector<std::string>{"1"}), order_nos());

    std::string path = dir + "/data.sqlite3", next = dir + "/next.sqlite3";
    ASSERT_EQ(0, ZVDB_schema_create_file(next.c_str()));
    ZV_SQL other;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&other, next.c_str()));
    ASSERT_EQ(0, ZV_SQL_query(&other, nullptr, nullptr,
                              "INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total) "
                              "VALUES (1, '2026-01-01 00:00:00', 0, 10, 7, 700);"));
    ZV_SQL_destructor(&other);
    for (const char *companion : {"-wal", "-shm"})
        unlink((path + companion).c_str());
    ASSERT_EQ(0, rename(next.c_str(), path.c_str()));
    EXPECT_EQ((std::vector<std::string>{"7"}), order_nos());
}

// Each bad peer loses its own connection, with one line saying why; a peer
// past its handshake is answered all along.
TEST_F(StoreService, ABadPeerLosesOnlyItsOwnConnection)
{
    start();
    StoreClient good;
    connected(&good);
    struct Case {
        const char *what;
        std::string bytes;
        bool half_close; // the peer ends its side after the bytes
        const char *line;
    };
    const Case cases[] = {
        {"wrong constant", connect_bytes(0x12345678), false, "magic number= 0x12345678 is incorrect."},
        {"clock before CONNECT", clock_bytes(1), false, "Undefined service number: 3"},
        {"CONNECT without its fields", wire(svc_msg(STORE_SVC_CONNECT), MSGR_KIND_REQUEST, 1), false,
         "Short OOMSG read"},
        {"length over the request cap", le32(STORE_LIMITS_DEFAULT.max_request + 1), false,
         "OOMSG_count() > OOMSG_MAX_SIZE"},
        {"length of 10 MB", le32(OOMSG_MAX_SIZE + 1), false, "OOMSG_count() > OOMSG_MAX_SIZE"},
        {"body shorter than the trailer", le32(7) + std::string(7, '\0'), false, "OOMSG_edq_uint4() failed"},
        {"body cut short", le32(20) + std::string(5, '\0'), true, "MSGR failed during CONNECT"},
        {"reply to nothing", connect_bytes(STORE_HANDSHAKE, 9, MSGR_KIND_REPLY), false, "missing RECEIPT 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer bad;
        ASSERT_TRUE(bad.open(port()));
        log.start();
        bad.write(c.bytes);
        if (c.half_close)
            shutdown(bad.fd, SHUT_WR);
        EXPECT_TRUE(bad.closed_by_service());
        EXPECT_TRUE(bad.in.empty()); // refused without a reply
        EXPECT_TRUE(ZVTEST_pump_until([] { return STORE_SERVICE_connections() == 1; }));
        std::string text = log.stop();
        EXPECT_EQ(1u, TESTFILE_count(text, c.line)) << text;
        EXPECT_LE(TESTFILE_count(text, "MSGR failed during CONNECT"), 1u) << text;
        EXPECT_TRUE(answers(&good));
    }

    // A peer that goes away while its reply is on the way: told once.
    RawPeer gone;
    ASSERT_TRUE(gone.open(port()));
    gone.write(connect_bytes(STORE_HANDSHAKE));
    std::string body;
    ASSERT_TRUE(gone.read_msg(&body));
    log.start();
    gone.write(fetch_bytes("visit_tbl", FROM, TO, 2) + clock_bytes(3));
    gone.close_now();
    EXPECT_TRUE(ZVTEST_pump_until([] { return STORE_SERVICE_connections() == 1; }));
    std::string text = log.stop();
    EXPECT_EQ(1u, TESTFILE_count(text, "MSGR failed.")) << text;
    EXPECT_TRUE(answers(&good));
}

TEST_F(StoreService, RequestsInOneWriteAndOneByteAtATime)
{
    start();
    RawPeer p;
    ASSERT_TRUE(p.open(port()));
    p.write(connect_bytes(STORE_HANDSHAKE, 5));
    std::string body;
    ASSERT_TRUE(p.read_msg(&body));
    EXPECT_EQ(STORE_SVC_CONNECT_REPLY, svc_of(body));
    EXPECT_EQ(GUID, get32(body, 2));
    EXPECT_EQ(5u, id_of(body));

    p.write(clock_bytes(7) + fetch_bytes("order_tbl", FROM, TO, 8));
    ASSERT_TRUE(p.read_msg(&body));
    EXPECT_EQ(STORE_SVC_CLOCK_REPLY, svc_of(body));
    EXPECT_EQ(7u, id_of(body));
    ASSERT_TRUE(p.read_msg(&body));
    EXPECT_EQ(STORE_SVC_TABLE_REPLY, svc_of(body));
    EXPECT_EQ(8u, id_of(body));

    std::string slow = fetch_bytes("visit_tbl", FROM, TO, 9);
    for (char byte : slow) {
        p.write(std::string(1, byte));
        struct timeval zero = {0, 0};
        EVENTSRV_run_once(&thread_eventsrv, &zero);
    }
    ASSERT_TRUE(p.read_msg(&body));
    EXPECT_EQ(STORE_SVC_TABLE_REPLY, svc_of(body));
    EXPECT_EQ(9u, id_of(body));
}

TEST_F(StoreService, IdleConnectionsDoNotStopANewClient)
{
    start();
    std::vector<RawPeer> idle(200);
    for (RawPeer &p : idle)
        ASSERT_TRUE(p.open(port()));
    EXPECT_TRUE(ZVTEST_pump_until([] { return STORE_SERVICE_connections() == 200; }));
    StoreClient c;
    connected(&c);
    EXPECT_TRUE(answers(&c));
}

// Connections over the cap are closed at once, a handshake that does not
// come is timed out, a request over the size cap ends its connection; each
// refusal says so once, and the peers past their handshake go on.
TEST_F(StoreService, LimitsRefuseAndSaySoOnce)
{
    const STORE_LIMITS limits = {5, 1.0, 64, 120.0, 1u << 20};
    start(&limits);
    StoreClient good;
    connected(&good);
    log.start();
    std::vector<RawPeer> idle(4), refused(2);
    for (RawPeer &p : idle)
        ASSERT_TRUE(p.open(port()));
    for (RawPeer &p : refused) {
        ASSERT_TRUE(p.open(port()));
        EXPECT_TRUE(p.closed_by_service());
    }
    for (RawPeer &p : idle)
        EXPECT_TRUE(p.closed_by_service()); // after the handshake time
    EXPECT_TRUE(answers(&good));            // the time is only for the handshake

    RawPeer big;
    ASSERT_TRUE(big.open(port()));
    big.write(connect_bytes(STORE_HANDSHAKE));
    std::string body;
    ASSERT_TRUE(big.read_msg(&body));
    big.write(fetch_bytes(std::string(60, 'x').c_str(), FROM, TO, 2));
    EXPECT_TRUE(big.closed_by_service());
    EXPECT_TRUE(ZVTEST_pump_until([] { return STORE_SERVICE_connections() == 1; }));
    EXPECT_TRUE(answers(&good));

    std::string text = log.stop();
    EXPECT_EQ(1u, TESTFILE_count(text, "store-data connections are open: new connections are refused")) << text;
    EXPECT_EQ(4u, TESTFILE_count(text, "No CONNECT from 127.0.0.1:")) << text;
    EXPECT_EQ(1u, TESTFILE_count(text, "accepted again; 2 were refused at the limit of 5.")) << text;
    EXPECT_EQ(1u, TESTFILE_count(text, "OOMSG_count() > OOMSG_MAX_SIZE: 87 bytes announced")) << text;
}

// A second address of this machine, for peers that are not on the loopback
// (the test runs in a private network namespace).
void add_other_address()
{
    std::string out;
    ASSERT_EQ(0, CHILD_run({"/sbin/ip", "addr", "add", "10.77.0.1/32", "dev", "lo"}, &out)) << out;
}

// Only the peers allowed connect: any other is closed before a byte is
// read, and logged once however often it tries.
TEST_F(StoreService, OnlyAllowedPeersAreServed)
{
    ASSERT_NO_FATAL_FAILURE(add_other_address());
    STORE_ACCESS access;
    ASSERT_EQ(0, NETALLOW_add(&access.allow, "127.0.0.0/8"));
    ASSERT_EQ(0, NETALLOW_add(&access.allow, "10.77.0.8/29"));
    start(nullptr, &access);
    log.start();
    for (int i = 0; i < 3; i++) {
        RawPeer other;
        ASSERT_TRUE(other.open(port(), "10.77.0.1"));
        other.write(connect_bytes(STORE_HANDSHAKE));
        EXPECT_TRUE(other.closed_by_service());
        EXPECT_TRUE(other.in.empty());
    }
    EXPECT_EQ(0, STORE_SERVICE_connections());
    StoreClient c;
    connected(&c);
    std::string text = log.stop();
    EXPECT_EQ(1u, TESTFILE_count(text, "Store-data connection from 10.77.0.1 refused: not an allowed peer")) << text;
}

// Whoever fills the table of connections, head office still gets in: the
// newest of the others are refused.
TEST_F(StoreService, HeadOfficeConnectsToAFullTable)
{
    ASSERT_NO_FATAL_FAILURE(add_other_address());
    const STORE_LIMITS limits = {3, 10.0, 4096, 120.0, 1u << 20};
    STORE_ACCESS access;
    access.head_office = 0x0a4d0001; // 10.77.0.1
    start(&limits, &access);
    std::vector<RawPeer> others(4);
    for (RawPeer &p : others)
        ASSERT_TRUE(p.open(port()));
    EXPECT_TRUE(others[3].closed_by_service());
    EXPECT_EQ(3, STORE_SERVICE_connections());
    RawPeer ho;
    EXPECT_TRUE(raw_connected(&ho, port(), "10.77.0.1"));
    EXPECT_EQ(4, STORE_SERVICE_connections());
}

// Bound to one address, the service is not reached on the others.
TEST_F(StoreService, BoundToOneAddress)
{
    ASSERT_NO_FATAL_FAILURE(add_other_address());
    STORE_ACCESS access;
    ASSERT_EQ(1, inet_pton(AF_INET, "10.77.0.1", &access.bind_addr));
    access.bind_addr = ntohl(access.bind_addr);
    start(nullptr, &access);
    EXPECT_EQ(-1, HUBTEST_connect_tcp(port(), 200));
    RawPeer p;
    EXPECT_TRUE(raw_connected(&p, port(), "10.77.0.1"));
}

// A client that asks and asks but never reads its replies is closed once
// they pass the cap, with one line; the others are served meanwhile.
TEST_F(StoreService, AClientThatNeverReadsIsClosedAtTheCap)
{
    const STORE_LIMITS limits = {8, 10.0, 4096, 120.0, 1u << 20};
    start(&limits);
    // 1,000 orders of an hour, each with 100 bytes of text: 100 KB a reply.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
         " INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total, amt_tendered)"
         " SELECT i, datetime(" +
         std::to_string(FROM) + " + i * 3, 'unixepoch'), replace(hex(zeroblob(50)), '0', 'x'), 600, i, 1, 2 FROM n;");
    StoreClient good;
    connected(&good);
    RawPeer deaf;
    int small = 4096;
    ASSERT_TRUE(deaf.open(port()));
    ASSERT_EQ(0, setsockopt(deaf.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    deaf.write(connect_bytes(STORE_HANDSHAKE));
    log.start();
    std::string requests;
    for (uint32_t id = 2; id < 300; id++) // 30 MB of replies
        requests += fetch_bytes("order_tbl", FROM, TO, id);
    deaf.write(requests);
    EXPECT_TRUE(ZVTEST_pump_until([] { return STORE_SERVICE_connections() == 1; }, 60));
    EXPECT_TRUE(answers(&good));
    std::string text = log.stop();
    EXPECT_EQ(1u, TESTFILE_count(text, "leaves its replies unread")) << text;
    EXPECT_TRUE(deaf.closed_by_service());
}

// A client past its handshake that sends nothing, or trickles a request a
// byte at a time, is closed after the idle time; one that asks is kept.
TEST_F(StoreService, IdleAndTricklingClientsAreClosed)
{
    const STORE_LIMITS limits = {8, 10.0, 4096, 1.0, 1u << 20};
    start(&limits);
    StoreClient busy;
    connected(&busy);
    RawPeer idle, trickle;
    ASSERT_TRUE(raw_connected(&idle, port()));
    ASSERT_TRUE(raw_connected(&trickle, port()));
    log.start();
    std::string slow = fetch_bytes("visit_tbl", FROM, TO, 2);
    size_t sent = 0;
    double next = 0;
    EXPECT_TRUE(ZVTEST_pump_until(
        [&] {
            double now = TESTCLOCK_now_sec();
            if (now >= next) { // a byte every 0.3 s, and a request of the busy client
                if (sent < slow.size())
                    send(trickle.fd, slow.data() + sent++, 1, MSG_NOSIGNAL);
                EXPECT_TRUE(answers(&busy));
                next = now + 0.3;
            }
            idle.take_input();
            trickle.take_input();
            return idle.eof && trickle.eof;
        },
        30));
    EXPECT_LT(sent, slow.size());
    EXPECT_TRUE(answers(&busy));
    EXPECT_EQ(1, STORE_SERVICE_connections());
    std::string text = log.stop();
    EXPECT_EQ(2u, TESTFILE_count(text, "sent no whole request for 1 s: connection closed.")) << text;
}

// Many requests in one write are served one per pass of the loop, so the
// loop's other work goes on between them.
TEST_F(StoreService, OneRequestPerPassOfTheLoop)
{
    start();
    RawPeer p;
    ASSERT_TRUE(raw_connected(&p, port()));
    std::string body, requests;
    for (uint32_t id = 2; id < 22; id++)
        requests += clock_bytes(id);
    log.start();
    p.write(requests);
    struct timeval wait = {5, 0};
    EVENTSRV_run_once(&thread_eventsrv, &wait);
    std::string text = log.stop();
    EXPECT_EQ(1u, TESTFILE_count(text, "svc= 3")) << text;
    for (uint32_t id = 2; id < 22; id++) {
        ASSERT_TRUE(p.read_msg(&body));
        EXPECT_EQ(id, id_of(body));
    }
}

// Connections wait in the listener's queue while the loop is busy: far
// more than a handful of them.
TEST_F(StoreService, TheListenQueueHoldsManyConnections)
{
    start();
    std::vector<int> fds;
    for (int i = 0; i < 64; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = connect(fd, (struct sockaddr *)&a, sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
    }
    // Without the loop running nothing is accepted: each connect completes
    // only when the queue holds it.
    std::vector<struct pollfd> polls;
    for (int fd : fds)
        polls.push_back({fd, POLLOUT, 0});
    bool all = TESTCLOCK_wait_until(
        [&] {
            int ready = 0;
            poll(polls.data(), polls.size(), 0);
            for (const auto &pf : polls)
                ready += (pf.revents & POLLOUT) != 0;
            return ready == (int)polls.size();
        },
        10000);
    EXPECT_TRUE(all);
    for (int fd : fds)
        close(fd);
}

TEST_F(StoreService, AReplyPastTheReceiversCapIsAnsweredWithACode)
{
    start();
    // 11,000 orders of one day, each with a kilobyte of text: more than 10 MB.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 11000)"
         " INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total, amt_tendered)"
         " SELECT i, datetime(" +
         std::to_string(FROM) +
         " + i * 4, 'unixepoch'), replace(hex(zeroblob(500)), '0', 'x'), 600, i % 99, "
         "12345, 20000 FROM n;");
    StoreClient c;
    connected(&c);
    STORE_REPLY r;
    ASSERT_TRUE(c.fetch("order_tbl", FROM, FROM + 86400, &r, 60));
    EXPECT_EQ(STORE_SVC_RTN_CODE, r.svc);
    EXPECT_EQ(STORE_RTN_TOO_LARGE, r.code);
    EXPECT_NE(std::string::npos, r.text.find("shorter range")) << r.text;
    EXPECT_TRUE(answers(&c));

    // A part of the day fits.
    ASSERT_TRUE(c.fetch("order_tbl", FROM, FROM + 3600, &r, 60));
    ASSERT_EQ(1u, r.tables.size());
    EXPECT_EQ(3600u / 4 - 1, r.tables[0].rows.size());
}

// The transport alone, two messengers on a socket pair: a body of exactly
// OOMSG_MAX_SIZE bytes (trailer included) arrives, one byte more ends the
// connection at its length word.
TEST(StoreTransport, TheLargestBodyAcceptedIsTenMillionBytes)
{
    ASSERT_NE(nullptr, ITC_initialize());
    struct Side {
        MSGR msgr;
        bool up = false;
        int messages = 0, failures = 0;
        uint32_t size = 0;
        ~Side()
        {
            if (up)
                MSGR_destructor(&msgr);
        }
    };
    auto on_message = [](uint32_t kind, uint32_t, OOMSG *msg, MSGR *, void *user) {
        auto *s = (Side *)user;
        s->messages++;
        s->size = OOMSG_count(msg) + 8;
        EXPECT_EQ((uint32_t)MSGR_KIND_MESSAGE, kind);
    };
    auto on_failure = [](MSGR *m, void *user) {
        auto *s = (Side *)user;
        s->failures++;
        MSGR_destructor(m);
        s->up = false;
    };
    for (uint32_t body : {OOMSG_MAX_SIZE, OOMSG_MAX_SIZE + 1}) {
        SCOPED_TRACE(body);
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        Side from, to;
        ASSERT_TRUE(from.up = MSGR_create(&from.msgr, sv[0], 0, nullptr, nullptr, on_failure, &from) != nullptr);
        ASSERT_TRUE(to.up = MSGR_create(&to.msgr, sv[1], 0, on_message, &to, on_failure, &to) != nullptr);
        OOMSG *m = OOMSG_create();
        std::string filler(body - 8, 'z');
        ASSERT_EQ(0, OOMSG_q_bytes(m, filler.data(), (uint32_t)filler.size()));
        ASSERT_EQ(0, MSGR_send(&from.msgr, m));
        ASSERT_TRUE(ZVTEST_pump_until([&] { return to.messages + to.failures > 0; }, 60));
        if (body == OOMSG_MAX_SIZE) {
            EXPECT_EQ(1, to.messages);
            EXPECT_EQ(body, to.size);
        } else {
            EXPECT_EQ(0, to.messages);
            EXPECT_EQ(1, to.failures);
        }
    }
}

} // namespace
