// ZVCLIENT against a small test hub on an ephemeral loopback port. The
// client runs on this thread's event server; the test hub is a plain socket
// that the test reads and writes while it pumps the loop.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/zvclient.h"
#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "runtime/zvwire.h"
#include "support/pump.h"
#include "support/testclock.h"

namespace {

// The condition is never true, so the loop runs for the full time. Used mostly before a check that
// something did not happen, to give a stray frame or callback the time to show up.
void pump_for(double seconds)
{
    ZVTEST_pump_until([] { return false; }, seconds);
}

int listen_on(uint16_t port, int rcvbuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // The reconnect test binds a port again soon after its connection closed; without this, bind
    // could fail while the old connection lingers in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before listen, as accepted connections take their receive buffer size from the listener.
    if (rcvbuf)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 5) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t port_of(int fd)
{
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    getsockname(fd, (struct sockaddr *)&a, &len);
    return ntohs(a.sin_port);
}

// The test hub: a listener and the one connection it accepted.
struct Hub {
    int listen_fd = -1;
    int conn = -1;
    uint16_t port = 0;

    explicit Hub(int rcvbuf = 0)
    {
        listen_fd = listen_on(0, rcvbuf);
        port = port_of(listen_fd);
    }
    ~Hub() { close_all(); }
    void close_all()
    {
        if (conn >= 0)
            close(conn);
        if (listen_fd >= 0)
            close(listen_fd);
        conn = listen_fd = -1;
    }
    // The client lives on this thread, so a blocking accept would keep it from running. The poll
    // with no timeout looks for a connection between turns of the loop instead.
    bool accept_client(double seconds = 10)
    {
        return ZVTEST_pump_until(
            [&] {
                struct pollfd p = {listen_fd, POLLIN, 0};
                if (poll(&p, 1, 0) == 1)
                    conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                return conn >= 0;
            },
            seconds);
    }
    // Reads exactly n bytes (fewer when the time is up or the client closed).
    std::string read_bytes(size_t n, double seconds = 10)
    {
        std::string got;
        ZVTEST_pump_until(
            [&] {
                char buf[65536];
                // Asks for no more than is missing, so bytes after the n wanted stay in the socket
                // for a later read or for the check that nothing follows.
                size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
                ssize_t r = recv(conn, buf, want, MSG_DONTWAIT);
                if (r > 0)
                    got.append(buf, (size_t)r);
                return got.size() >= n || r == 0;
            },
            seconds);
        return got;
    }
    // True when the client closed its end.
    bool sees_eof(double seconds = 10)
    {
        return ZVTEST_pump_until(
            [&] {
                char c;
                return recv(conn, &c, 1, MSG_DONTWAIT) == 0;
            },
            seconds);
    }
    void send_bytes(const std::string &bytes)
    {
        ASSERT_EQ((ssize_t)bytes.size(), send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
};

// Builds one frame with the library's own encoder: "{", then type, id, flags and length at four
// bytes each, a 20-byte tag, the data and "}~". Data thus begins at offset 37 and a frame without
// data is 39 bytes; the tests that cut or damage frames rely on these offsets.
std::string frame(int32_t type, int32_t id, int32_t flags, const std::string &data, const char *tag = "hub:1")
{
    ZV_HDR h;
    zvwire_hdr_set(&h, type, id, flags, (int32_t)data.size(), tag);
    std::string out(data.size() + ZV_FRAME_OVERHEAD, '\0');
    zvwire_frame_encode(&h, data.data(), (uint8_t *)&out[0], out.size());
    return out;
}

// Spells the 39 bytes out by hand, so that the wanted value does not depend on the encoder: type
// 6, id 0, the mask in the flags field with its low byte first, length 0 and the tag. Mask 0x49
// becomes 49 00 00 00.
std::string registration_bytes(int32_t mask, const std::string &tag20)
{
    std::string f("{\x06\0\0\0\0\0\0\0", 9);
    f += std::string{(char)(mask & 0xff), (char)((mask >> 8) & 0xff), (char)((mask >> 16) & 0xff),
                     (char)((mask >> 24) & 0xff)};
    f += std::string(4, '\0') + tag20 + "}~";
    return f;
}

// What the callbacks saw.
struct Seen {
    int connects = 0;
    int disconnects = 0;
    double connected_at = 0;
    double disconnected_at = 0;
    std::vector<std::string> log; // "<sub>:<id>/<type>/<first data byte>"
    // Has to be set before on_written can be called, as that callback reads the queue length
    // through it.
    const ZVCLIENT *link = nullptr;
    std::vector<int> queued_when_written; // the link's tx_len at each written call
};

void on_connect(void *user)
{
    Seen *s = (Seen *)user;
    s->connects++;
    s->connected_at = TESTCLOCK_now_sec();
}

void on_disconnect(void *user)
{
    Seen *s = (Seen *)user;
    s->disconnects++;
    s->disconnected_at = TESTCLOCK_now_sec();
}

void on_written(void *user)
{
    Seen *s = (Seen *)user;
    s->queued_when_written.push_back(s->link->tx_len);
}

// The user pointer given with a subscription: it lets several subscriptions share record() and one
// log, told apart by name. The client gets its address, so it has to live as long as messages may
// arrive.
struct Sub {
    Seen *seen;
    const char *name;
};

// A frame of id 64 and type 9 whose data starts with 1 is logged as "A:64/9/1". A frame without
// data has -1 in the last place, as the byte after its header is not data.
void record(const unsigned char *msg, void *user)
{
    Sub *sub = (Sub *)user;
    ZV_HDR h;
    zvwire_hdr_decode(msg, &h);
    int first = h.len > 0 ? msg[ZV_HDR_SIZE] : -1;
    sub->seen->log.push_back(std::string(sub->name) + ":" + std::to_string(h.id) + "/" + std::to_string(h.type) + "/" +
                             std::to_string(first));
}

// A subscription that drops itself at its first message.
struct OneShot {
    ZVCLIENT *client;
    ZVCLIENT_SUB *sub;
    Seen *seen;
};

// Drops the subscription from inside its own callback, while the message may still have other
// subscribers to reach.
void record_once(const unsigned char *msg, void *user)
{
    OneShot *o = (OneShot *)user;
    o->seen->log.push_back("once");
    ZVCLIENT_unsubscribe(o->client, o->sub);
}

// Holds one client for the tests that need a single link. A Hub made in a test body is closed
// before TearDown runs, so the client is destroyed after it; seen is a member and therefore still
// there for a late callback.
class ZvclientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, ITC_initialize()); }
    void start(Hub &hub, const char *name = "zvdata")
    {
        ASSERT_EQ(&client,
                  ZVCLIENT_constructor(&client, name, "127.0.0.1", hub.port, on_connect, on_disconnect, &seen));
        started = true;
    }
    void TearDown() override
    {
        if (started)
            ZVCLIENT_destructor(&client);
    }
    ZVCLIENT client;
    // Tells TearDown whether client was constructed; tests that build their own client leave it
    // false.
    bool started = false;
    Seen seen;
};

