// serialpipe as a real process in a private namespace: a pseudo-terminal
// stands in for the POS's serial line, the real hub for the rest.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/zvwire.h"
#include "support/hubsys.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/progproc.h"
#include "support/ptypair.h"

namespace {

using hubsys::eventually;
using hubsys::HubProcess;
using hubsys::Peer;

const char RETRY_LINE[] = "Connection was lost, retrying in 3 seconds.";

std::vector<std::string> serialpipe_args(const PTYPAIR &line, const char *params, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {ZVTEST_program("serialpipe"), "-g"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-d", line.path, params, "-c", "127.0.0.1", "9162"});
    return args;
}

// A client registered for the raw POS data, as a translator is.
Peer raw_subscriber(const HubProcess &hub) { return hubsys::registered_peer(hub, "rawpos", 8, ZV_POS_DATA); }

// Reads from the line's master until it holds n bytes or ms passed.
std::string read_line(PTYPAIR &line, size_t n, int ms = 5000)
{
    std::string got;
    int64_t end = hubsys::now_ms() + ms;
    while (got.size() < n && hubsys::now_ms() < end)
        PTYPAIR_read(&line, &got, int(end - hubsys::now_ms()));
    return got;
}

// Bytes of a stream that tell where they are: a lost or moved byte shows.
std::string pattern(size_t n, size_t from = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char('A' + ((from + i) * 7 + (from + i) / 26) % 26);
    return s;
}

TEST(Serialpipe, OrderReachesTheTranslatorAndItsAnswerTheLine)
{
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/";
    HubProcess hub("consolidate = no\nstart = " + bin + "zvpan90\n");
    ASSERT_TRUE(hub.ready()) << hub.text();
    ASSERT_TRUE(hub.logged("client \"zvpan90\" has registered", 10000)) << hub.text();
    Peer watcher = Peer::tcp(10162);
    ASSERT_TRUE(watcher.reg("watcher", 0, ZV_ID_RPORT));
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "1200 7E1"));
    ProgProcess pipe(serialpipe_args(line, "9600-8N1"));
    ASSERT_TRUE(pipe.logged("Serial Port \"" + line.path + "\" opened.")) << pipe.text();
    EXPECT_TRUE(PTYPAIR_matches(&line, "9600 8N1 raw")) << PTYPAIR_settings(&line);
    ASSERT_TRUE(hub.logged("pos client accepted"));

    ASSERT_EQ(0, PTYPAIR_write(&line, "\x02~OS\x03", 5));
    ZV_COD cod = {};
    ASSERT_TRUE(eventually([&] {
        std::vector<uint8_t> f = watcher.next_frame(100);
        ZV_HDR h = hubsys::header_of(f);
        return h.type == ZV_MSG_COD && zvwire_cod_decode(f.data() + ZV_FRAME_DATA_OFFSET, size_t(h.len), &cod) == 0;
    })) << hub.text();
    EXPECT_EQ(ZV_COD_ORDER_START, cod.type);
    EXPECT_EQ(1, cod.order_no);

    // The translator's answer comes back on the line, and nothing else.
    ASSERT_EQ(0, PTYPAIR_write(&line, "\x02~AT\x03", 5));
    EXPECT_EQ("OK\x03", read_line(line, 3)) << pipe.text();
    std::string more;
    EXPECT_EQ(0, PTYPAIR_read(&line, &more, 300)) << HUBTEST_escape(more.data(), more.size());
    EXPECT_EQ(0, pipe.stop());
    PTYPAIR_close(&line);
}

// With -a the bridge answers the request itself, wherever the line's reads
// cut it, and still passes every byte to the hub.
TEST(Serialpipe, AnswersAcknowledgementRequestsItselfWithA)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    Peer sub = raw_subscriber(hub);
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    ProgProcess pipe(serialpipe_args(line, "19200-7E2", {"-a"}));
    ASSERT_TRUE(pipe.logged("Serial Port")) << pipe.text();
    // The pseudo-terminal keeps 8 data bits and no parity whatever is set.
    EXPECT_TRUE(PTYPAIR_matches(&line, "19200 8N2 raw")) << PTYPAIR_settings(&line);
    ASSERT_TRUE(hub.logged("pos client accepted"));

    ASSERT_EQ(0, PTYPAIR_write(&line, "x\x02~", 3));
    ASSERT_TRUE(pipe.logged("read(serial) returned 3")) << pipe.text();
    ASSERT_EQ(0, PTYPAIR_write(&line, "AT\r", 3));
    EXPECT_EQ("OK\x03", read_line(line, 3)) << pipe.text();
    EXPECT_EQ("x\x02~AT\r", sub.raw(6)) << pipe.text();
    EXPECT_EQ(0, pipe.stop());
    PTYPAIR_close(&line);
}

TEST(Serialpipe, ReopensBothSidesWithinFourSecondsOfAHubRestart)
{
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    auto hub = std::make_unique<HubProcess>("");
    ASSERT_TRUE(hub->ready()) << hub->text();
    ProgProcess pipe(serialpipe_args(line, "9600-8N1"));
    ASSERT_TRUE(hub->logged("pos client accepted")) << pipe.text();
    ASSERT_TRUE(pipe.logged("Serial Port")) << pipe.text();

    int64_t lost_at = hubsys::now_ms();
    hub.reset();
    hub = std::make_unique<HubProcess>("");
    ASSERT_TRUE(hub->ready()) << hub->text();
    ASSERT_TRUE(hub->logged("pos client accepted", 8000)) << pipe.text();
    int64_t took = hubsys::now_ms() - lost_at;
    EXPECT_LT(took, 4000);
    EXPECT_EQ(1u, pipe.count(RETRY_LINE)) << pipe.text();
    ASSERT_TRUE(eventually([&] { return pipe.count("Serial Port") == 2; })) << pipe.text();

    Peer sub = raw_subscriber(*hub);
    ASSERT_EQ(0, PTYPAIR_write(&line, "after", 5));
    EXPECT_EQ("after", sub.raw(5)) << pipe.text();
    EXPECT_EQ(0, pipe.stop());
    PTYPAIR_close(&line);
}

