// The real zvserver in a private namespace: registration, routing by type and
// class, raw POS data, slow clients and bad frames.
#include <gtest/gtest.h>

#include <set>

#include "hub/daypart.h"
#include "cod_frame.h"
#include "support/hubsys.h"

using namespace hubsys;

namespace {

TEST(ZvServer, RegistrationWithDayPartClassIsAnsweredAtOnce)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    DayPartTable defaults;
    DAYPART_defaults(&defaults);
    int before = current_daypart(&defaults);
    Peer kopa = Peer::tcp(10162);
    ASSERT_TRUE(kopa.reg("kopa", 0, 0x2c));
    auto f = kopa.next_frame();
    int after = current_daypart(&defaults);
    ZV_HDR h = header_of(f);
    EXPECT_EQ(h.type, ZV_MSG_TOD);
    EXPECT_EQ(h.id, ZV_ID_TOD);
    EXPECT_TRUE(h.flags == before || h.flags == after) << h.flags;
    char tag[21];
    EXPECT_STREQ(zvwire_tag_text(&h, tag), "server:925");
    EXPECT_TRUE(hub.logged("client \"kopa\" has registered to receive ZV_ID_TRIP|ZV_ID_RPORT|ZV_ID_TOD"));

    // A name with "%" and a control byte is logged as text; 20 characters keep 19.
    Peer odd = Peer::local();
    ASSERT_TRUE(odd.reg("%s%n\x01"
                        "abcdefghijklmno",
                        0, 0));
    EXPECT_TRUE(hub.logged("client \"%s%n\\001abcdefghijklmn\" has registered"));
    EXPECT_TRUE(odd.next_frame(300).empty());
}

TEST(ZvServer, RoutesByTypeAndClassBits)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    struct Client {
        const char *name;
        int mask;
        Peer peer;
    } clients[] = {
        {"kopa", 0x2c, Peer::tcp(10162)}, {"data", 0x49, Peer::tcp(10162)},     {"orx", 0x4, Peer::local()},
        {"quiet", 0, Peer::tcp(10162)},   {"xlator", 0x1000, Peer::tcp(10162)}, {"all", -1, Peer::tcp(10162)},
    };
    Peer pos = Peer::tcp(9162);
    for (auto &c : clients)
        ASSERT_TRUE(c.peer.reg(c.name, 0, c.mask));
    // The day-part answers of the registrations.
    for (auto &c : clients) {
        if (c.mask & 0x20) {
            ASSERT_EQ(header_of(c.peer.next_frame()).type, ZV_MSG_TOD) << c.name;
        }
    }
    ASSERT_TRUE(hub.logged("client \"all\" has registered"));

    uint8_t payload[ZV_DB_CHANGE_SIZE] = {1, 2, 3};
    const std::set<std::string> everyone = {"kopa", "data", "orx", "quiet", "xlator", "all"};
    struct Case {
        const char *what;
        const char *sender;
        std::vector<uint8_t> msg;
        std::set<std::string> framed; // framed clients that get the frame
        bool pos_gets_frame;
    } cases[] = {
        {"COD", "xlator", cod_frame(7), {"kopa", "data", "all"}, false},
        {"TRIP", "orx", frame(ZV_MSG_TRIP, ZV_ID_TRIP, 3, "loop", nullptr, 0), {"kopa", "orx", "all"}, false},
        {"VEHICLE", "orx", frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "orx", payload, ZV_ORX_SIZE), {"data", "all"}, false},
        {"DB change", "data", frame(ZV_MSG_DB_CHANGE, ZV_ID_DATABASE, 0, "d", payload, sizeof payload), {"all"}, false},
        {"type 7", "quiet", frame(7, ZV_ID_TEST, 0, "t", nullptr, 0), {"all"}, false},
        {"UNREGISTER", "kopa", frame(ZV_MSG_UNREGISTER, -1, 0, nullptr, nullptr, 0), {}, false},
        {"SLEEP", "quiet", frame(ZV_MSG_SLEEP, 0, 0, nullptr, nullptr, 0), everyone, true},
        {"WAKEUP", "quiet", frame(ZV_MSG_WAKEUP, 0, 0, nullptr, nullptr, 0), everyone, true},
        {"TOD", "quiet", frame(ZV_MSG_TOD, ZV_ID_TOD, 9, nullptr, nullptr, 0), everyone, true},
    };
    int marker = 1000;
    for (auto &c : cases) {
        Client *sender = nullptr;
        for (auto &cl : clients)
            if (std::string(cl.name) == c.sender)
                sender = &cl;
        // The message, then a WAKEUP marker from the same connection: whatever
        // a client gets before the marker is what the message gave it.
        auto mark = frame(ZV_MSG_WAKEUP, 0, ++marker, nullptr, nullptr, 0);
        ASSERT_TRUE(sender->peer.send_frame(c.msg));
        ASSERT_TRUE(sender->peer.send_frame(mark));
        for (auto &cl : clients) {
            std::vector<std::vector<uint8_t>> got;
            for (;;) {
                auto f = cl.peer.next_frame();
                ASSERT_FALSE(f.empty()) << c.what << ": no marker at " << cl.name;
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
        std::string expect_pos(c.pos_gets_frame ? c.msg.begin() : c.msg.end(), c.msg.end());
        expect_pos.append(mark.begin(), mark.end());
        EXPECT_EQ(pos.raw(expect_pos.size()), expect_pos) << c.what << " at the POS connection";
    }

    // POS replies: the data bytes alone, to the POS connections only.
    const char reply[] = "\x06OK\r";
    auto msg = frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "xlator", reply, 4);
    auto mark = frame(ZV_MSG_WAKEUP, 0, 1, nullptr, nullptr, 0);
    ASSERT_TRUE(clients[4].peer.send_frame(msg));
    ASSERT_TRUE(clients[4].peer.send_frame(mark));
    EXPECT_EQ(pos.raw(4 + mark.size()), std::string(reply, 4) + std::string(mark.begin(), mark.end()));
    for (auto &cl : clients)
        EXPECT_EQ(cl.peer.next_frame(), mark) << cl.name;
}

