// The real zvserver in a private namespace: registration, routing by type and
// class, raw POS data, slow clients and bad frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "hub/daypart.h"
#include "cod_frame.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/testclock.h"

namespace {

class ZvServer : public ::testing::Test {
protected:
    HUBTEST_HUB hub;
    void SetUp() override
    {
        ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
        ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    }
};

TEST_F(ZvServer, RegistrationWithDayPartClassIsAnsweredAtOnce)
{
    DayPartTable defaults;
    DAYPART_defaults(&defaults);
    int before = current_daypart(&defaults);
    HUBTEST_PEER kopa;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&kopa, 10162));
    ASSERT_EQ(0, HUBTEST_register(&kopa, "kopa", 0, 0x2c));
    std::string f;
    ASSERT_EQ(0, HUBTEST_read_raw(&kopa, &f, 3000));
    int after = current_daypart(&defaults);
    ZV_HDR h = HUBTEST_header(f);
    EXPECT_EQ(h.type, ZV_MSG_TOD);
    EXPECT_EQ(h.id, ZV_ID_TOD);
    EXPECT_TRUE(h.flags == before || h.flags == after) << h.flags;
    char tag[21];
    EXPECT_STREQ(zvwire_tag_text(&h, tag), "server:925");
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "client \"kopa\" has registered to receive ZV_ID_TRIP|ZV_ID_RPORT|ZV_ID_TOD"));

    // A name with "%" and a control byte is logged as text; 20 characters keep 19.
    HUBTEST_PEER odd;
    ASSERT_EQ(0, HUBTEST_peer_unix(&odd));
    ASSERT_EQ(0, HUBTEST_register(&odd,
                                  "%s%n\x01"
                                  "abcdefghijklmno",
                                  0, 0));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "client \"%s%n\\001abcdefghijklmn\" has registered"));
    EXPECT_EQ(-1, HUBTEST_read_raw(&odd, &f, 300));
}

TEST_F(ZvServer, RoutesByTypeAndClassBits)
{
    struct Client {
        const char *name;
        int mask;
        bool local;
        HUBTEST_PEER peer;
    } clients[] = {
        {"kopa", 0x2c, false, {}}, {"data", 0x49, false, {}},     {"orx", 0x4, true, {}},
        {"quiet", 0, false, {}},   {"xlator", 0x1000, false, {}}, {"all", -1, false, {}},
    };
    HUBTEST_PEER pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    for (auto &c : clients) {
        ASSERT_EQ(0, c.local ? HUBTEST_peer_unix(&c.peer) : HUBTEST_peer_tcp(&c.peer, 10162));
        ASSERT_EQ(0, HUBTEST_register(&c.peer, c.name, 0, c.mask));
    }
    // The day-part answers of the registrations.
    std::string f;
    for (auto &c : clients) {
        if (c.mask & 0x20) {
            ASSERT_EQ(0, HUBTEST_read_raw(&c.peer, &f, 3000)) << c.name;
            ASSERT_EQ(HUBTEST_header(f).type, ZV_MSG_TOD) << c.name;
        }
    }
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "all"));

    uint8_t payload[ZV_DB_CHANGE_SIZE] = {1, 2, 3};
    const std::set<std::string> everyone = {"kopa", "data", "orx", "quiet", "xlator", "all"};
    struct Case {
        const char *what;
        const char *sender;
        std::string msg;
        std::set<std::string> framed; // framed clients that get the frame
        bool pos_gets_frame;
    } cases[] = {
        {"COD", "xlator", cod_frame(7), {"kopa", "data", "all"}, false},
        {"TRIP", "orx", HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, 3, "loop"), {"kopa", "orx", "all"}, false},
        {"VEHICLE",
         "orx",
         HUBTEST_frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "orx", payload, ZV_ORX_SIZE),
         {"data", "all"},
         false},
        {"DB change",
         "data",
         HUBTEST_frame(ZV_MSG_DB_CHANGE, ZV_ID_DATABASE, 0, "d", payload, sizeof payload),
         {"all"},
         false},
        {"type 7", "quiet", HUBTEST_frame(7, ZV_ID_TEST, 0, "t"), {"all"}, false},
        {"UNREGISTER", "kopa", HUBTEST_frame(ZV_MSG_UNREGISTER, -1, 0, nullptr), {}, false},
        {"SLEEP", "quiet", HUBTEST_frame(ZV_MSG_SLEEP, 0, 0, nullptr), everyone, true},
        {"WAKEUP", "quiet", HUBTEST_frame(ZV_MSG_WAKEUP, 0, 0, nullptr), everyone, true},
        {"TOD", "quiet", HUBTEST_frame(ZV_MSG_TOD, ZV_ID_TOD, 9, nullptr), everyone, true},
    };
    int marker = 1000;
    for (auto &c : cases) {
        Client *sender = nullptr;
        for (auto &cl : clients)
            if (std::string(cl.name) == c.sender)
                sender = &cl;
        // The message, then a WAKEUP marker from the same connection: whatever
        // a client gets before the marker is what the message gave it.
        std::string mark = HUBTEST_frame(ZV_MSG_WAKEUP, 0, ++marker, nullptr);
        ASSERT_EQ(0, HUBTEST_send(&sender->peer, c.msg));
        ASSERT_EQ(0, HUBTEST_send(&sender->peer, mark));
        for (auto &cl : clients) {
            std::vector<std::string> got;
            for (;;) {
                ASSERT_EQ(0, HUBTEST_read_raw(&cl.peer, &f, 3000)) << c.what << ": no marker at " << cl.name;
                if (f == mark)
                    break;
                got.push_back(f);
            }
            if (c.framed.count(cl.name)) {
                ASSERT_EQ(got.size(), 1u) << c.what << " at " << cl.name;
                EXPECT_EQ(got[0], c.msg) << c.what << " at " << cl.name;
            } else {
                EXPECT_TRUE(got.empty()) << c.what << " reached " << cl.name;
            }
        }
        std::string expect_pos = (c.pos_gets_frame ? c.msg : "") + mark;
        EXPECT_EQ(HUBTEST_read_bytes(&pos, expect_pos.size(), 5000), expect_pos) << c.what << " at the POS connection";
    }

    // POS replies: the data bytes alone, to the POS connections only.
    const char reply[] = "\x06OK\r";
    std::string msg = HUBTEST_frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "xlator", reply, 4);
    std::string mark = HUBTEST_frame(ZV_MSG_WAKEUP, 0, 1, nullptr);
    ASSERT_EQ(0, HUBTEST_send(&clients[4].peer, msg));
    ASSERT_EQ(0, HUBTEST_send(&clients[4].peer, mark));
    EXPECT_EQ(HUBTEST_read_bytes(&pos, 4 + mark.size(), 5000), std::string(reply, 4) + mark);
    for (auto &cl : clients) {
        ASSERT_EQ(0, HUBTEST_read_raw(&cl.peer, &f, 3000)) << cl.name;
        EXPECT_EQ(f, mark) << cl.name;
    }
}

