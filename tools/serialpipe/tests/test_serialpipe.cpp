// serialpipe as a real process in a private namespace: a pseudo-terminal
// stands in for the POS's serial line, the real hub for the rest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/zvwire.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/ptypair.h"
#include "support/stalledhub.h"
#include "support/tcpbuffers.h"
#include "support/testclock.h"
#include "support/threadstat.h"

namespace {

const char RETRY_LINE[] = "Connection was lost, retrying in 3 seconds.";

const int WAIT_MS = 15000;

// Starts serialpipe between the line and the hub's POS port, its output and
// errors together: 0, or -1.
int start_serialpipe(CHILD *pipe, const PTYPAIR &line, const char *params, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {ZVTEST_program("serialpipe"), "-g"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-d", line.path, params, "-c", "127.0.0.1", "9162"});
    return CHILD_start(pipe, args, {.merge_stderr = true});
}

bool logged(CHILD *c, const std::string &what) { return CHILD_wait_text(c, what, WAIT_MS); }

// Reads from the line's master until it holds n bytes or ms passed.
std::string read_line(PTYPAIR &line, size_t n, int ms = 5000)
{
    std::string got;
    int64_t end = TESTCLOCK_now_ms() + ms;
    while (got.size() < n && TESTCLOCK_now_ms() < end)
        PTYPAIR_read(&line, &got, int(end - TESTCLOCK_now_ms()));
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
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub, "consolidate = no\nstart = " + bin + "zvpan90\n")) << HUBTEST_hub_log(&hub);
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvpan90")) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER watcher;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&watcher, 10162));
    ASSERT_EQ(0, HUBTEST_register(&watcher, "watcher", 0, ZV_ID_RPORT));
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "1200 7E1"));
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "9600-8N1"));
    ASSERT_TRUE(logged(&pipe, "Serial Port \"" + line.path + "\" opened.")) << CHILD_text(&pipe);
    EXPECT_TRUE(PTYPAIR_matches(&line, "9600 8N1 raw")) << PTYPAIR_settings(&line);
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));

    ASSERT_EQ(0, PTYPAIR_write(&line, "\x02~OS\x03", 5));
    std::string frame;
    ASSERT_EQ(0, HUBTEST_read_type(&watcher, ZV_MSG_COD, &frame, WAIT_MS)) << HUBTEST_hub_log(&hub);
    std::string data = HUBTEST_data(frame);
    ZV_COD cod = {};
    ASSERT_EQ(0, zvwire_cod_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &cod));
    EXPECT_EQ(ZV_COD_ORDER_START, cod.type);
    EXPECT_EQ(1, cod.order_no);

    // The translator's answer comes back on the line, and nothing else.
    ASSERT_EQ(0, PTYPAIR_write(&line, "\x02~AT\x03", 5));
    EXPECT_EQ("OK\x03", read_line(line, 3)) << CHILD_text(&pipe);
    std::string more;
    EXPECT_EQ(0, PTYPAIR_read(&line, &more, 300)) << HUBTEST_escape(more.data(), more.size());
    EXPECT_EQ(0, CHILD_stop(&pipe));
    PTYPAIR_close(&line);
}

// With -a the bridge answers the request itself, wherever the line's reads
// cut it, and still passes every byte to the hub.
TEST(Serialpipe, AnswersAcknowledgementRequestsItselfWithA)
{
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub)) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER sub;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&sub, &hub)) << HUBTEST_hub_log(&hub);
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "19200-7E2", {"-a"}));
    ASSERT_TRUE(logged(&pipe, "Serial Port")) << CHILD_text(&pipe);
    // The pseudo-terminal keeps 8 data bits and no parity whatever is set.
    EXPECT_TRUE(PTYPAIR_matches(&line, "19200 8N2 raw")) << PTYPAIR_settings(&line);
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));

    ASSERT_EQ(0, PTYPAIR_write(&line, "x\x02~", 3));
    ASSERT_TRUE(logged(&pipe, "read(serial) returned 3")) << CHILD_text(&pipe);
    ASSERT_EQ(0, PTYPAIR_write(&line, "AT\r", 3));
    EXPECT_EQ("OK\x03", read_line(line, 3)) << CHILD_text(&pipe);
    EXPECT_EQ("x\x02~AT\r", HUBTEST_read_bytes(&sub, 6, WAIT_MS)) << CHILD_text(&pipe);
    EXPECT_TRUE(logged(&pipe, "preparing to write 3 bytes")) << CHILD_text(&pipe);
    EXPECT_TRUE(logged(&pipe, "wrote 3 bytes to serial port.")) << CHILD_text(&pipe);
    EXPECT_EQ(0, CHILD_stop(&pipe));
    PTYPAIR_close(&line);
}