TEST_F(ZvclientTest, RegistrationCarriesTheUnionOfSubscriptionsAndTheName)
{
    // The mask is the OR of the first numbers: 8 | 1 | 64 is 0x49, and -1 sets all bits. The tag
    // has 20 bytes, filled up with NULs; the long name is cut to its first 20 and has no NUL at
    // the end.
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, int32_t>> subs;
        int32_t mask;
        std::string tag20;
    } cases[] = {
        {"zvdata", {{8, 1}, {1, 15}, {64, 9}}, 0x49, std::string("zvdata") + std::string(14, '\0')},
        {"vormd", {{0x80, 16}, {-1, 9}}, -1, std::string("vormd") + std::string(15, '\0')},
        {"a-client-name-of-23-ch", {{0x80, -1}}, 0x80, "a-client-name-of-23-"},
        {nullptr, {{1, -1}}, 1, std::string(20, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(no name)");
        Hub hub;
        Seen s;
        ZVCLIENT cl;
        ASSERT_EQ(&cl, ZVCLIENT_constructor(&cl, c.name, "127.0.0.1", hub.port, on_connect, on_disconnect, &s));
        Sub rec = {&s, "x"};
        for (auto &sub : c.subs)
            ZVCLIENT_subscribe(&cl, sub.first, sub.second, record, &rec);
        ASSERT_TRUE(hub.accept_client());
        EXPECT_EQ(registration_bytes(c.mask, c.tag20), hub.read_bytes(39));
        pump_for(0.2);
        char extra;
        EXPECT_EQ(-1, recv(hub.conn, &extra, 1, MSG_DONTWAIT)) << "one registration only";
        EXPECT_EQ(1, s.connects);
        ZVCLIENT_destructor(&cl);
    }
}

TEST_F(ZvclientTest, SubscribingWhileConnectedSendsAFreshRegistration)
{
    Hub hub;
    start(hub);
    Sub a = {&seen, "a"};
    ASSERT_TRUE(hub.accept_client());
    ASSERT_TRUE(ZVTEST_pump_until([&] { return seen.connects == 1; }));
    // A link without subscriptions still registers, with mask 0. Each later subscription sends a
    // registration again, with mask 8 and then -1, the OR of 8 and -1.
    EXPECT_EQ(registration_bytes(0, std::string("zvdata") + std::string(14, '\0')), hub.read_bytes(39));
    ZVCLIENT_subscribe(&client, 8, 1, record, &a);
    EXPECT_EQ(registration_bytes(8, std::string("zvdata") + std::string(14, '\0')), hub.read_bytes(39));
    ZVCLIENT_subscribe(&client, -1, 9, record, &a);
    EXPECT_EQ(registration_bytes(-1, std::string("zvdata") + std::string(14, '\0')), hub.read_bytes(39));
}

TEST_F(ZvclientTest, DispatchesByClassAndTypeInArrivalOrder)
{
    Hub hub;
    start(hub);
    Sub a = {&seen, "A"}, b = {&seen, "B"}, c = {&seen, "C"};
    // The first number selects ids by bit and the second a type, with -1 for any. A thus gets type
    // 9 whatever the id, and B gets id 64 whatever the type.
    ZVCLIENT_subscribe(&client, -1, ZV_MSG_ORX, record, &a);
    ZVCLIENT_subscribe(&client, ZV_ID_ORX, -1, record, &b);
    OneShot once = {&client, nullptr, &seen};
    once.sub = ZVCLIENT_subscribe(&client, ZV_ID_RPORT, ZV_MSG_COD, record_once, &once);
    ZVCLIENT_subscribe(&client, ZV_ID_RPORT, ZV_MSG_COD, record, &c);
    ASSERT_TRUE(hub.accept_client());
    hub.read_bytes(39);

    std::string orx(ZV_ORX_SIZE, '\0'), cod(ZV_COD_SIZE, '\0');
    auto with_first = [](std::string d, char first) {
        d[0] = first;
        return d;
    };
    // Many frames in one write; a type-9 frame with a wrong length is skipped.
    hub.send_bytes(frame(ZV_MSG_ORX, ZV_ID_ORX, 0, with_first(orx, 1)) +
                   frame(ZV_MSG_ORX, ZV_ID_KOPA, 0, with_first(orx, 2)) + frame(ZV_MSG_TRIP, ZV_ID_ORX, 0, "") +
                   frame(ZV_MSG_COD, ZV_ID_RPORT, 0, with_first(cod, 4)) + frame(ZV_MSG_TOD, ZV_ID_RPORT, 2, "") +
                   frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "short") + frame(ZV_MSG_ORX, ZV_ID_STATS, 0, with_first(orx, 7)));
    // Subscribers are called in the order they subscribed, and frames in the order sent. The first
    // frame matches A and B; the TOD frame matches none, since its id fits the last two but its
    // type does not. "once" comes before C's entry for the same frame, so a subscription removed
    // during dispatch does not make the next one miss the message.
    std::vector<std::string> expected = {"A:64/9/1", "B:64/9/1", "A:1/9/2", "B:64/3/-1", "once", "C:8/1/4", "A:2/9/7"};
    EXPECT_TRUE(ZVTEST_pump_until([&] { return seen.log.size() >= expected.size(); }));
    pump_for(0.1);
    EXPECT_EQ(expected, seen.log);
    EXPECT_EQ(0, seen.disconnects);
    EXPECT_EQ(3u, client.subs.count); // the one-shot subscription is gone
}

