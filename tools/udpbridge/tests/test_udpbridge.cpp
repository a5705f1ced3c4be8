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
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/stalledhub.h"
#include "support/testclock.h"
#include "support/udpsend.h"

namespace {

const char RETRY_LINE[] = "WARNING: Connection was lost, retrying in 3 seconds.";

const int WAIT_MS = 15000;

// Starts udpbridge -d with extra, its output and errors together: 0, or -1.
int start_bridge(CHILD *bridge, std::vector<std::string> extra)
{
    std::vector<std::string> args = {ZVTEST_program("udpbridge"), "-d"};
    args.insert(args.end(), extra.begin(), extra.end());
    return CHILD_start(bridge, args, {.merge_stderr = true});
}

bool logged(CHILD *c, const std::string &what) { return CHILD_wait_text(c, what, WAIT_MS); }

// Sends the datagram every 200 ms until the bridge's output holds text (a
// bridge just started may not listen yet): true, or false after WAIT_MS.
bool send_until_logged(CHILD *bridge, UDPSEND *pos, const std::string &datagram, const std::string &text)
{
    return TESTCLOCK_wait_until(
        [&] {
            UDPSEND_send(pos, datagram.data(), datagram.size());
            return CHILD_text(bridge).find(text) != std::string::npos;
        },
        WAIT_MS, 200);
}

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
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub)) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER sub;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&sub, &hub)) << HUBTEST_hub_log(&hub);
    CHILD bridge;
    ASSERT_EQ(0, start_bridge(&bridge, {"-c", "127.0.0.1", "-r", "3", "-r", "7"}));
    ASSERT_TRUE(logged(&bridge, "Ignoring packets from register(s) other than: 3, 7")) << CHILD_text(&bridge);
    ASSERT_TRUE(logged(&bridge, "Socket connected to host 127.0.0.1:9162")) << CHILD_text(&bridge);
    UDPSEND pos;
    ASSERT_EQ(0, UDPSEND_open(&pos, 24191));

    const std::string passed7 = "<pkt><regNo>7</regNo>\x02W01012 FRIES\x03</pkt>";
    const std::string passed3 = "<pkt><regNo>3</regNo>\x02~OX\x03</pkt>";
    for (const std::string &d : {passed7, std::string("<pkt><regNo>5</regNo></pkt>"), std::string("<pkt/>"),
                                 std::string("<pkt><regNo>x</regNo></pkt>"), passed3})
        ASSERT_EQ(0, UDPSEND_send(&pos, d.data(), d.size()));
    EXPECT_EQ(passed7 + passed3, HUBTEST_read_bytes(&sub, passed7.size() + passed3.size(), WAIT_MS))
        << CHILD_text(&bridge);
    std::string more = HUBTEST_read_bytes(&sub, 1, 300);
    EXPECT_EQ("", more) << HUBTEST_escape(more.data(), more.size());
    EXPECT_TRUE(logged(&bridge, "ERROR: regNo not found in packet.")) << CHILD_text(&bridge);
    EXPECT_TRUE(logged(&bridge, "ERROR: regNo number is not an integer")) << CHILD_text(&bridge);
    EXPECT_TRUE(logged(&bridge, "UDP packet from 127.0.0.1:")) << CHILD_text(&bridge);

    // A datagram past 4096 bytes goes on as its first 4096, and says so.
    std::string big(5000, 'B');
    big.replace(0, 16, "<regNo>7</regNo>");
    ASSERT_EQ(0, UDPSEND_send(&pos, big.data(), big.size()));
    EXPECT_EQ(big.substr(0, 4096), HUBTEST_read_bytes(&sub, 4096, WAIT_MS)) << CHILD_text(&bridge);
    EXPECT_TRUE(logged(&bridge, "datagram of 5000 bytes from 127.0.0.1 cut to its first 4096")) << CHILD_text(&bridge);

    // What the hub sends back to the POS port is read and dropped.
    HUBTEST_PEER xlator;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&xlator, 10162));
    ASSERT_EQ(0, HUBTEST_send(&xlator, HUBTEST_frame(ZV_MSG_POS_REPLY, 8, 0, "x", "OK\x03", 3)));
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "Sending 3 bytes of message to client POS")) << HUBTEST_hub_log(&hub);
    std::string back;
    EXPECT_EQ(0, UDPSEND_read(&pos, &back, 300));
    EXPECT_EQ(0, CHILD_stop(&bridge));
    UDPSEND_close(&pos);
}

