// The Panasonic programs as real processes in a private namespace, with a
// test hub listening on the hub's framed port: registration, acks, one order
// per model with hub broadcasts mixed into the POS bytes, exit statuses and
// the keep-alive file.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "runtime/zvwire.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "translators/pos/panasonic/tests/feeds.h"

namespace {
using namespace panfeed;
using Lines = std::vector<std::string>;

// A COD record's line, or "" for another frame.
std::string cod_line(const std::string &f)
{
    ZV_HDR h;
    const uint8_t *d;
    ZV_COD c;
    if (zvwire_frame_decode(reinterpret_cast<const uint8_t *>(f.data()), f.size(), &h, &d) != 0 ||
        h.type != ZV_MSG_COD || zvwire_cod_decode(d, size_t(h.len), &c) != 0)
        return "";
    return std::to_string(c.type) + " o" + std::to_string(c.order_no) + " i" + std::to_string(c.item_id) + " q" +
           std::to_string(c.qty) + " p" + std::to_string(c.price) + " " + c.mnemonic;
}

// A test hub on port 10162 with one program connected to it.
struct Session {
    int listen_fd = -1;
    CHILD proc; // standard output and error together
    HUBTEST_PEER hub;

    void start(const std::string &program, const std::vector<std::string> &args = {})
    {
        listen_fd = HUBTEST_listen_tcp(10162);
        ASSERT_GE(listen_fd, 0);
        std::vector<std::string> argv = {ZVTEST_program(program.c_str())};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(CHILD_start(&proc, argv, {.merge_stderr = true}), 0);
        ASSERT_EQ(HUBTEST_peer_accept(&hub, listen_fd, 10000), 0);
    }
    ~Session()
    {
        CHILD_stop(&proc);
        if (listen_fd >= 0)
            close(listen_fd);
    }
    void pos(const std::string &bytes) { ASSERT_EQ(HUBTEST_send(&hub, bytes), 0); }
    // The program's registration, its first frame.
    std::string registration()
    {
        std::string reg;
        EXPECT_EQ(HUBTEST_read_raw(&hub, &reg, 10000), 0);
        return reg;
    }
    // Frames until done(frames so far) holds (within 10 s), and any that
    // follow within quiet_ms.
    Lines frames(const std::function<bool(const Lines &)> &done, int quiet_ms = 500)
    {
        Lines out;
        std::string f;
        int64_t end = TESTCLOCK_now_ms() + 10000;
        while (!done(out) && HUBTEST_read_raw(&hub, &f, int(std::max<int64_t>(0, end - TESTCLOCK_now_ms()))) == 0)
            out.push_back(f);
        while (HUBTEST_read_raw(&hub, &f, quiet_ms) == 0)
            out.push_back(f);
        return out;
    }
    // COD records of the frames up to the order's finish, as
    // "<kind> o<order> i<item> q<qty> p<price> <text>".
    Lines cods()
    {
        Lines out;
        for (auto &f :
             frames([](const Lines &got) { return !got.empty() && cod_line(got.back()).rfind("5 ", 0) == 0; }))
            if (!cod_line(f).empty())
                out.push_back(cod_line(f));
        return out;
    }
    // Reads the program's output until a line holds text.
    bool output_has(const std::string &text, int timeout_ms = 10000)
    {
        return CHILD_wait_line(&proc, text, timeout_ms);
    }
};

std::string broadcast(int type)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, type, ZV_ID_TOD, 2, 0, "zvserver");
    uint8_t out[64];
    long n = zvwire_frame_encode(&h, nullptr, out, sizeof out);
    return std::string(reinterpret_cast<char *>(out), size_t(n));
}

