// The real zvserver in a private namespace, facing peers on other hosts
// (addresses added to the namespace's loopback) and floods of connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cod_frame.h"
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "support/threadstat.h"

namespace {

bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

// Everything a peer receives up to and including the marker frame.
std::string until_marker(HUBTEST_PEER *p, const std::string &marker)
{
    std::string got;
    TESTCLOCK_wait_until(
        [&] {
            HUBTEST_pump(p, 50);
            got += p->raw;
            p->raw.clear();
            return contains(got, marker);
        },
        5000, 0);
    return got;
}

// The next frame within 3 s; empty when none comes.
std::string next_frame(HUBTEST_PEER *p)
{
    std::string f;
    return HUBTEST_read_raw(p, &f, 3000) == 0 ? f : "";
}

void add_address(const std::string &addr)
{
    std::string out;
    ASSERT_EQ(CHILD_run({"/sbin/ip", "addr", "add", addr + "/32", "dev", "lo"}, &out, 30000, {.merge_stderr = true}), 0)
        << out;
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

TEST(ZvServerPeers, RemotePeersGetOnlyWhatTheRelayAndThePosFeedsNeed)
{
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_NO_FATAL_FAILURE(add_address("10.77.0.1"));
    const char *remote = "10.77.0.1";

    // This machine: a translator, the order display, a POS on the POS port.
    HUBTEST_PEER xlator, kopa, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&xlator, 10162));
    ASSERT_EQ(0, HUBTEST_peer_unix(&kopa));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    ASSERT_EQ(0, HUBTEST_register(&xlator, "xlator", 8, 0x1000));
    ASSERT_EQ(0, HUBTEST_register(&kopa, "kopa", 0, 0x2c));
    ASSERT_EQ(HUBTEST_header(next_frame(&kopa)).type, ZV_MSG_TOD);
    // Another host: a remote-hub relay, a POS bridge, and an intruder.
    HUBTEST_PEER relay, bridge, intruder;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&relay, 10162, 10000, remote));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&bridge, 9162, 10000, remote));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&intruder, 10162, 10000, remote));
    ASSERT_EQ(0, HUBTEST_register(&relay, "hubrelay", 0, 0x48));
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "client \"hubrelay\" has registered to receive ZV_ID_RPORT|ZV_ID_ORX"));

    // The relay and the bridge work: raw POS bytes from the bridge reach the
    // translator, its reply reaches the bridge, its order lines the relay.
    const std::string pos_bytes = "ORDER 17 2 FRIES\r\n";
    ASSERT_EQ(0, HUBTEST_send(&bridge, pos_bytes));
    EXPECT_EQ(HUBTEST_read_bytes(&xlator, pos_bytes.size(), 5000), pos_bytes);
    ASSERT_EQ(0, HUBTEST_send(&xlator, HUBTEST_frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "xlator", "\x06", 1)));
    EXPECT_EQ(HUBTEST_read_bytes(&bridge, 1, 5000), "\x06");
    EXPECT_EQ(HUBTEST_read_bytes(&pos, 1, 5000), "\x06");
    std::string order = cod_frame(17);
    ASSERT_EQ(0, HUBTEST_send(&xlator, order));
    EXPECT_EQ(next_frame(&relay), order);
    EXPECT_EQ(next_frame(&kopa), order);

    // The intruder tries every way in; its last registration shows that the
    // hub has read everything before it.
    const std::string tries[] = {
        HUBTEST_frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "intruder", "OPEN DRAWER", 11),
        HUBTEST_frame(ZV_MSG_TOD, ZV_ID_TOD, 9, "intruder"),
        HUBTEST_frame(ZV_MSG_SLEEP, 0, 0, "intruder"),
        HUBTEST_frame(ZV_MSG_WAKEUP, 0, 0, "intruder"),
        cod_frame(666, "intruder"),
        HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, 1, "intruder"),
        HUBTEST_frame(ZV_MSG_RELOAD, ZV_ID_RPORT, 0, "intruder"),
    };
    ASSERT_EQ(0, HUBTEST_register(&intruder, "POS", 0, 0));
    for (const auto &t : tries)
        ASSERT_EQ(0, HUBTEST_send(&intruder, t));
    ASSERT_EQ(0, HUBTEST_register(&intruder, "spy", 0, 0x1000 | 0x8));
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "client \"spy\" has registered to receive ZV_ID_RPORT"));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "registration as \"POS\" from client ???? at 10.77.0.1 refused"));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "message of type 10 from client ???? at 10.77.0.1 refused"));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "registration for ZV_POS_DATA from client ???? at 10.77.0.1 refused"));
    std::string log = HUBTEST_hub_log(&hub);
    EXPECT_EQ(log.find("ZV_ID_RPORT|ZV_POS_DATA"), std::string::npos);
    EXPECT_EQ(log.find("reloading system"), std::string::npos);

    // Nothing of it reached anyone; the spy gets no raw POS data, and a POS
    // reply goes to the POS connections only.
    HUBTEST_PEER *everyone[] = {&xlator, &kopa, &pos, &relay, &bridge, &intruder};
    for (HUBTEST_PEER *p : everyone)
        p->raw.clear();
    std::string marker = HUBTEST_frame(ZV_MSG_WAKEUP, 0, 4242, "marker");
    ASSERT_EQ(0, HUBTEST_send(&bridge, pos_bytes));
    EXPECT_EQ(HUBTEST_read_bytes(&xlator, pos_bytes.size(), 5000), pos_bytes);
    ASSERT_EQ(0, HUBTEST_send(&xlator, HUBTEST_frame(ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "xlator", "\x15", 1)));
    EXPECT_EQ(HUBTEST_read_bytes(&pos, 1, 5000), "\x15");
    EXPECT_EQ(HUBTEST_read_bytes(&bridge, 1, 5000), "\x15");
    ASSERT_EQ(0, HUBTEST_send(&kopa, marker));
    for (HUBTEST_PEER *p : everyone) {
        std::string got = until_marker(p, marker);
        EXPECT_TRUE(contains(got, marker));
        for (const auto &t : tries)
            EXPECT_FALSE(contains(got, t)) << "type " << HUBTEST_header(t).type << " reached a client";
        EXPECT_EQ(got.find("OPEN DRAWER"), std::string::npos);
        EXPECT_EQ(got.find(pos_bytes), std::string::npos) << "raw POS data reached a framed client";
        EXPECT_EQ(got.find('\x15'), std::string::npos) << "a POS reply reached a framed client";
    }
}

