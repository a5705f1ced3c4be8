// The roads sessions are played on, each helper on its own: a
// pseudo-terminal for the serial line, UDP datagrams, a replayed file and
// the register network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/etherlink.h"
#include "support/filefeed.h"
#include "support/testfile.h"
#include "support/hubtest.h"
#include "support/ptypair.h"
#include "support/udpsend.h"

namespace {

TEST(Roads, PseudoTerminalLineSettingsAndBothDirections)
{
    PTYPAIR line;
    ASSERT_EQ(PTYPAIR_open(&line, "9600 8N1"), 0);
    // The settings read back carry "raw" although the text given to PTYPAIR_open did not ask for
    // it.
    EXPECT_EQ(PTYPAIR_settings(&line), "9600 8N1 raw");
    // The program's side: opens the line and sets it as a serial translator does.
    int fd = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // cfmakeraw itself sets 8 data bits and no parity, so it has to come before the line that asks
    // for 7 bits, even parity, two stop bits and hardware flow control.
    cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARODD)) | CS7 | PARENB | CSTOPB | CRTSCTS;
    cfsetspeed(&t, B230400);
    // tcsetattr reports success when it could make at least one of the changes, so its 0 does not
    // show what the line took; the settings read back below do.
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    // A pseudo-terminal keeps speed, stop bits, flow control and raw mode;
    // the kernel holds it at 8 data bits without parity.
    EXPECT_EQ(PTYPAIR_settings(&line), "230400 8N2 raw rtscts");
    // A match does not need the word raw. The three refusals after it each differ from the line in
    // one thing: stop bits, speed, and flow control left out.
    EXPECT_TRUE(PTYPAIR_matches(&line, "230400 8N2 rtscts"));
    EXPECT_FALSE(PTYPAIR_matches(&line, "230400 8N1 rtscts"));
    EXPECT_FALSE(PTYPAIR_matches(&line, "9600 8N2 rtscts"));
    EXPECT_FALSE(PTYPAIR_matches(&line, "230400 8N2"));
    // Bytes both ways, unchanged (no echo, no line editing).
    ASSERT_EQ(PTYPAIR_write(&line, "\x02~AT\r\n\x03", 7), 0);
    char buf[16];
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(std::string(buf, size_t(read(fd, buf, sizeof buf))), "\x02~AT\r\n\x03");
    ASSERT_EQ(write(fd, "OK\n\x03", 4), 4);
    std::string back;
    EXPECT_GT(PTYPAIR_read(&line, &back, 5000), 0);
    EXPECT_EQ(back, "OK\n\x03");
    close(fd);
    PTYPAIR_close(&line);

    PTYPAIR_LINE l;
    EXPECT_EQ(PTYPAIR_parse("19200 8N1 raw", &l), 0);
    EXPECT_EQ(PTYPAIR_text(l), "19200 8N1 raw");
    // There is no line speed 9601, no parity X and no setting of 3 stop bits, and "fast" is no
    // speed at all.
    for (const char *bad : {"9601", "8X1", "9600 8N3", "fast"})
        EXPECT_EQ(PTYPAIR_parse(bad, &l), -1) << bad;
}

TEST(Roads, UdpDatagramsOneByOneAndTheAnswersBack)
{
    int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, so the kernel picks a free one; HUBTEST_local_port then finds out
    // which.
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    UDPSEND pos;
    ASSERT_EQ(UDPSEND_open(&pos, HUBTEST_local_port(rx)), 0);
    ASSERT_EQ(UDPSEND_send(&pos, "one", 3), 0);
    ASSERT_EQ(UDPSEND_send(&pos, "two!", 4), 0);
    char buf[64];
    sockaddr_in from = {};
    socklen_t len = sizeof from;
    // Two sends must stay two datagrams, of 3 and then 4 bytes, where a stream could hand over all
    // 7 at once. The sender's address is kept for the answer.
    EXPECT_EQ(recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len), 3);
    EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 4);
    // The answer goes to the address the first datagram came from, so UDPSEND has to read on the
    // same port it sends from.
    ASSERT_EQ(sendto(rx, "ack", 3, 0, reinterpret_cast<sockaddr *>(&from), len), 3);
    std::string back;
    EXPECT_EQ(UDPSEND_read(&pos, &back, 5000), 3);
    EXPECT_EQ(back, "ack");
    UDPSEND_close(&pos);
    close(rx);
}

TEST(Roads, FileFedInPiecesOrReplacedWhole)
{
    std::string path = "/tmp/roads.feed";
    // The path is fixed, and a file left by an earlier run would otherwise be appended to.
    unlink(path.c_str());
    ASSERT_EQ(FILEFEED_append(path.c_str(), "first\n", 6), 0);
    ASSERT_EQ(FILEFEED_append(path.c_str(), "second\n", 7), 0);
    EXPECT_EQ(TESTFILE_read(path), "first\nsecond\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The new text is shorter than the old 13 bytes: written over them without cutting the file,
    // it would leave "whole\nsecond\n".
    ASSERT_EQ(FILEFEED_write(path.c_str(), "whole", 5), 0);
    EXPECT_EQ(TESTFILE_read(path), "whole");
    // Looked up afresh, since replacing the contents must not change the mode either.
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Roads, RegisterNetworkFramesBothWays)
{
    ETHERLINK net;
    ASSERT_EQ(ETHERLINK_open(&net, "eth0"), 0);
    // The program's side: a packet socket on eth0 for one protocol.
    const uint16_t proto = 0x88b5; // local experimental
    // Packet sockets take the protocol in network byte order, here and in the address below.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(proto));
    sockaddr_ll a = {};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(proto);
    a.sll_ifindex = int(if_nametoindex("eth0"));
    // Binding ties the socket to eth0, which is also why the plain send further down needs no
    // address.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The length 14 is needed because the header holds zero bytes, at the first of which a plain C
    // string would end. It is six bytes of broadcast destination, six of source and two of
    // protocol, the same 0x88b5 the socket listens for.
    std::string frame = std::string("\xff\xff\xff\xff\xff\xff\x02\x00\x00\x00\x00\x01\x88\xb5", 14) + "register data";
    // 14 bytes of header and 13 of text make 27; zeros fill the frame up to 60, the least Ethernet
    // carries before its checksum.
    frame.resize(60, '\0');
    ASSERT_EQ(ETHERLINK_send(&net, frame.data(), frame.size()), 0);
    char buf[128];
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(std::string(buf, size_t(recv(fd, buf, sizeof buf, 0))), frame);
    std::string answer = frame;
    // Six bytes replace six right after the header, so the answer stays 60 bytes long and keeps
    // its protocol.
    answer.replace(14, 6, "answer");
    ASSERT_EQ(send(fd, answer.data(), answer.size(), 0), ssize_t(answer.size()));
    std::string back;
    EXPECT_GT(ETHERLINK_read(&net, &back, 5000), 0);
    EXPECT_EQ(back, answer);
    close(fd);
    ETHERLINK_close(&net);
    // Index 0 means that there is no such interface: closing the link has taken eth0 away.
    EXPECT_EQ(if_nametoindex("eth0"), 0u);
}

} // namespace
