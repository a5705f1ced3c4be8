// zvpartc's packet socket in a private network namespace: it takes only
// register frames of the watched stations from its own interface, and the
// process gives up its network rights once the socket is open.
#include "translators/pos/par/partc_socket.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/etherlink.h"
#include "translators/pos/par/tests/partc_frames.h"

namespace {

// The frames that arrive on fd within ms (each as it came).
std::vector<Bytes> received(int fd, int ms)
{
    std::vector<Bytes> out;
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        uint8_t buf[PARTC_FRAME_MAX];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.emplace_back(buf, buf + n);
        ms = 200; // the rest comes right after
    }
    return out;
}

Bytes order_packet(uint8_t sender, uint8_t addressee, uint8_t mark)
{
    return partc_frame(22, {0x00, 0xC0, 0xDC, mark}, sender, addressee);
}

TEST(PartcSocket, OnlyRegisterFramesOfWatchedStationsArrive)
{
    ETHERLINK net;
    ASSERT_EQ(ETHERLINK_open(&net, "eth0"), 0);
    PARTC_CONFIG config = {{3, 4, 0, 7, 0}, true}; // registers 3 and 4 (the list ends at the 0)
    int fd = partc_open_socket("eth0", &config);
    ASSERT_GE(fd, 0);

    Bytes short_frame = order_packet(3, 9, 1);
    short_frame.resize(59);
    Bytes foreign = order_packet(3, 9, 2);
    foreign[8] = 0x01; // a source address that is not a register's
    Bytes other_type = order_packet(3, 9, 3);
    other_type[17] = 24;
    std::vector<Bytes> frames = {
        order_packet(3, 9, 0x10),                  // watched
        short_frame,                               // too short
        foreign,                                   // not from a register
        other_type,                                // not a register packet
        order_packet(5, 9, 0x11),                  // another register
        order_packet(7, 9, 0x12),                  // past the first 0 of the list
        order_packet(4, 9, 0x13),                  // watched
        partc_frame(27, {0x00, 0xC6, 0, 0, 1}, 8), // order information: every station
        partc_frame(23, {0x00, 0x08}, 9),          // menu data: every station
    };
    for (const Bytes &f : frames)
        ASSERT_EQ(ETHERLINK_send(&net, f.data(), f.size()), 0);
    // Each frame also leaves the test's end of the pair: a socket that were
    // not bound to eth0 would take it a second time from there.

    std::vector<Bytes> got = received(fd, 5000);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], frames[0]);
    EXPECT_EQ(got[1], frames[6]);
    EXPECT_EQ(got[2], frames[7]);
    EXPECT_EQ(got[3], frames[8]);
    close(fd);
    ETHERLINK_close(&net);
}

TEST(PartcSocket, VideoModeFollowsTheFirstTillAsAddressee)
{
    ETHERLINK net;
    ASSERT_EQ(ETHERLINK_open(&net, "eth0"), 0);
    PARTC_CONFIG config = {{3, 4, 0, 0, 0}, false};
    int fd = partc_open_socket("eth0", &config);
    ASSERT_GE(fd, 0);
    std::vector<Bytes> frames = {order_packet(8, 4, 1), order_packet(8, 3, 2), order_packet(3, 8, 3)};
    for (const Bytes &f : frames)
        ASSERT_EQ(ETHERLINK_send(&net, f.data(), f.size()), 0);
    std::vector<Bytes> got = received(fd, 5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], frames[1]);
    close(fd);
    ETHERLINK_close(&net);
}

TEST(PartcSocket, NoInterfaceIsAnError)
{
    PARTC_CONFIG config = {{3, 0, 0, 0, 0}, true};
    EXPECT_EQ(partc_open_socket("nosuch0", &config), -1);
}

TEST(PartcSocket, RightsAreGivenUpOnceTheSocketIsOpen)
{
    // In a child: the test process keeps its rights for the other tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ETHERLINK net;
        PARTC_CONFIG config = {{3, 0, 0, 0, 0}, true};
        if (ETHERLINK_open(&net, "eth0") != 0)
            _exit(10);
        int fd = partc_open_socket("eth0", &config);
        if (fd < 0 || partc_drop_rights() != 0)
            _exit(11);
        __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct d[_LINUX_CAPABILITY_U32S_3] = {};
        syscall(SYS_capget, &h, d);
        if (d[0].effective & ((1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN)))
            _exit(12);
        if (d[0].permitted & ((1u << CAP_NET_RAW) | (1u << CAP_NET_ADMIN)))
            _exit(13);
        // No second packet socket can be opened, and the first still reads.
        if (socket(AF_PACKET, SOCK_RAW, 0) >= 0 || errno != EPERM)
            _exit(14);
        Bytes f = order_packet(3, 9, 1);
        if (ETHERLINK_send(&net, f.data(), f.size()) != 0 || received(fd, 5000).size() != 1)
            _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