TEST(PanProgram, RegistersAndAcksCommandsSplitAcrossWrites)
{
    Session s;
    s.start("zvpan90");
    std::string want = std::string("{") + std::string("\x06\0\0\0\x08\0\0\0\0\x10\0\0\0\0\0\0", 16) + "zvpan90" +
                       std::string(13, '\0') + "}~";
    EXPECT_EQ(s.registration(), want);
    // Each command split over writes (each write read on its own), with a
    // day-part broadcast in the middle.
    for (std::string part : {std::string("\x02~"), std::string("A"), broadcast(ZV_MSG_TOD), std::string("T\x03"),
                             std::string("junk\x02~P"), std::string("S\x03\x02~PV"), std::string("\x03")}) {
        s.pos(part);
        usleep(50000);
    }
    Lines replies = pos_replies(s.frames([](const Lines &got) { return got.size() >= 3; }));
    EXPECT_EQ(replies, (Lines{"OK\x03", "12345678\x03", "000000000000\x03"}));
    EXPECT_EQ(CHILD_stop(&s.proc), 2);
}

TEST(PanProgram, GracefulLineOnSigtermAndStatus252WhenTheHubCloses)
{
    {
        Session s;
        s.start("zvpan90", {"-D"});
        ASSERT_TRUE(s.output_has("zvpan90 entering Mainloop"));
        CHILD_signal(&s.proc, SIGTERM);
        EXPECT_TRUE(s.output_has(": zvpan90 exiting gracefully."));
        EXPECT_EQ(CHILD_wait(&s.proc, 10000), 2);
    }
    Session s;
    s.start("zvpan77");
    ASSERT_FALSE(s.registration().empty());
    shutdown(s.hub.fd, SHUT_RDWR);
    EXPECT_EQ(CHILD_wait(&s.proc, 10000), 252);
}

TEST(PanProgram, OneOrderPerModelThroughTheHubLink)
{
    for (auto &f : feeds()) {
        SCOPED_TRACE(f.program);
        Session s;
        s.start(f.program);
        ASSERT_FALSE(s.registration().empty());
        std::string stream;
        for (auto &p : f.packets)
            stream += p;
        // Sent in small pieces with hub broadcasts between them.
        for (size_t i = 0; i < stream.size(); i += 7) {
            s.pos(stream.substr(i, 7));
            if (i % 21 == 0)
                s.pos(broadcast(i % 42 ? ZV_MSG_SLEEP : ZV_MSG_WAKEUP));
        }
        Lines all = s.cods();
        ASSERT_FALSE(all.empty());
        for (auto &r : all)
            EXPECT_NE(r.find(" o1 "), std::string::npos) << r;
        EXPECT_EQ(tail(all), expected_tail(f.condiment_qty));
        EXPECT_EQ(CHILD_stop(&s.proc), 2);
    }
}

TEST(PanProgram, Zvpan55KeepsItsKeepAliveFile)
{
    Session s;
    s.start("zvpan55");
    struct stat st;
    auto appears = [&] { return TESTCLOCK_wait_until([&] { return lstat("/tmp/zvpan55", &st) == 0; }, 10000); };
    ASSERT_TRUE(appears());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4);
    unlink("/tmp/zvpan55");
    EXPECT_TRUE(appears()); // within about a second; 10 s allowed for a loaded machine
    EXPECT_EQ(CHILD_stop(&s.proc), 2);
}

TEST(PanProgram, RunsOnWithoutAHubAndPrintsItsVersion)
{
    std::string out;
    EXPECT_EQ(CHILD_run({ZVTEST_program("zvpan55"), "-v"}, &out, 10000), 0);
    EXPECT_EQ(out, "1.2-PXB-PROD-QK.100520\n");
    EXPECT_EQ(CHILD_run({ZVTEST_program("zvpan90"), "-v"}, &out, 10000), 0);
    EXPECT_EQ(out, "1.00\n");
    CHILD p;
    ASSERT_EQ(CHILD_start(&p, {ZVTEST_program("zvpan70")}), 0);
    EXPECT_EQ(CHILD_wait(&p, 1500), -1); // still running (then killed)
}
} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