TEST(Serialpipe, ReopensBothSidesWithinFourSecondsOfAHubRestart)
{
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    auto hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_TRUE(HUBTEST_hub_up(hub.get())) << HUBTEST_hub_log(hub.get());
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "9600-8N1"));
    ASSERT_TRUE(HUBTEST_hub_logged(hub.get(), "pos client accepted")) << CHILD_text(&pipe);
    ASSERT_TRUE(logged(&pipe, "Serial Port")) << CHILD_text(&pipe);

    int64_t lost_at = TESTCLOCK_now_ms();
    hub.reset();
    hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_TRUE(HUBTEST_hub_up(hub.get())) << HUBTEST_hub_log(hub.get());
    ASSERT_TRUE(HUBTEST_hub_logged(hub.get(), "pos client accepted", 8000)) << CHILD_text(&pipe);
    int64_t took = TESTCLOCK_now_ms() - lost_at;
    EXPECT_LT(took, 4000);
    EXPECT_EQ(1u, CHILD_count_text(&pipe, RETRY_LINE)) << CHILD_text(&pipe);
    EXPECT_TRUE(logged(&pipe, "read() returned 0.")) << CHILD_text(&pipe);
    ASSERT_TRUE(CHILD_wait_text(&pipe, "Serial Port", WAIT_MS, CHILD_OUT, 2)) << CHILD_text(&pipe);

    HUBTEST_PEER sub;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&sub, hub.get())) << HUBTEST_hub_log(hub.get());
    ASSERT_EQ(0, PTYPAIR_write(&line, "after", 5));
    EXPECT_EQ("after", HUBTEST_read_bytes(&sub, 5, WAIT_MS)) << CHILD_text(&pipe);
    EXPECT_EQ(0, CHILD_stop(&pipe));
    PTYPAIR_close(&line);
}

TEST(Serialpipe, AHubThatCannotBeReachedIsLoggedAndRetried)
{
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "9600-8N1"));
    EXPECT_TRUE(logged(&pipe, "connect() failed: ")) << CHILD_text(&pipe);
    EXPECT_TRUE(logged(&pipe, RETRY_LINE)) << CHILD_text(&pipe);
    EXPECT_EQ(0, CHILD_stop(&pipe));
    PTYPAIR_close(&line);
}

TEST(Serialpipe, AHungUpLineIsRetriedWithoutSpinning)
{
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub)) << HUBTEST_hub_log(&hub);
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "9600-8N1"));
    ASSERT_TRUE(logged(&pipe, "Serial Port")) << CHILD_text(&pipe);
    // The POS end goes away. The test keeps the line's slave end open so
    // that its number is not given to another test's new pseudo-terminal,
    // which the bridge would then open.
    int keep = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keep, 0);
    PTYPAIR_close(&line);
    ASSERT_TRUE(logged(&pipe, RETRY_LINE)) << CHILD_text(&pipe);

    double before = THREADSTAT_cpu_seconds(pipe.pid);
    usleep(5 * 1000 * 1000);
    double used = THREADSTAT_cpu_seconds(pipe.pid) - before;
    EXPECT_LT(used, 0.05) << "of 5 s";
    // Still trying every 3 s, and still answering a stop.
    EXPECT_GE(CHILD_count_text(&pipe, RETRY_LINE), 2u) << CHILD_text(&pipe);
    EXPECT_EQ(0, CHILD_stop(&pipe));
    close(keep);
}