TEST(ZvServerPeers, DescriptorExhaustionLeavesTheHubIdleAndServingAfterwards)
{
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
    struct rlimit r = {256, 256};
    ASSERT_EQ(0, prlimit(hub.proc.pid, RLIMIT_NOFILE, &r, nullptr)); // before the flood
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    // 400 idle connections from ten addresses, under the limit per peer.
    std::vector<int> flood;
    for (int a = 1; a <= 10; ++a) {
        std::string addr = "10.77.1." + std::to_string(a);
        ASSERT_NO_FATAL_FAILURE(add_address(addr));
        for (int i = 0; i < 40; ++i)
            flood.push_back(connect_nowait(addr.c_str(), 10162));
    }
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "error while accepting client"));
    double before = THREADSTAT_cpu_seconds(hub.proc.pid);
    usleep(2000 * 1000); // the span over which the hub's CPU time is measured
    double busy = (THREADSTAT_cpu_seconds(hub.proc.pid) - before) / 2.0;
    EXPECT_LT(busy, 0.15) << "share of a core used while out of descriptors";

    for (int fd : flood)
        close(fd);
    // Serving again: a client connects, registers and receives what is routed.
    bool served = TESTCLOCK_wait_until(
        [&] {
            HUBTEST_PEER rx, tx;
            if (HUBTEST_peer_tcp(&rx, 10162, 1000) != 0 || HUBTEST_peer_unix(&tx, "/tmp/zvsoc.server", 1000) != 0 ||
                HUBTEST_register(&rx, "rx", 0, 0x8) != 0)
                return false;
            std::string order = cod_frame(1), f;
            for (int i = 0; i < 20; ++i) {
                if (HUBTEST_send(&tx, order) != 0)
                    return false;
                if (HUBTEST_read_raw(&rx, &f, 250) == 0 && f == order)
                    return true;
            }
            return false;
        },
        15000);
    EXPECT_TRUE(served);
    std::string log = HUBTEST_hub_log(&hub);
    EXPECT_LE(TESTFILE_count(log, "error while accepting client"), 5u);
    EXPECT_LT(log.size(), 200u * 1024) << "the log grew by " << log.size() << " bytes";
}

TEST(ZvServerPeers, ConnectionsPerPeerAreCappedAndSilentOnesClosed)
{
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_NO_FATAL_FAILURE(add_address("10.77.2.1"));
    HUBTEST_PEER relay, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&relay, 10162, 10000, "10.77.2.1"));
    ASSERT_EQ(0, HUBTEST_register(&relay, "hubrelay", 0, 0x8));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162, 10000, "10.77.2.1")); // a POS feed may stay silent
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));
    int64_t opened = TESTCLOCK_now_ms();
    std::vector<int> silent;
    for (int i = 0; i < 70; ++i)
        silent.push_back(connect_nowait("10.77.2.1", 10162));

    // 64 per peer: the last 8 are closed at once, with one log line.
    EXPECT_TRUE(
        TESTCLOCK_wait_until([&] { return std::count_if(silent.begin(), silent.end(), closed_by_hub) == 8; }, 5000));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "connection from 10.77.2.1 refused: 64 connections from it are open"));
    EXPECT_EQ(TESTFILE_count(HUBTEST_hub_log(&hub), "connection from 10.77.2.1 refused"), 1u);

    // Those that never say anything are closed after 10 s, with one line.
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "closed 62 connections that neither registered nor sent a message within 10 s",
                                   20000));
    EXPECT_GE(TESTCLOCK_now_ms() - opened, 9500);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), closed_by_hub));
    for (int fd : silent)
        close(fd);
    // The relay and the POS feed stay.
    std::string order = cod_frame(5);
    HUBTEST_PEER tx;
    ASSERT_EQ(0, HUBTEST_peer_unix(&tx));
    ASSERT_EQ(0, HUBTEST_send(&tx, order));
    EXPECT_EQ(next_frame(&relay), order);
    ASSERT_EQ(0, HUBTEST_send(&pos, "x"));
    EXPECT_GE(HUBTEST_pump(&pos, 300), 0) << "the POS feed was closed";
}

} // namespace
