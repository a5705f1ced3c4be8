// The hub's client queues in process, over socket pairs: bytes come out whole
// and in order across blocks and partial writes, and clients that stop
// reading or never speak are let go after their time, by the hub's clock.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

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