TEST(ZvServer, RawPosBytesReachRawSubscribersUnframedAndInOrder)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    Peer xlator = Peer::tcp(10162), xlator2 = Peer::local(), kopa = Peer::tcp(10162);
    ASSERT_TRUE(xlator.reg("xlator", 8, 0x1000));
    ASSERT_TRUE(xlator2.reg("zvfocus", 8, 0x1000));
    ASSERT_TRUE(kopa.reg("kopa", 0, 0x8));
    ASSERT_TRUE(hub.logged("client \"kopa\" has registered"));
    Peer pos = Peer::tcp(9162);
    ASSERT_TRUE(hub.logged("pos client accepted"));

    std::string sent;
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) {
        std::string chunk(1 + (i * 37) % 900, '\0');
        for (auto &ch : chunk)
            ch = static_cast<char>(seed = seed * 1103515245 + 12345, seed >> 16);
        if (i % 50 == 0)
            chunk += "{garbage}~"; // looks like hub framing: passed on as it is
        ASSERT_TRUE(pos.send_bytes(chunk.data(), chunk.size()));
        sent += chunk;
    }
    EXPECT_TRUE(xlator.raw(sent.size(), 10000) == sent);
    EXPECT_TRUE(xlator2.raw(sent.size(), 10000) == sent);
    EXPECT_TRUE(kopa.next_frame(300).empty());
    EXPECT_EQ(kopa.raw(1, 100), "");
}