// With -s only the listed senders pass; each other sender is logged once.
// With -b only the chosen address listens.
TEST(Udpbridge, SenderFilterAndListeningAddress)
{
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub)) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER sub;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&sub, &hub)) << HUBTEST_hub_log(&hub);
    CHILD bridge;
    ASSERT_EQ(0, start_bridge(&bridge, {"-c", "127.0.0.1", "-s", "127.0.0.2,127.0.1.0/24", "-b", "127.0.0.9"}));
    ASSERT_TRUE(logged(&bridge, "Socket connected")) << CHILD_text(&bridge);

    ASSERT_TRUE(send_from("127.0.0.1", "127.0.0.9", 24191, "refused-1"));
    ASSERT_TRUE(send_from("127.0.0.1", "127.0.0.9", 24191, "refused-2"));
    ASSERT_TRUE(send_from("127.0.0.2", "127.0.0.1", 24191, "other-address"));
    ASSERT_TRUE(send_from("127.0.0.2", "127.0.0.9", 24191, "from-2;"));
    ASSERT_TRUE(send_from("127.0.1.77", "127.0.0.9", 24191, "from-net;"));
    EXPECT_EQ("from-2;from-net;", HUBTEST_read_bytes(&sub, 16, WAIT_MS)) << CHILD_text(&bridge);
    std::string more = HUBTEST_read_bytes(&sub, 1, 300);
    EXPECT_EQ("", more) << more;
    EXPECT_EQ(1u, CHILD_count_text(&bridge, "ERROR: datagrams from 127.0.0.1 refused: not an allowed sender."))
        << CHILD_text(&bridge);
    EXPECT_EQ(0, CHILD_stop(&bridge));

    // Without -s every sender passes.
    CHILD open_bridge;
    ASSERT_EQ(0, start_bridge(&open_bridge, {"-c", "127.0.0.1"}));
    ASSERT_TRUE(logged(&open_bridge, "Socket connected")) << CHILD_text(&open_bridge);
    ASSERT_TRUE(send_from("127.0.0.1", "127.0.0.1", 24191, "anyone"));
    EXPECT_EQ("anyone", HUBTEST_read_bytes(&sub, 6, WAIT_MS)) << CHILD_text(&open_bridge);
    EXPECT_EQ(0, CHILD_stop(&open_bridge));
}

// Datagrams that come while the hub is away wait in the socket's queue and
// go on once the link is back, 3 s later.
TEST(Udpbridge, DatagramsWaitWhileTheHubIsAway)
{
    auto hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_TRUE(HUBTEST_hub_up(hub.get())) << HUBTEST_hub_log(hub.get());
    CHILD bridge;
    ASSERT_EQ(0, start_bridge(&bridge, {"-c", "127.0.0.1"}));
    ASSERT_TRUE(logged(&bridge, "Socket connected")) << CHILD_text(&bridge);
    hub.reset();
    ASSERT_TRUE(logged(&bridge, RETRY_LINE)) << CHILD_text(&bridge);
    ASSERT_TRUE(logged(&bridge, "ERROR: connect() failed: ")) << CHILD_text(&bridge);
    UDPSEND pos;
    ASSERT_EQ(0, UDPSEND_open(&pos, 24191));
    ASSERT_EQ(0, UDPSEND_send(&pos, "while-away;", 11));

    hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_TRUE(HUBTEST_hub_up(hub.get())) << HUBTEST_hub_log(hub.get());
    HUBTEST_PEER sub;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&sub, hub.get())) << HUBTEST_hub_log(hub.get());
    ASSERT_TRUE(CHILD_wait_text(&bridge, "Socket connected", WAIT_MS, CHILD_OUT, 2)) << CHILD_text(&bridge);
    ASSERT_EQ(0, UDPSEND_send(&pos, "after;", 6));
    EXPECT_EQ("while-away;after;", HUBTEST_read_bytes(&sub, 17, WAIT_MS)) << CHILD_text(&bridge);
    EXPECT_EQ(0, CHILD_stop(&bridge));
    UDPSEND_close(&pos);
}