TEST_F(ZvclientTest, FramesSplitAcrossReadsAndLongBurstsAreDispatchedWhole)
{
    Hub hub;
    start(hub);
    Sub a = {&seen, "A"};
    ZVCLIENT_subscribe(&client, ZV_ID_RPORT, ZV_MSG_COD, record, &a);
    ASSERT_TRUE(hub.accept_client());
    hub.read_bytes(39);

    std::string cod(ZV_COD_SIZE, '\0');
    cod[0] = 42;
    cod[ZV_COD_SIZE - 1] = '}'; // data that ends in "}" is still data
    std::string one = frame(ZV_MSG_COD, ZV_ID_RPORT, 0, cod);
    // 20 bytes end inside the 37-byte header; the next part stops one byte short, so the closing
    // "~" is missing until the third.
    hub.send_bytes(one.substr(0, 20));
    pump_for(0.3);
    EXPECT_TRUE(seen.log.empty());
    hub.send_bytes(one.substr(20, one.size() - 21));
    pump_for(0.3);
    EXPECT_TRUE(seen.log.empty());
    hub.send_bytes(one.substr(one.size() - 1));
    ASSERT_TRUE(ZVTEST_pump_until([&] { return seen.log.size() == 1; }));
    EXPECT_EQ("A:8/1/42", seen.log[0]);

    // 40 frames (5880 bytes) at once: more than one buffer's worth.
    std::string burst;
    for (int i = 0; i < 40; i++) {
        cod[0] = (char)i;
        burst += frame(ZV_MSG_COD, ZV_ID_RPORT, 0, cod);
    }
    hub.send_bytes(burst);
    ASSERT_TRUE(ZVTEST_pump_until([&] { return seen.log.size() == 41; }));
    for (int i = 0; i < 40; i++)
        EXPECT_EQ("A:8/1/" + std::to_string(i), seen.log[1 + i]);
    EXPECT_EQ(0, seen.disconnects);
}

