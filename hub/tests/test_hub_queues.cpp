// The hub's client queues in process, over socket pairs: bytes come out whole
// and in order across blocks and partial writes, each receiver gets its
// frames of a read in order, and clients that stop reading or never speak
// are let go after their time, by the hub's clock.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "cod_frame.h"
#include "hub/hub.h"
#include "runtime/errlog.h"
#include "runtime/zvwire.h"

namespace {

struct Pair {
    int hub_end = -1, peer_end = -1;
    Pair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        hub_end = fds[0];
        peer_end = fds[1];
        int small = 8192;
        setsockopt(peer_end, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ~Pair() { close(peer_end); }
    std::string read_some()
    {
        char buf[65536];
        ssize_t n = recv(peer_end, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

HubPeer local_peer()
{
    HubPeer p;
    p.trust = HUB_PEER_TRUSTED;
    p.address = "unix";
    p.key = "local uid 0";
    return p;
}

TEST(HubQueues, BytesComeOutWholeAndInOrderAcrossBlocksAndPartialWrites)
{
    Hub hub;
    HUB_init(&hub);
    Pair pair;
    HubClient *c = add_client(&hub, pair.hub_end, HUB_POS, local_peer());
    ASSERT_TRUE(c);
    // Pieces of every size up to two blocks, so they straddle block ends.
    std::string sent, received;
    unsigned seed = 1;
    for (int i = 0; i < 400; ++i) {
        std::string piece((seed = seed * 1103515245 + 12345) % (2 * OUTQ_BLOCK_SIZE + 7), '\0');
        for (auto &ch : piece)
            ch = static_cast<char>(seed = seed * 1103515245 + 12345, seed >> 16);
        ASSERT_EQ(HUB_send(&hub, c, piece.data(), piece.size()), piece.size());
        sent += piece;
        if (i % 3 == 0) { // the peer reads now and then; the socket takes part
            HUB_flush(&hub, c);
            received += pair.read_some();
        }
    }
    while (HUB_pending(c) || received.size() < sent.size()) {
        HUB_flush(&hub, c);
        std::string more = pair.read_some();
        if (more.empty() && !HUB_pending(c))
            break;
        received += more;
    }
    ASSERT_FALSE(c->dead);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    // An empty queue holds no block.
    EXPECT_TRUE(c->outq.blocks.empty());
    HUB_close_all(&hub);
}

// The hub queues a read's data frames for a class together; a change of
// class, a message the hub acts on, or a frame cut between two reads must
// not change what each receiver gets, nor when one passes its cap.
TEST(HubQueues, EachReceiverGetsItsFramesOfAReadInOrder)
{
    ERRLOG_open("t", 0, 0);
    Hub hub;
    HUB_init(&hub);
    hub.queue_cap = 64 * 1024;
    Pair from, cods, trips, both, full;
    HubClient *sender = add_client(&hub, from.hub_end, HUB_FRAMED, local_peer());
    ASSERT_TRUE(sender);
    std::string c[9];
    for (int i = 1; i < 9; ++i)
        c[i] = cod_frame(i);
    std::string trip = HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, 3, "loop");
    std::string wake = HUBTEST_frame(ZV_MSG_WAKEUP, 0, 1, nullptr);
    struct Receiver {
        Pair *pair;
        int32_t mask;
        std::string expect;
        HubClient *client = nullptr;
    } rx[] = {
        {&cods, ZV_ID_RPORT, c[1] + c[2] + c[4] + wake + c[5] + c[6] + c[7] + c[8]},
        {&trips, ZV_ID_TRIP, trip + wake},
        {&both, ZV_ID_RPORT | ZV_ID_TRIP, c[1] + c[2] + trip + c[4] + wake + c[5] + c[6] + c[7] + c[8]},
        {&full, ZV_ID_RPORT, ""},
    };
    for (Receiver &r : rx) {
        r.client = add_client(&hub, r.pair->hub_end, HUB_FRAMED, local_peer());
        ASSERT_TRUE(r.client);
        r.client->mask = r.mask;
    }
    // One frame more fits under its cap; the first two COD frames do not.
    std::string held(hub.queue_cap - c[1].size() - 1, 'x');
    ASSERT_EQ(HUB_send(&hub, rx[3].client, held.data(), held.size()), held.size());

    std::string stream = c[1] + c[2] + trip + c[4] + wake + c[5] + c[6] + c[7];
    size_t cut = stream.size() - c[7].size() - c[6].size() / 2; // inside frame 6
    for (std::string read : {stream.substr(0, cut), stream.substr(cut), c[8]}) {
        ASSERT_EQ(send(from.peer_end, read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
        ASSERT_EQ(read_client(&hub, sender), 0);
    }

    EXPECT_TRUE(rx[3].client->dead);
    for (Receiver &r : rx) {
        if (r.client->dead)
            continue;
        std::string got;
        while (got.size() < r.expect.size()) {
            HUB_flush_all(&hub);
            std::string more = r.pair->read_some();
            if (more.empty())
                break;
            got += more;
        }
        EXPECT_EQ(HUBTEST_escape(got.data(), got.size()), HUBTEST_escape(r.expect.data(), r.expect.size()))
            << "receiver of mask " << r.mask;
    }
    HUB_close_all(&hub);
}

TEST(HubQueues, ClientThatReadsNothingForThirtySecondsIsDropped)
{
    ERRLOG_open("t", 0, 0);
    Hub hub;
    HUB_init(&hub);
    hub.now_ms = 1000;
    Pair reader, stuck;
    HubClient *r = add_client(&hub, reader.hub_end, HUB_POS, local_peer());
    HubClient *s = add_client(&hub, stuck.hub_end, HUB_POS, local_peer());
    std::string chunk(4 * 1024 * 1024, 'x'); // more than the sockets hold
    for (HubClient *c : {r, s}) {
        HUB_send(&hub, c, chunk.data(), chunk.size());
        HUB_flush(&hub, c);
        ASSERT_GT(HUB_pending(c), 0u);
    }
    // The reader takes a little just before the time is up; the other nothing.
    hub.now_ms = 1000 + HUB_STALL_MS - 1;
    reader.read_some();
    HUB_flush(&hub, r);
    HUB_drop_idle_clients(&hub);
    EXPECT_FALSE(r->dead);
    EXPECT_FALSE(s->dead);
    hub.now_ms = 1000 + HUB_STALL_MS;
    HUB_drop_idle_clients(&hub);
    EXPECT_FALSE(r->dead);
    EXPECT_TRUE(s->dead);
    hub.now_ms = 1000 + 2 * HUB_STALL_MS;
    HUB_drop_idle_clients(&hub);
    EXPECT_TRUE(r->dead);
    HUB_close_all(&hub);
}

TEST(HubQueues, FramedClientsThatNeverSpeakAreClosed)
{
    Hub hub;
    HUB_init(&hub);
    hub.now_ms = 5000;
    HubPeer remote;
    remote.address = remote.key = "10.1.2.3";
    Pair quiet, registered, pos, own;
    HubClient *q = add_client(&hub, quiet.hub_end, HUB_FRAMED, remote);
    HubClient *r = add_client(&hub, registered.hub_end, HUB_FRAMED, remote);
    HubClient *p = add_client(&hub, pos.hub_end, HUB_POS, remote);
    HubClient *o = add_client(&hub, own.hub_end, HUB_FRAMED, local_peer());
    ZV_HDR h;
    zvwire_hdr_set(&h, ZV_MSG_REGISTER, 0, 0x8, 0, "hubrelay");
    uint8_t reg[ZV_FRAME_OVERHEAD];
    long n = zvwire_frame_encode(&h, nullptr, reg, sizeof reg);
    ASSERT_GT(n, 0);
    hub.current = r;
    route_zvmsg(&hub, reg, static_cast<size_t>(n));
    hub.current = nullptr;
    hub.now_ms = 5000 + HUB_SILENT_MS - 1;
    HUB_drop_idle_clients(&hub);
    EXPECT_FALSE(q->dead);
    hub.now_ms = 5000 + HUB_SILENT_MS;
    HUB_drop_idle_clients(&hub);
    EXPECT_TRUE(q->dead);
    EXPECT_FALSE(r->dead);
    EXPECT_FALSE(p->dead); // a POS feed may be quiet for hours
    EXPECT_FALSE(o->dead); // the hub's own user: the relay's local link writes only when the remote site does
    char b;
    EXPECT_EQ(recv(quiet.peer_end, &b, 1, MSG_DONTWAIT), 0);
    HUB_close_all(&hub);
}

} // namespace