// Behind a hub that reads nothing the bridge leaves the datagrams unread and
// sleeps until its link writes again (a look for room every few ms costs
// hundreds of wake-ups a second); then every byte arrives, in order.
TEST(Udpbridge, SleepsWhileAStalledHubHoldsItsQueueFull)
{
    STALLEDHUB s;
    ASSERT_EQ(0, STALLEDHUB_start(&s, "udpbridge")) << CHILD_text(&s.tool);
    STALLEDHUB_COST cost = STALLEDHUB_measure(&s, 2000);
    EXPECT_LT(cost.wakeups, STALLEDHUB_ASLEEP) << "woke " << cost.wakeups << " times in 2 s";
    EXPECT_TRUE(STALLEDHUB_release(&s, 15000)) << "bytes lost or moved";
    EXPECT_EQ(0u, CHILD_count_text(&s.tool, "ERROR")) << CHILD_text(&s.tool);
}

TEST(Udpbridge, WithoutAHubDatagramsAreOnlyShown)
{
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub)) << HUBTEST_hub_log(&hub);
    CHILD bridge;
    ASSERT_EQ(0, start_bridge(&bridge, {"-u", "24300"}));
    UDPSEND pos;
    ASSERT_EQ(0, UDPSEND_open(&pos, 24300));
    ASSERT_TRUE(send_until_logged(&bridge, &pos, "shown", "\nshown\n")) << CHILD_text(&bridge);
    EXPECT_EQ(std::string::npos, HUBTEST_hub_log(&hub).find("pos client accepted"));
    EXPECT_EQ(0, CHILD_stop(&bridge));
    UDPSEND_close(&pos);
}

// A sender gone wrong: thousands of datagrams without a register number make
// a line a second at most, and the count of the others is logged.
TEST(Udpbridge, AFloodOfBadDatagramsIsLoggedOnceASecondWithTheCount)
{
    const std::string line = "ERROR: regNo not found in packet.";
    int64_t started = TESTCLOCK_now_ms();
    CHILD bridge;
    ASSERT_EQ(0, start_bridge(&bridge, {"-r", "3"}));
    UDPSEND pos;
    ASSERT_EQ(0, UDPSEND_open(&pos, 24191));
    ASSERT_TRUE(send_until_logged(&bridge, &pos, "<pkt/>", line)) << CHILD_text(&bridge);
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(0, UDPSEND_send(&pos, "<pkt/>", 6));
    // Datagrams are taken in order: once this one is logged the flood was.
    ASSERT_EQ(0, UDPSEND_send(&pos, "<regNo>x", 8));
    ASSERT_TRUE(logged(&bridge, "ERROR: regNo number is not an integer")) << CHILD_text(&bridge);
    EXPECT_EQ(0, CHILD_stop(&bridge)); // the last count is logged at the end
    int64_t seconds = (TESTCLOCK_now_ms() - started) / 1000;
    const std::string &text = CHILD_text(&bridge);
    EXPECT_LE(CHILD_count_text(&bridge, line), size_t(seconds + 2)) << text.substr(0, 2000);
    EXPECT_NE(std::string::npos, text.find(line + " (")) << text.substr(0, 2000);
    EXPECT_NE(std::string::npos, text.find(" more like this since the last one logged)")) << text.substr(0, 2000);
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
        std::string out;
        EXPECT_EQ(c.status, CHILD_run(args, &out, WAIT_MS, {.merge_stderr = true})) << c.says;
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
    }
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
