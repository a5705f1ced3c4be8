// udpbridge as a real process in a private namespace: datagrams from
// loopback senders, the real hub, and a raw POS subscriber standing in for
// the translator.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/zvwire.h"
#include "support/hubsys.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/progproc.h"
#include "support/udpsend.h"

namespace {

using hubsys::eventually;
using hubsys::HubProcess;
using hubsys::Peer;

const char RETRY_LINE[] = "WARNING: Connection was lost, retrying in 3 seconds.";

std::vector<std::string> bridge_args(std::vector<std::string> extra)
{
    std::vector<std::string> args = {ZVTEST_program("udpbridge"), "-d"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A client registered for the raw POS data, as a translator is.
Peer raw_subscriber(const HubProcess &hub) { return hubsys::registered_peer(hub, "rawpos", 8, ZV_POS_DATA); }

// One datagram from source (a loopback address) to to:port.
bool send_from(const char *source, const char *to, int port, const std::string &bytes)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in s = {}, d = {};
    s.sin_family = d.sin_family = AF_INET;
    inet_pton(AF_INET, source, &s.sin_addr);
    inet_pton(AF_INET, to, &d.sin_addr);
    d.sin_port = htons(uint16_t(port));
    bool ok =
        bind(fd, reinterpret_cast<sockaddr *>(&s), sizeof s) == 0 &&
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&d), sizeof d) == ssize_t(bytes.size());
    close(fd);
    return ok;
}

TEST(Udpbridge, PassesTheChosenRegistersDatagramsUnchanged)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    Peer sub = raw_subscriber(hub);
    ProgProcess bridge(bridge_args({"-c", "127.0.0.1", "-r", "3", "-r", "7"}));
    ASSERT_TRUE(bridge.logged("Ignoring packets from register(s) other than: 3, 7")) << bridge.text();
    ASSERT_TRUE(bridge.logged("Socket connected to host 127.0.0.1:9162")) << bridge.text();
    UDPSEND pos;
    ASSERT_EQ(0, UDPSEND_open(&pos, 24191));

    const std::string passed7 = "<pkt><regNo>7</regNo>\x02W01012 FRIES\x03</pkt>";
    const std::string passed3 = "<pkt><regNo>3</regNo>\x02~OX\x03</pkt>";
    for (const std::string &d : {passed7, std::string("<pkt><regNo>5</regNo></pkt>"), std::string("<pkt/>"),
                                 std::string("<pkt><regNo>x</regNo></pkt>"), passed3})
        ASSERT_EQ(0, UDPSEND_send(&pos, d.data(), d.size()));
    EXPECT_EQ(passed7 + passed3, sub.raw(passed7.size() + passed3.size())) << bridge.text();
    std::string more = sub.raw(1, 300);
    EXPECT_EQ("", more) << HUBTEST_escape(more.data(), more.size());
    EXPECT_TRUE(bridge.logged("ERROR: regNo not found in packet.")) << bridge.text();
    EXPECT_TRUE(bridge.logged("ERROR: regNo number is not an integer")) << bridge.text();
    EXPECT_TRUE(bridge.logged("UDP packet from 127.0.0.1:")) << bridge.text();

    // A datagram past 4096 bytes goes on as its first 4096, and says so.
    std::string big(5000, 'B');
    big.replace(0, 16, "<regNo>7</regNo>");
    ASSERT_EQ(0, UDPSEND_send(&pos, big.data(), big.size()));
    EXPECT_EQ(big.substr(0, 4096), sub.raw(4096)) << bridge.text();
    EXPECT_TRUE(bridge.logged("datagram of 5000 bytes from 127.0.0.1 cut to its first 4096")) << bridge.text();

    // What the hub sends back to the POS port is read and dropped.
    Peer xlator = Peer::tcp(10162);
    ASSERT_TRUE(xlator.send_frame(hubsys::frame(ZV_MSG_POS_REPLY, 8, 0, "x", "OK\x03", 3)));
    ASSERT_TRUE(hub.logged("Sending 3 bytes of message to client POS")) << hub.text();
    std::string back;
    EXPECT_EQ(0, UDPSEND_read(&pos, &back, 300));
    EXPECT_EQ(0, bridge.stop());
    UDPSEND_close(&pos);
}