// Order lines for the given order numbers, as one block of bytes.
std::vector<uint8_t> cod_frames(int first, int count)
{
    std::vector<uint8_t> out;
    for (int i = first; i < first + count; ++i) {
        auto f = cod_frame(i);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Reads order lines until `count` have arrived or none comes for 10 s; the
// number that arrived in order from `first`.
int read_in_order(Peer &p, int first, int count)
{
    int got = 0;
    while (got < count) {
        auto f = p.next_frame(10000);
        if (f.empty())
            break;
        ZV_COD c;
        if (zvwire_cod_decode(f.data() + ZV_FRAME_DATA_OFFSET, f.size() - ZV_FRAME_OVERHEAD, &c) != 0 ||
            c.order_no != first + got)
            break;
        ++got;
    }
    return got;
}

TEST(ZvServer, ConsumerThatStallsForSecondsLosesNothing)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    Peer stalled = Peer::tcp(10162), sender = Peer::tcp(10162);
    int small = 4096;
    setsockopt(stalled.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stalled.reg("zvdata", 0, 0x49));
    ASSERT_TRUE(hub.logged("client \"zvdata\" has registered"));

    // A rush of 20,000 order lines (about 3 MB) while the consumer is stuck
    // for two seconds (a busy database lock, a slow fsync).
    const int kLines = 20000;
    auto rush = cod_frames(0, kLines);
    ASSERT_TRUE(sender.send_bytes(rush.data(), rush.size()));
    usleep(2000 * 1000);
    EXPECT_EQ(read_in_order(stalled, 0, kLines), kLines);
    EXPECT_EQ(hub.text().find("dropped"), std::string::npos);
}

TEST(ZvServer, ClientThatNeverReadsIsDroppedWithoutStallingOthers)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    Peer slow = Peer::tcp(10162), fast = Peer::tcp(10162), sender = Peer::tcp(10162);
    int small = 4096;
    setsockopt(slow.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(slow.reg("slow", 0, 0x8));
    ASSERT_TRUE(fast.reg("fast", 0, 0x8));
    ASSERT_TRUE(hub.logged("client \"fast\" has registered"));

    // About 11 MB, past the slow client's cap, sent in batches that the fast
    // client must receive before the next goes out: the hub must keep
    // serving it while the slow client's queue fills.
    const int kFrames = 75000, kBatch = 2500;
    int expected = 0;
    for (int sent = 0; sent < kFrames && expected == sent; sent += kBatch) {
        auto batch = cod_frames(sent, kBatch);
        ASSERT_TRUE(sender.send_bytes(batch.data(), batch.size()));
        expected += read_in_order(fast, sent, kBatch);
    }
    EXPECT_EQ(expected, kFrames);
    EXPECT_TRUE(hub.logged("client slow dropped: output queue full"));
    // The dropped client sees its connection end after what was queued for it.
    bool ended = eventually(
        [&] {
            slow.pump(50);
            return slow.closed;
        },
        10000);
    EXPECT_TRUE(ended);
}

TEST(ZvServer, SigpipeLineNamesNoEmptyClient)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    ASSERT_EQ(kill(hub.pid, SIGPIPE), 0);
    ASSERT_TRUE(hub.logged("received sigpipe"));
    EXPECT_EQ(hub.text().find("received sigpipe from client \n"), std::string::npos);
}

TEST(ZvServer, BadFramesAreLoggedAndSkipped)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    Peer bad = Peer::tcp(10162), rx = Peer::tcp(10162);
    ASSERT_TRUE(rx.reg("rx", 0, 0x8));
    ASSERT_TRUE(hub.logged("client \"rx\" has registered"));

    auto good = cod_frame(42);
    std::vector<uint8_t> stream;
    auto add = [&](const std::vector<uint8_t> &b) { stream.insert(stream.end(), b.begin(), b.end()); };
    add({'h', 'e', 'l', 'l', 'o', '}', '~'});
    auto oversize = frame(ZV_MSG_COD, ZV_ID_RPORT, 0, "big", std::vector<uint8_t>(600, 'x').data(), 600);
    add(oversize);
    auto wrong_len = cod_frame(1);
    zvwire_put_i32(wrong_len.data() + ZV_FRAME_LEN_OFFSET, 2); // says 2 data bytes, carries 108
    add(wrong_len);
    auto negative = cod_frame(2);
    zvwire_put_i32(negative.data() + ZV_FRAME_LEN_OFFSET, -5);
    add(negative);
    add(good);
    // A frame whose data holds "}~" and ends in "}" is still one frame.
    std::vector<uint8_t> tricky_data = {'a', '}', '~', 'b', '}'};
    auto tricky = frame(ZV_MSG_TRIP, ZV_ID_RPORT, 0, "t", tricky_data.data(), tricky_data.size());
    add(tricky);
    // Sent in small pieces, so frames arrive split across reads.
    for (size_t i = 0; i < stream.size(); i += 7)
        ASSERT_TRUE(bad.send_bytes(stream.data() + i, std::min<size_t>(7, stream.size() - i)));
    EXPECT_EQ(rx.next_frame(), good);
    EXPECT_EQ(rx.next_frame(), tricky);
    EXPECT_TRUE(rx.next_frame(300).empty());
    // The hub keeps serving the same connection.
    ASSERT_TRUE(bad.send_frame(good));
    EXPECT_EQ(rx.next_frame(), good);
    EXPECT_TRUE(hub.logged("bad frame data from client ???? skipped"));
}

} // namespace