// Bytes the hub sends faster than the POS reads wait in a bounded queue; a
// chunk past it is dropped with its size logged (once a second at most, with
// the count of the others), and the link stays up.
TEST(Serialpipe, ASlowPosCostsLoggedChunksNotTheLink)
{
    int64_t started = TESTCLOCK_now_ms();
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub)) << HUBTEST_hub_log(&hub);
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "9600-8N1"));
    ASSERT_TRUE(logged(&pipe, "Serial Port")) << CHILD_text(&pipe);
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));

    HUBTEST_PEER xlator;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&xlator, 10162));
    ASSERT_EQ(0, HUBTEST_register(&xlator, "xlator", 8, ZV_POS_DATA));
    const size_t chunk = 400, chunks = 1000;
    std::string sent = pattern(chunk * chunks);
    for (size_t i = 0; i < chunks; i++)
        ASSERT_EQ(
            0, HUBTEST_send(&xlator, HUBTEST_frame(ZV_MSG_POS_REPLY, 8, 0, "xlator", sent.data() + i * chunk, chunk)));
    ASSERT_TRUE(logged(&pipe, "bytes for the serial line dropped")) << CHILD_text(&pipe);

    std::string got = read_line(line, sent.size(), 3000);
    ASSERT_GT(got.size(), 64u * 1024);
    ASSERT_LT(got.size(), sent.size());
    EXPECT_EQ(sent.substr(0, 64 * 1024), got.substr(0, 64 * 1024)) << "the queued bytes in order";
    EXPECT_EQ(0u, CHILD_count_text(&pipe, RETRY_LINE)) << CHILD_text(&pipe);
    HUBTEST_PEER sub;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&sub, &hub)) << HUBTEST_hub_log(&hub);
    ASSERT_EQ(0, PTYPAIR_write(&line, "here", 4));
    EXPECT_EQ("here", HUBTEST_read_bytes(&sub, 4, WAIT_MS)) << CHILD_text(&pipe);
    EXPECT_EQ(0, CHILD_stop(&pipe));
    int64_t seconds = (TESTCLOCK_now_ms() - started) / 1000;
    const std::string &text = CHILD_text(&pipe);
    // How many chunks are dropped depends on how fast the hub hands them
    // over (one, on a loaded machine); the count of those held back is the
    // limiter's own test. Here: never more than a line a second.
    EXPECT_LE(CHILD_count_text(&pipe, "bytes for the serial line dropped"), size_t(seconds + 2))
        << text.substr(0, 2000);
    PTYPAIR_close(&line);
}

// A hub that stops reading holds the line's bytes back, none lost: the
// bridge stops reading the line while its queue to the hub is full.
TEST(Serialpipe, AStalledHubLosesNoBytes)
{
    HUBTEST_HUB hub;
    ASSERT_TRUE(HUBTEST_hub_up(&hub)) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER sub;
    ASSERT_TRUE(HUBTEST_raw_subscriber(&sub, &hub)) << HUBTEST_hub_log(&hub);
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "9600-8N1"));
    ASSERT_TRUE(logged(&pipe, "Serial Port")) << CHILD_text(&pipe);
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));

    const std::string sent = pattern(8 * 1024 * 1024);
    kill(hub.proc.pid, SIGSTOP);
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
    kill(hub.proc.pid, SIGCONT);
    std::string got = HUBTEST_read_bytes(&sub, sent.size(), 30000);
    pos.join();
    EXPECT_EQ(sent.size(), got.size());
    EXPECT_TRUE(got == sent) << "bytes lost or moved";
    EXPECT_EQ(0u, CHILD_count_text(&pipe, "dropped")) << CHILD_text(&pipe);
    EXPECT_EQ(0, CHILD_stop(&pipe));
    PTYPAIR_close(&line);
}