// With -s only the listed senders pass; each other sender is logged once.
// With -b only the chosen address listens.
TEST(Udpbridge, SenderFilterAndListeningAddress)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    Peer sub = raw_subscriber(hub);
    ProgProcess bridge(bridge_args({"-c", "127.0.0.1", "-s", "127.0.0.2,127.0.1.0/24", "-b", "127.0.0.9"}));
    ASSERT_TRUE(bridge.logged("Socket connected")) << bridge.text();

    ASSERT_TRUE(send_from("127.0.0.1", "127.0.0.9", 24191, "refused-1"));
    ASSERT_TRUE(send_from("127.0.0.1", "127.0.0.9", 24191, "refused-2"));
    ASSERT_TRUE(send_from("127.0.0.2", "127.0.0.1", 24191, "other-address"));
    ASSERT_TRUE(send_from("127.0.0.2", "127.0.0.9", 24191, "from-2;"));
    ASSERT_TRUE(send_from("127.0.1.77", "127.0.0.9", 24191, "from-net;"));
    EXPECT_EQ("from-2;from-net;", sub.raw(16)) << bridge.text();
    std::string more = sub.raw(1, 300);
    EXPECT_EQ("", more) << more;
    EXPECT_EQ(1u, bridge.count("ERROR: datagrams from 127.0.0.1 refused: not an allowed sender.")) << bridge.text();
    EXPECT_EQ(0, bridge.stop());

    // Without -s every sender passes.
    ProgProcess open_bridge(bridge_args({"-c", "127.0.0.1"}));
    ASSERT_TRUE(open_bridge.logged("Socket connected")) << open_bridge.text();
    ASSERT_TRUE(send_from("127.0.0.1", "127.0.0.1", 24191, "anyone"));
    EXPECT_EQ("anyone", sub.raw(6)) << open_bridge.text();
    EXPECT_EQ(0, open_bridge.stop());
}

// Datagrams that come while the hub is away wait in the socket's queue and
// go on once the link is back, 3 s later.
TEST(Udpbridge, DatagramsWaitWhileTheHubIsAway)
{
    auto hub = std::make_unique<HubProcess>("");
    ASSERT_TRUE(hub->ready()) << hub->text();
    ProgProcess bridge(bridge_args({"-c", "127.0.0.1"}));
    ASSERT_TRUE(bridge.logged("Socket connected")) << bridge.text();
    hub.reset();
    ASSERT_TRUE(bridge.logged(RETRY_LINE)) << bridge.text();
    UDPSEND pos;
    ASSERT_EQ(0, UDPSEND_open(&pos, 24191));
    ASSERT_EQ(0, UDPSEND_send(&pos, "while-away;", 11));

    hub = std::make_unique<HubProcess>("");
    ASSERT_TRUE(hub->ready()) << hub->text();
    Peer sub = raw_subscriber(*hub);
    ASSERT_TRUE(eventually([&] { return bridge.count("Socket connected") == 2; }, 8000)) << bridge.text();
    ASSERT_EQ(0, UDPSEND_send(&pos, "after;", 6));
    EXPECT_EQ("while-away;after;", sub.raw(17)) << bridge.text();
    EXPECT_EQ(0, bridge.stop());
    UDPSEND_close(&pos);
}

TEST(Udpbridge, WithoutAHubDatagramsAreOnlyShown)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    ProgProcess bridge(bridge_args({"-u", "24300"}));
    UDPSEND pos;
    ASSERT_EQ(0, UDPSEND_open(&pos, 24300));
    ASSERT_TRUE(eventually([&] {
        UDPSEND_send(&pos, "shown", 5);
        return bridge.text().find("\nshown\n") != std::string::npos;
    })) << bridge.text();
    EXPECT_EQ(std::string::npos, hub.text().find("pos client accepted"));
    EXPECT_EQ(0, bridge.stop());
    UDPSEND_close(&pos);
}

TEST(Udpbridge, BadOptionsEndWithStatusTwo)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"-u", "port"}, 2, "Invalid UDP port specification: \"port\""},
        {{"-r", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21"},
         2,
         "Number of registers specified exceeds maximum of 20"},
        {{"-s", "10.0.0.0/40"}, 2, "Invalid sender specification"},
        {{"-x"}, 2, "Unrecognized option: -x"},
        {{"-c", "localhost"}, 2, " Usage:"},
        {{"-v"}, 0, "udpbridge version 2011-08-11_14:49:59"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {ZVTEST_program("udpbridge")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgProcess p(args);
        EXPECT_EQ(c.status, p.wait_exit(5000)) << c.says;
        EXPECT_NE(std::string::npos, p.text().find(c.says)) << p.text();
    }
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