TEST_F(ZvclientTest, GarbageFromTheHubIsSkippedUpToTheNextFrame)
{
    std::string good = frame(ZV_MSG_TRIP, ZV_ID_TRIP, 0, "ok");
    std::string after = frame(ZV_MSG_TRIP, ZV_ID_TRIP, 0, "next");
    std::string bad_trailer = good;
    bad_trailer[bad_trailer.size() - 1] = 'x';
    // Keeps the header alone, without the trailer. The length sits at offsets 13 to 16, low byte
    // first, so a0 86 01 00 is 0x186a0.
    std::string huge = frame(ZV_MSG_TRIP, ZV_ID_TRIP, 0, "").substr(0, 37);
    huge[13] = (char)0xa0; // len 100000
    huge[14] = (char)0x86;
    huge[15] = 0x01;
    std::string negative = huge;
    negative[16] = (char)0x80;
    // Each row is noise between two good frames. In the row with "xx" the length still says 2, so
    // "xx" stands in the place of the data and "ok" where "}~" should be. The row with length
    // 100000 also shows that the client does not wait for that many bytes.
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"trailer not }~", bad_trailer},
        {"len beyond the largest frame", huge + std::string(64, 'z')},
        {"negative len", negative},
        {"bytes outside a frame", "junk"},
        {"len shorter than the data", std::string(good).insert(37, "xx")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Hub hub;
        Seen s;
        ZVCLIENT cl;
        ASSERT_EQ(&cl, ZVCLIENT_constructor(&cl, "zvdata", "127.0.0.1", hub.port, on_connect, on_disconnect, &s));
        Sub a = {&s, "A"};
        ZVCLIENT_subscribe(&cl, -1, -1, record, &a);
        ASSERT_TRUE(hub.accept_client());
        hub.read_bytes(39);
        hub.send_bytes(good + c.bytes + after);
        ASSERT_TRUE(ZVTEST_pump_until([&] { return s.log.size() >= 2; }));
        // 111 and 110 are the codes of 'o' and 'n', the first letters of "ok" and "next".
        EXPECT_EQ("A:4/3/111", s.log[0]); // the good frame before the garbage
        EXPECT_EQ("A:4/3/110", s.log[1]); // and the one after it
        EXPECT_EQ(0, s.disconnects);
        EXPECT_GE(cl.fd, 0);
        ZVCLIENT_destructor(&cl);
    }
}