TEST(Serialpipe, AHungUpLineIsRetriedWithoutSpinning)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    ProgProcess pipe(serialpipe_args(line, "9600-8N1"));
    ASSERT_TRUE(pipe.logged("Serial Port")) << pipe.text();
    PTYPAIR_close(&line); // the POS end goes away
    ASSERT_TRUE(pipe.logged(RETRY_LINE)) << pipe.text();

    double before = pipe.cpu_seconds();
    usleep(5 * 1000 * 1000);
    double used = pipe.cpu_seconds() - before;
    EXPECT_LT(used, 0.05) << "of 5 s";
    // Still trying every 3 s, and still answering a stop.
    EXPECT_GE(pipe.count(RETRY_LINE), 2u) << pipe.text();
    EXPECT_EQ(0, pipe.stop());
}

// Bytes the hub sends faster than the POS reads wait in a bounded queue; a
// chunk past it is dropped with its size logged, and the link stays up.
TEST(Serialpipe, ASlowPosCostsLoggedChunksNotTheLink)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    ProgProcess pipe(serialpipe_args(line, "9600-8N1"));
    ASSERT_TRUE(pipe.logged("Serial Port")) << pipe.text();
    ASSERT_TRUE(hub.logged("pos client accepted"));

    Peer xlator = Peer::tcp(10162);
    ASSERT_TRUE(xlator.reg("xlator", 8, ZV_POS_DATA));
    const size_t chunk = 400, chunks = 1000;
    std::string sent = pattern(chunk * chunks);
    for (size_t i = 0; i < chunks; i++)
        ASSERT_TRUE(xlator.send_frame(hubsys::frame(ZV_MSG_POS_REPLY, 8, 0, "xlator", sent.data() + i * chunk, chunk)));
    ASSERT_TRUE(pipe.logged("bytes for the serial line dropped")) << pipe.text();

    std::string got = read_line(line, sent.size(), 3000);
    ASSERT_GT(got.size(), 64u * 1024);
    ASSERT_LT(got.size(), sent.size());
    EXPECT_EQ(sent.substr(0, 64 * 1024), got.substr(0, 64 * 1024)) << "the queued bytes in order";
    EXPECT_EQ(0u, pipe.count(RETRY_LINE)) << pipe.text();
    Peer sub = raw_subscriber(hub);
    ASSERT_EQ(0, PTYPAIR_write(&line, "here", 4));
    EXPECT_EQ("here", sub.raw(4)) << pipe.text();
    EXPECT_EQ(0, pipe.stop());
    PTYPAIR_close(&line);
}

// A hub that stops reading holds the line's bytes back, none lost: the
// bridge stops reading the line while its queue to the hub is full.
TEST(Serialpipe, AStalledHubLosesNoBytes)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    Peer sub = raw_subscriber(hub);
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    ProgProcess pipe(serialpipe_args(line, "9600-8N1"));
    ASSERT_TRUE(pipe.logged("Serial Port")) << pipe.text();
    ASSERT_TRUE(hub.logged("pos client accepted"));

    const std::string sent = pattern(8 * 1024 * 1024);
    kill(hub.pid, SIGSTOP);
    std::thread pos([&] {
        for (size_t off = 0; off < sent.size();) {
            pollfd p = {line.master, POLLOUT, 0};
            poll(&p, 1, 20000);
            ssize_t w = write(line.master, sent.data() + off, std::min<size_t>(4096, sent.size() - off));
            if (w > 0)
                off += size_t(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    });
    // The queue to the hub fills and the bridge leaves the line unread.
    usleep(1500 * 1000);
    kill(hub.pid, SIGCONT);
    std::string got = sub.raw(sent.size(), 30000);
    pos.join();
    EXPECT_EQ(sent.size(), got.size());
    EXPECT_TRUE(got == sent) << "bytes lost or moved";
    EXPECT_EQ(0u, pipe.count("dropped")) << pipe.text();
    EXPECT_EQ(0, pipe.stop());
    PTYPAIR_close(&line);
}

TEST(Serialpipe, CommandLineErrorsEndWithStatusOne)
{
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const Case cases[] = {
        {{"-g", "-d", line.path, "9600-8n1"}, 1, "Invalid communication parameters on command line: \"9600-8n1\""},
        {{"-g", "-d", line.path, "9600-6N1"}, 1, "Invalid communication parameters on command line: \"9600-6N1\""},
        {{"-g", "-d", line.path, "4800-8N"}, 1, "Invalid serial port specification \"4800-8N\""},
        {{"-g", "-d", line.path}, 1, "Missing or incomplete serial port specification."},
        {{"-g", "-c", "127.0.0.1"}, 1, "Missing or incomplete zvserver connect specification."},
        {{"-g", "-c", "127.0.0.1", "port"}, 1, "Missing or incomplete zvserver connect specification."},
        {{"-x"}, 1, "Usage: "},
        {{"-v"}, 0, "version 2011-09-20_22:16:25"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {ZVTEST_program("serialpipe")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgProcess p(args);
        EXPECT_EQ(c.status, p.wait_exit(5000)) << c.says;
        EXPECT_NE(std::string::npos, p.text().find(c.says)) << p.text();
    }
    PTYPAIR_close(&line);
}

} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