// Behind a hub that reads nothing the bridge leaves the line unread and
// sleeps until its link writes again (a look for room every few ms costs
// hundreds of wake-ups a second); then every byte arrives, in order.
TEST(Serialpipe, SleepsWhileAStalledHubHoldsItsQueueFull)
{
    STALLEDHUB s;
    ASSERT_EQ(0, STALLEDHUB_start(&s, "serialpipe")) << CHILD_text(&s.tool);
    STALLEDHUB_COST cost = STALLEDHUB_measure(&s, 2000);
    EXPECT_LT(cost.wakeups, STALLEDHUB_ASLEEP) << "woke " << cost.wakeups << " times in 2 s";
    EXPECT_TRUE(STALLEDHUB_release(&s, 15000)) << "bytes lost or moved";
    EXPECT_EQ(0u, CHILD_count_text(&s.tool, "dropped")) << CHILD_text(&s.tool);
}

// Bytes the bridge read from the line, from its debug trace.
size_t traced_reads(const std::string &text)
{
    const std::string mark = "read(serial) returned ";
    size_t total = 0;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        total += std::stoul(text.substr(at + mark.size(), 12));
    return total;
}

// A hub slower than the line holds the bridge's queue full; then the line
// fails. What the bridge had read from the line still reaches the hub, in
// order, before the link is closed (or the loss is counted in a log line).
TEST(Serialpipe, ALineFailureWithAFullQueueDeliversWhatWasRead)
{
    TCPBUFFERS_SMALL small_buffers;
    ASSERT_TRUE(small_buffers.set);
    int listener = HUBTEST_listen_tcp(9162); // a slow hub's raw POS port
    ASSERT_GE(listener, 0);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    CHILD pipe;
    ASSERT_EQ(0, start_serialpipe(&pipe, line, "9600-8N1"));
    int hub = HUBTEST_accept(listener, WAIT_MS);
    ASSERT_GE(hub, 0) << CHILD_text(&pipe);
    ASSERT_TRUE(logged(&pipe, "Serial Port")) << CHILD_text(&pipe);
    int keep = open(line.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); // see AHungUpLineIsRetriedWithoutSpinning
    ASSERT_GE(keep, 0);

    const std::string sent = pattern(4 * 1024 * 1024);
    std::string got;
    size_t off = 0;
    bool line_up = true;
    int64_t end = TESTCLOCK_now_ms() + 60000;
    while (TESTCLOCK_now_ms() < end) {
        // The POS writes as fast as the line takes; the hub reads 4 KB every
        // 5 ms. Once the hub has 1 MB, the POS end goes away.
        if (line_up && got.size() >= 1024 * 1024) {
            PTYPAIR_close(&line);
            line_up = false;
        }
        pollfd p[2] = {{hub, POLLIN, 0}, {line_up ? line.master : -1, POLLOUT, 0}};
        poll(p, 2, 5);
        if (line_up && (p[1].revents & POLLOUT) && off < sent.size()) {
            ssize_t w = write(line.master, sent.data() + off, std::min<size_t>(4096, sent.size() - off));
            if (w > 0)
                off += size_t(w);
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t r = read(hub, buf, sizeof buf);
            if (r <= 0)
                break; // the bridge closed the link
            got.append(buf, size_t(r));
            usleep(5000);
        }
    }
    ASSERT_FALSE(line_up);
    ASSERT_TRUE(logged(&pipe, RETRY_LINE)) << "link not closed";
    std::string text = CHILD_text(&pipe);
    size_t read_from_line = traced_reads(text);
    EXPECT_TRUE(got == sent.substr(0, got.size())) << "bytes lost or moved";
    std::string dropped = std::to_string(read_from_line - got.size()) + " bytes from the serial line dropped";
    EXPECT_TRUE(got.size() == read_from_line || text.find(dropped) != std::string::npos)
        << got.size() << " of " << read_from_line << " read bytes reached the hub, and no line says so";
    EXPECT_EQ(0, CHILD_stop(&pipe));
    close(keep);
    close(hub);
    close(listener);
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
        std::string out;
        EXPECT_EQ(c.status, CHILD_run(args, &out, WAIT_MS, {.merge_stderr = true})) << c.says;
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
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