TEST_F(ZvServer, RawPosBytesReachRawSubscribersUnframedAndInOrder)
{
    HUBTEST_PEER xlator, xlator2, kopa, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&xlator, 10162));
    ASSERT_EQ(0, HUBTEST_peer_unix(&xlator2));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&kopa, 10162));
    ASSERT_EQ(0, HUBTEST_register(&xlator, "xlator", 8, 0x1000));
    ASSERT_EQ(0, HUBTEST_register(&xlator2, "zvfocus", 8, 0x1000));
    ASSERT_EQ(0, HUBTEST_register(&kopa, "kopa", 0, 0x8));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "kopa"));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));

    std::string sent;
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) {
        std::string chunk(1 + (i * 37) % 900, '\0');
        for (auto &ch : chunk)
            ch = static_cast<char>(seed = seed * 1103515245 + 12345, seed >> 16);
        if (i % 50 == 0)
            chunk += "{garbage}~"; // looks like hub framing: passed on as it is
        ASSERT_EQ(0, HUBTEST_send(&pos, chunk));
        sent += chunk;
    }
    EXPECT_TRUE(HUBTEST_read_bytes(&xlator, sent.size(), 10000) == sent);
    EXPECT_TRUE(HUBTEST_read_bytes(&xlator2, sent.size(), 10000) == sent);
    std::string f;
    EXPECT_EQ(-1, HUBTEST_read_raw(&kopa, &f, 300));
    EXPECT_EQ(HUBTEST_read_bytes(&kopa, 1, 100), "");
}

// Order lines for the given order numbers, as one block of bytes.
std::string cod_frames(int first, int count)
{
    std::string out;
    for (int i = first; i < first + count; ++i)
        out += cod_frame(i);
    return out;
}

// Reads order lines until `count` have arrived or none comes for 10 s; the
// number that arrived in order from `first`.
int read_in_order(HUBTEST_PEER *p, int first, int count)
{
    int got = 0;
    std::string f;
    while (got < count && HUBTEST_read_raw(p, &f, 10000) == 0) {
        p->raw.clear(); // only its frames are looked at
        ZV_COD c;
        if (zvwire_cod_decode(reinterpret_cast<const uint8_t *>(f.data()) + ZV_FRAME_DATA_OFFSET,
                              f.size() - ZV_FRAME_OVERHEAD, &c) != 0 ||
            c.order_no != first + got)
            break;
        ++got;
    }
    return got;
}