TEST_F(ZvclientTest, OutputTheSocketCannotTakeIsQueuedAsWholeFrames)
{
    // Small buffers on both sides fill the socket after little data, so that the client's own
    // queue comes into play.
    Hub hub(4096);
    start(hub);
    ASSERT_TRUE(hub.accept_client());
    ASSERT_TRUE(ZVTEST_pump_until([&] { return seen.connects == 1; }));
    // The registration leads the connection, ahead of the program's frames.
    EXPECT_EQ(registration_bytes(0, std::string("zvdata") + std::string(14, '\0')), hub.read_bytes(39));
    int small = 4096;
    setsockopt(client.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    seen.link = &client;
    ZVCLIENT_on_written(&client, on_written);

    // The hub reads nothing until the queue refuses a message.
    ZV_DB_CHANGE change;
    uint8_t payload[ZV_DB_CHANGE_SIZE];
    int sent = 0, max_queued = 0;
    // The loop is not pumped here, so the event server cannot drain the queue meanwhile. The rowid
    // numbers the frames, and sent ends as the count of those accepted, as a refusal breaks out
    // before the increment.
    for (; sent < 5000; sent++) {
        zvwire_db_change_set(&change, ZV_DB_INSERT, "/var/zv/data.sqlite3", "order_tbl", sent);
        zvwire_db_change_encode(&change, payload);
        if (ZVCLIENT_send(&client, ZV_MSG_DB_CHANGE, ZV_ID_DATABASE, 0, "zvdata:443", payload, sizeof payload) != 0)
            break;
        max_queued = std::max(max_queued, client.tx_len);
    }
    ASSERT_LT(sent, 5000) << "the queue never filled";
    EXPECT_GT(max_queued, ZVCLIENT_TX_MAX - 400);

    const size_t frame_size = ZV_DB_CHANGE_SIZE + ZV_FRAME_OVERHEAD;
    // Reading pumps the loop, which lets the client write out its queue. The refused message must
    // leave no part behind, or the checks on the frames and the trailing byte fail.
    std::string got = hub.read_bytes(frame_size * (size_t)sent, 30);
    ASSERT_EQ(frame_size * (size_t)sent, got.size());
    for (int i = 0; i < sent; i++) {
        ZV_HDR h;
        const uint8_t *data;
        ASSERT_EQ(0, zvwire_frame_decode((const uint8_t *)got.data() + i * frame_size, frame_size, &h, &data)) << i;
        ASSERT_EQ(0, zvwire_db_change_decode(data, (size_t)h.len, &change));
        EXPECT_EQ(i, change.rowid);
    }
    pump_for(0.2);
    char extra;
    EXPECT_EQ(-1, recv(hub.conn, &extra, 1, MSG_DONTWAIT)) << "only whole frames";
    EXPECT_EQ(0, client.tx_len);
    EXPECT_EQ(0, seen.disconnects);
    // The program heard of each write the socket took, down to the empty queue.
    ASSERT_FALSE(seen.queued_when_written.empty());
    // The first call comes after a write has made room. Read backwards the lengths are sorted
    // upwards, so the queue did not grow between calls, as the test sends nothing while it drains.
    EXPECT_LT(seen.queued_when_written.front(), max_queued);
    EXPECT_TRUE(std::is_sorted(seen.queued_when_written.rbegin(), seen.queued_when_written.rend()));
    EXPECT_EQ(0, seen.queued_when_written.back());
}

TEST_F(ZvclientTest, ReconnectsEveryThreeSecondsAfterTheHubGoesAway)
{
    Hub hub;
    start(hub);
    Sub a = {&seen, "A"};
    ZVCLIENT_subscribe(&client, ZV_ID_ORX, ZV_MSG_ORX, record, &a);
    ASSERT_TRUE(hub.accept_client());
    ASSERT_EQ(39u, hub.read_bytes(39).size());
    uint16_t port = hub.port;

    hub.close_all();
    ASSERT_TRUE(ZVTEST_pump_until([&] { return seen.disconnects == 1; }));
    double gone = seen.disconnected_at;
    // The attempt 3 s later finds no hub; the hub is back after 5 s.
    ZVTEST_pump_until([&] { return TESTCLOCK_now_sec() > gone + 5; }, 6);
    // A new Hub picks a port of its own, but the client keeps trying the old one, so this listener
    // is closed and replaced by one on the saved port.
    Hub back;
    back.close_all();
    back.listen_fd = listen_on(port);
    ASSERT_GE(back.listen_fd, 0);
    ASSERT_TRUE(back.accept_client(15));
    ASSERT_TRUE(ZVTEST_pump_until([&] { return seen.connects == 2; }));
    // Attempts come at 3 s and 6 s. The lower bound allows 0.1 s of timer slack and the upper one
    // a slow machine.
    EXPECT_GE(seen.connected_at - gone, 5.9); // at the second attempt, 6 s after
    EXPECT_LE(seen.connected_at - gone, 20);
    // Mask 0x40 again: the subscription outlives the connection and is registered anew without a
    // call from the program.
    EXPECT_EQ(registration_bytes(0x40, std::string("zvdata") + std::string(14, '\0')), back.read_bytes(39));
    pump_for(0.2);
    char extra;
    EXPECT_EQ(-1, recv(back.conn, &extra, 1, MSG_DONTWAIT)) << "one registration only";
    EXPECT_EQ(1, seen.disconnects);
}

// What a raw POS reader's callback got.
struct RawSeen {
    std::string bytes;
    int calls = 0;
};

void on_raw(const unsigned char *b, int n, void *user)
{
    RawSeen *r = (RawSeen *)user;
    r->bytes.append((const char *)b, (size_t)n);
    r->calls++;
}

TEST_F(ZvclientTest, RawReaderGetsThePosBytesWithoutTheHubsBroadcastsAndRegistersForThem)
{
    Hub hub;
    RawSeen raw;
    ZVCLIENT_CONF conf = {};
    conf.name = "zvpan90";
    conf.reg_id = ZV_ID_RPORT;
    conf.reg_mask = ZV_POS_DATA;
    conf.port = hub.port;
    conf.raw = on_raw;
    conf.user = &raw;
    conf.on_start_fail = 3;
    ASSERT_EQ(&client, ZVCLIENT_open(&client, &conf));
    started = true;
    ASSERT_TRUE(hub.accept_client());
    std::string reg = hub.read_bytes(39);
    ASSERT_EQ(39u, reg.size());
    // Skips "{" and the four type bytes; the next eight are id and mask, low byte first, so 0x1000
    // is 00 10 00 00.
    EXPECT_EQ(std::string("\x08\0\0\0\0\x10\0\0", 8), reg.substr(5, 8)) << "id 8, mask 0x1000";
    // A day part between POS bytes, and a "{" at the end that might still
    // begin one: it comes out once nothing more arrives.
    hub.send_bytes("\x02"
                   "AB" +
                   frame(ZV_MSG_TOD, ZV_ID_TOD, 2, "") + "CD{");
    ASSERT_TRUE(ZVTEST_pump_until([&] { return raw.bytes.size() >= 6; }));
    // The literal is split because A and B are hex digits and would be read as part of the \x02
    // escape.
    EXPECT_EQ("\x02"
              "ABCD{",
              raw.bytes);
    EXPECT_EQ(0, seen.disconnects);
}

TEST_F(ZvclientTest, UnixSocketLinkAndCorkedOutputLeaveInOneWrite)
{
    std::string path = "/tmp/zvclient_test." + std::to_string(getpid());
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    // A socket file left at this path by an earlier run would make bind fail.
    unlink(path.c_str());
    ASSERT_EQ(0, bind(lfd, (struct sockaddr *)&a, sizeof a));
    ASSERT_EQ(0, listen(lfd, 5));
    ZVCLIENT_CONF conf = {};
    conf.unix_path = path.c_str();
    conf.on_start_fail = 3;
    ASSERT_EQ(&client, ZVCLIENT_open(&client, &conf));
    started = true;
    // accept4 blocks and the loop is not pumped, so this relies on ZVCLIENT_open having connected
    // before it returns.
    int conn = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0);
    ZVCLIENT_cork(&client, 1);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(0, ZVCLIENT_send(&client, ZV_MSG_TRIP, ZV_ID_TRIP, i + 1, "t", nullptr, 0));
    char buf[512];
    EXPECT_EQ(-1, recv(conn, buf, sizeof buf, MSG_DONTWAIT)) << "held while corked";
    ZVCLIENT_cork(&client, 0);
    // Three frames without data, 39 bytes each, in a single recv. The conf gives no name, id or
    // mask, and no registration comes ahead of them.
    EXPECT_EQ(3 * 39, recv(conn, buf, sizeof buf, 0)) << "in one segment";

    // A corked burst larger than the queue's cap (one POS read's records) is
    // written as the queue fills, never dropped while the socket takes it.
    const int burst = ZVCLIENT_TX_MAX / 39 + 2000;
    ZVCLIENT_cork(&client, 1);
    int refused = 0;
    for (int i = 0; i < burst; i++)
        refused += ZVCLIENT_send(&client, ZV_MSG_TRIP, ZV_ID_TRIP, i, "t", nullptr, 0) != 0;
    ZVCLIENT_cork(&client, 0);
    EXPECT_EQ(0, refused);
    size_t got = 0;
    EXPECT_TRUE(ZVTEST_pump_until([&] {
        ssize_t n;
        while ((n = recv(conn, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got += size_t(n);
        return got >= size_t(burst) * 39;
    }));
    EXPECT_EQ(size_t(burst) * 39, got);
    close(conn);
    close(lfd);
    unlink(path.c_str());
}

TEST_F(ZvclientTest, StartRulesWhenNoHubListens)
{
    // Opening a hub and closing it at once gives a port number on which nothing should listen.
    Hub gone;
    uint16_t port = gone.port;
    gone.close_all();
    ZVCLIENT_CONF conf = {};
    conf.port = port;
    conf.on_start_fail = 1; // the program ends with status 1
    // With status 1 the open returns null. There is then no client to destroy, and started is
    // still false, so TearDown would leave it alone.
    EXPECT_EQ(nullptr, ZVCLIENT_open(&client, &conf));

    conf.on_start_fail = ZVCLIENT_RUN_WITHOUT;
    // With ZVCLIENT_RUN_WITHOUT the open succeeds without a link: fd is -1, no retry is pending
    // and a send is refused with -1.
    ASSERT_EQ(&client, ZVCLIENT_open(&client, &conf));
    EXPECT_EQ(-1, client.fd);
    EXPECT_EQ(nullptr, client.connect_h) << "no retry";
    EXPECT_EQ(-1, ZVCLIENT_send(&client, ZV_MSG_TRIP, ZV_ID_TRIP, 1, nullptr, nullptr, 0));
    // Destroyed by hand because the same storage is opened again next; started is set after the
    // last open, which TearDown closes.
    ZVCLIENT_destructor(&client);

    conf.on_start_fail = ZVCLIENT_RETRY;
    ASSERT_EQ(&client, ZVCLIENT_open(&client, &conf));
    started = true;
    EXPECT_NE(nullptr, client.connect_h) << "tries again in 3 s";
}

} // namespace
