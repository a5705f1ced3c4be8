// The store-data service on this thread's event server, over loopback on a
// free port, against a real SQLite file: a peer speaking the transport
// through its requesting side, and raw sockets for what a well-behaved peer
// never sends.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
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
    // Connects and lets the service accept at once (the listener's queue is short).
    bool open(int port)
    {
        fd = HUBTEST_connect_tcp(port, 5000);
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
    void start(const STORE_LIMITS *limits = nullptr)
    {
        ASSERT_EQ(0, STORE_SERVICE_start(&sql, GUID, 0, limits));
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

    // A later unknown service is only logged: the connection stays.
    log.start();
    EXPECT_NE(0u, c.send(svc_msg(9)));
    EXPECT_TRUE(answers(&c));
    std::string text = log.stop();
    EXPECT_EQ(1u, TESTFILE_count(text, "Undefined service number: 9")) << text;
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
    const STORE_LIMITS limits = {5, 1.0, 64};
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
