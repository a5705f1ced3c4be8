// The real zvserver in a private namespace, facing peers on other hosts
// (addresses added to the namespace's loopback) and floods of connections.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

#include "cod_frame.h"
#include "support/hubsys.h"

using namespace hubsys;

namespace {

bool contains(const std::string &hay, const std::vector<uint8_t> &needle)
{
    return hay.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

// Everything a peer receives up to and including the marker frame.
std::string until_marker(Peer &p, const std::vector<uint8_t> &marker)
{
    std::string got;
    int64_t end = now_ms() + 5000;
    while (!contains(got, marker) && now_ms() < end)
        got += p.raw(1, 200);
    return got;
}

// A connection from src to the hub's port that is left to the kernel: the
// connect does not wait for the hub to accept it.
int connect_nowait(const char *src, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, src, &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return fd;
}

// The peer has closed the connection (end of stream or reset).
bool closed_by_hub(int fd)
{
    char b;
    ssize_t n = recv(fd, &b, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

double cpu_seconds(pid_t pid)
{
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

size_t count_lines(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ZvServerPeers, RemotePeersGetOnlyWhatTheRelayAndThePosFeedsNeed)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    ASSERT_EQ(system("ip addr add 10.77.0.1/32 dev lo"), 0);
    const char *remote = "10.77.0.1";

    // This machine: a translator, the order display, a POS on the POS port.
    Peer xlator = Peer::tcp(10162), kopa = Peer::local(), pos = Peer::tcp(9162);
    ASSERT_TRUE(xlator.reg("xlator", 8, 0x1000));
    ASSERT_TRUE(kopa.reg("kopa", 0, 0x2c));
    ASSERT_EQ(header_of(kopa.next_frame()).type, ZV_MSG_TOD);
    // Another host: a remote-hub relay, a POS bridge, and an intruder.
    Peer relay = Peer::tcp(10162, remote), bridge = Peer::tcp(9162, remote), intruder = Peer::tcp(10162, remote);
    ASSERT_TRUE(relay.reg("hubrelay", 0, 0x48));
    ASSERT_TRUE(hub.logged("client \"hubrelay\" has registered to receive ZV_ID_RPORT|ZV_ID_ORX"));

    // The relay and the bridge work: raw POS bytes from the bridge reach the
    // translator, its reply reaches the bridge, its order lines the relay.
    const std::string pos_bytes = "ORDER 17 2 FRIES\r\n";
    ASSERT_TRUE(bridge.send_bytes(pos_bytes.data(), pos_bytes.size()));
    EXPECT_EQ(xlator.raw(pos_bytes.size()), pos_bytes);
    ASSERT_TRUE(xlator.send_frame(frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "xlator", "\x06", 1)));
    EXPECT_EQ(bridge.raw(1), "\x06");
    EXPECT_EQ(pos.raw(1), "\x06");
    auto order = cod_frame(17);
    ASSERT_TRUE(xlator.send_frame(order));
    EXPECT_EQ(relay.next_frame(), order);
    EXPECT_EQ(kopa.next_frame(), order);

    // The intruder tries every way in; its last registration shows that the
    // hub has read everything before it.
    const std::vector<uint8_t> tries[] = {
        frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "intruder", "OPEN DRAWER", 11),
        frame(ZV_MSG_TOD, ZV_ID_TOD, 9, "intruder", nullptr, 0),
        frame(ZV_MSG_SLEEP, 0, 0, "intruder", nullptr, 0),
        frame(ZV_MSG_WAKEUP, 0, 0, "intruder", nullptr, 0),
        cod_frame(666, "intruder"),
        frame(ZV_MSG_TRIP, ZV_ID_TRIP, 1, "intruder", nullptr, 0),
        frame(ZV_MSG_RELOAD, ZV_ID_RPORT, 0, "intruder", nullptr, 0),
    };
    ASSERT_TRUE(intruder.reg("POS", 0, 0));
    for (const auto &t : tries)
        ASSERT_TRUE(intruder.send_frame(t));
    ASSERT_TRUE(intruder.reg("spy", 0, 0x1000 | 0x8));
    ASSERT_TRUE(hub.logged("client \"spy\" has registered to receive ZV_ID_RPORT"));
    EXPECT_TRUE(hub.logged("registration as \"POS\" from client ???? at 10.77.0.1 refused"));
    EXPECT_TRUE(hub.logged("message of type 10 from client ???? at 10.77.0.1 refused"));
    EXPECT_TRUE(hub.logged("registration for ZV_POS_DATA from client ???? at 10.77.0.1 refused"));
    std::string log = hub.text();
    EXPECT_EQ(log.find("ZV_ID_RPORT|ZV_POS_DATA"), std::string::npos);
    EXPECT_EQ(log.find("reloading system"), std::string::npos);

    // Nothing of it reached anyone; the spy gets no raw POS data, and a POS
    // reply goes to the POS connections only.
    Peer *everyone[] = {&xlator, &kopa, &pos, &relay, &bridge, &intruder};
    for (Peer *p : everyone)
        p->forget_raw();
    auto marker = frame(ZV_MSG_WAKEUP, 0, 4242, "marker", nullptr, 0);
    ASSERT_TRUE(bridge.send_bytes(pos_bytes.data(), pos_bytes.size()));
    EXPECT_EQ(xlator.raw(pos_bytes.size()), pos_bytes);
    ASSERT_TRUE(xlator.send_frame(frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "xlator", "\x15", 1)));
    EXPECT_EQ(pos.raw(1), "\x15");
    EXPECT_EQ(bridge.raw(1), "\x15");
    ASSERT_TRUE(kopa.send_frame(marker));
    for (Peer *p : everyone) {
        std::string got = until_marker(*p, marker);
        EXPECT_TRUE(contains(got, marker));
        for (const auto &t : tries)
            EXPECT_FALSE(contains(got, t)) << "type " << header_of(t).type << " reached a client";
        EXPECT_EQ(got.find("OPEN DRAWER"), std::string::npos);
        EXPECT_EQ(got.find(pos_bytes), std::string::npos) << "raw POS data reached a framed client";
        EXPECT_EQ(got.find('\x15'), std::string::npos) << "a POS reply reached a framed client";
    }
}

TEST(ZvServerPeers, DescriptorExhaustionLeavesTheHubIdleAndServingAfterwards)
{
    HubProcess hub("", {}, [] {
        struct rlimit r = {256, 256};
        setrlimit(RLIMIT_NOFILE, &r);
    });
    ASSERT_TRUE(hub.ready());
    // 400 idle connections from ten addresses, under the limit per peer.
    std::vector<int> flood;
    for (int a = 1; a <= 10; ++a) {
        std::string addr = "10.77.1." + std::to_string(a);
        ASSERT_EQ(system(("ip addr add " + addr + "/32 dev lo").c_str()), 0);
        for (int i = 0; i < 40; ++i)
            flood.push_back(connect_nowait(addr.c_str(), 10162));
    }
    ASSERT_TRUE(hub.logged("error while accepting client"));
    double before = cpu_seconds(hub.pid);
    usleep(2000 * 1000); // the span over which the hub's CPU time is measured
    double busy = (cpu_seconds(hub.pid) - before) / 2.0;
    EXPECT_LT(busy, 0.15) << "share of a core used while out of descriptors";

    for (int fd : flood)
        close(fd);
    // Serving again: a client connects, registers and receives what is routed.
    bool served = eventually(
        [&] {
            Peer rx = Peer::tcp(10162), tx = Peer::local();
            if (rx.fd < 0 || tx.fd < 0 || !rx.reg("rx", 0, 0x8))
                return false;
            auto order = cod_frame(1);
            for (int i = 0; i < 20; ++i) {
                if (!tx.send_frame(order))
                    return false;
                auto f = rx.next_frame(250);
                if (f == order)
                    return true;
            }
            return false;
        },
        15000);
    EXPECT_TRUE(served);
    std::string log = hub.text();
    EXPECT_LE(count_lines(log, "error while accepting client"), 5u);
    EXPECT_LT(log.size(), 200u * 1024) << "the log grew by " << log.size() << " bytes";
}

TEST(ZvServerPeers, ConnectionsPerPeerAreCappedAndSilentOnesClosed)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    ASSERT_EQ(system("ip addr add 10.77.2.1/32 dev lo"), 0);
    Peer relay = Peer::tcp(10162, "10.77.2.1");
    ASSERT_TRUE(relay.reg("hubrelay", 0, 0x8));
    Peer pos = Peer::tcp(9162, "10.77.2.1"); // a POS feed may stay silent
    ASSERT_TRUE(hub.logged("pos client accepted"));
    int64_t opened = now_ms();
    std::vector<int> silent;
    for (int i = 0; i < 70; ++i)
        silent.push_back(connect_nowait("10.77.2.1", 10162));

    // 64 per peer: the last 8 are closed at once, with one log line.
    EXPECT_TRUE(eventually([&] { return std::count_if(silent.begin(), silent.end(), closed_by_hub) == 8; }));
    EXPECT_TRUE(hub.logged("connection from 10.77.2.1 refused: 64 connections from it are open"));
    EXPECT_EQ(count_lines(hub.text(), "connection from 10.77.2.1 refused"), 1u);

    // Those that never say anything are closed after 10 s, with one line.
    ASSERT_TRUE(hub.logged("closed 62 connections that neither registered nor sent a message within 10 s", 20000));
    EXPECT_GE(now_ms() - opened, 9500);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), closed_by_hub));
    for (int fd : silent)
        close(fd);
    // The relay and the POS feed stay.
    auto order = cod_frame(5);
    Peer tx = Peer::local();
    ASSERT_TRUE(tx.send_frame(order));
    EXPECT_EQ(relay.next_frame(), order);
    ASSERT_TRUE(pos.send_bytes("x", 1));
    pos.pump(300);
    EXPECT_FALSE(pos.closed);
}

} // namespace