TEST_F(ZvServer, ConsumerThatStallsForSecondsLosesNothing)
{
    HUBTEST_PEER stalled, sender;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&stalled, 10162));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&sender, 10162));
    int small = 4096;
    setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(0, HUBTEST_register(&stalled, "zvdata", 0, 0x49));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvdata"));

    // A rush of 20,000 order lines (about 3 MB) while the consumer is stuck
    // for two seconds (a busy database lock, a slow fsync).
    const int kLines = 20000;
    ASSERT_EQ(0, HUBTEST_send(&sender, cod_frames(0, kLines)));
    usleep(2000 * 1000); // the consumer's stall
    EXPECT_EQ(read_in_order(&stalled, 0, kLines), kLines);
    EXPECT_EQ(HUBTEST_hub_log(&hub).find("dropped"), std::string::npos);
}

TEST_F(ZvServer, ClientThatNeverReadsIsDroppedWithoutStallingOthers)
{
    HUBTEST_PEER slow, fast, sender;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&slow, 10162));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&fast, 10162));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&sender, 10162));
    int small = 4096;
    setsockopt(slow.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(0, HUBTEST_register(&slow, "slow", 0, 0x8));
    ASSERT_EQ(0, HUBTEST_register(&fast, "fast", 0, 0x8));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "fast"));

    // About 11 MB, past the slow client's cap, sent in batches that the fast
    // client must receive before the next goes out: the hub must keep
    // serving it while the slow client's queue fills.
    const int kFrames = 75000, kBatch = 2500;
    int expected = 0;
    for (int sent = 0; sent < kFrames && expected == sent; sent += kBatch) {
        ASSERT_EQ(0, HUBTEST_send(&sender, cod_frames(sent, kBatch)));
        expected += read_in_order(&fast, sent, kBatch);
    }
    EXPECT_EQ(expected, kFrames);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "client slow dropped: output queue full"));
    // The dropped client sees its connection end after what was queued for it.
    EXPECT_TRUE(TESTCLOCK_wait_until([&] { return HUBTEST_pump(&slow, 50) < 0; }, 10000));
}

TEST_F(ZvServer, SigpipeLineNamesNoEmptyClient)
{
    ASSERT_EQ(kill(hub.proc.pid, SIGPIPE), 0);
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "received sigpipe"));
    EXPECT_EQ(HUBTEST_hub_log(&hub).find("received sigpipe from client \n"), std::string::npos);
}

TEST_F(ZvServer, BadFramesAreLoggedAndSkipped)
{
    HUBTEST_PEER bad, rx;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&bad, 10162));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&rx, 10162));
    ASSERT_EQ(0, HUBTEST_register(&rx, "rx", 0, 0x8));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "rx"));

    std::string good = cod_frame(42);
    std::string stream = "hello}~";
    stream += HUBTEST_frame(ZV_MSG_COD, ZV_ID_RPORT, 0, "big", std::string(600, 'x').data(), 600); // oversize
    std::string wrong_len = cod_frame(1);
    zvwire_put_i32(reinterpret_cast<uint8_t *>(wrong_len.data()) + ZV_FRAME_LEN_OFFSET, 2); // says 2, carries 108
    stream += wrong_len;
    std::string negative = cod_frame(2);
    zvwire_put_i32(reinterpret_cast<uint8_t *>(negative.data()) + ZV_FRAME_LEN_OFFSET, -5);
    stream += negative;
    stream += good;
    // A frame whose data holds "}~" and ends in "}" is still one frame.
    std::string tricky = HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_RPORT, 0, "t", "a}~b}", 5);
    stream += tricky;
    // Sent in small pieces, so frames arrive split across reads.
    for (size_t i = 0; i < stream.size(); i += 7)
        ASSERT_EQ(0, HUBTEST_send(&bad, stream.substr(i, 7)));
    std::string f;
    ASSERT_EQ(0, HUBTEST_read_raw(&rx, &f, 3000));
    EXPECT_EQ(f, good);
    ASSERT_EQ(0, HUBTEST_read_raw(&rx, &f, 3000));
    EXPECT_EQ(f, tricky);
    EXPECT_EQ(-1, HUBTEST_read_raw(&rx, &f, 300));
    // The hub keeps serving the same connection.
    ASSERT_EQ(0, HUBTEST_send(&bad, good));
    ASSERT_EQ(0, HUBTEST_read_raw(&rx, &f, 3000));
    EXPECT_EQ(f, good);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "bad frame data from client ???? skipped"));
}

} // namespace
