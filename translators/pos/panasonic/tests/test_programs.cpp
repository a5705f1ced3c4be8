// The Panasonic programs as real processes in a private namespace, with a
// test hub listening on the hub's framed port: registration, acks, one order
// per model with hub broadcasts mixed into the POS bytes, exit statuses and
// the keep-alive file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/fdwrite.h"
#include "runtime/zvwire.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "translators/pos/panasonic/tests/feeds.h"

namespace {
using namespace panfeed;
using Lines = std::vector<std::string>;

// A test hub on port 10162 with one program connected to it.
struct Session {
    int listen_fd = -1, fd = -1;
    HUBTEST_PROC proc{};
    HUBTEST_READER *reader = nullptr;

    void start(const std::string &program, const std::vector<std::string> &args = {})
    {
        listen_fd = HUBTEST_listen_tcp(10162);
        ASSERT_GE(listen_fd, 0);
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZVTEST_program(program.c_str())};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(HUBTEST_spawn(&proc, argv), 0);
        pollfd p{listen_fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        fd = accept(listen_fd, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        reader = HUBTEST_reader_new(fd);
    }
    ~Session()
    {
        if (proc.pid > 0)
            HUBTEST_wait(&proc, 100);
        if (reader)
            HUBTEST_reader_free(reader);
        if (fd >= 0)
            close(fd);
        if (listen_fd >= 0)
            close(listen_fd);
    }
    void pos(const std::string &bytes) { ASSERT_EQ(FDWRITE_all(fd, bytes.data(), bytes.size()), long(bytes.size())); }
    // Frames until none comes for quiet_ms.
    Lines frames(int quiet_ms = 700)
    {
        Lines out;
        std::string f;
        while (HUBTEST_read_raw(reader, &f, quiet_ms) == 0)
            out.push_back(f);
        return out;
    }
    // COD records of the frames, as "<kind> o<order> i<item> q<qty> p<price> <text>".
    Lines cods(int quiet_ms = 700)
    {
        Lines out;
        for (auto &f : frames(quiet_ms)) {
            ZV_HDR h;
            const uint8_t *d;
            ZV_COD c;
            if (zvwire_frame_decode(reinterpret_cast<const uint8_t *>(f.data()), f.size(), &h, &d) == 0 &&
                h.type == ZV_MSG_COD && zvwire_cod_decode(d, size_t(h.len), &c) == 0)
                out.push_back(std::to_string(c.type) + " o" + std::to_string(c.order_no) + " i" +
                              std::to_string(c.item_id) + " q" + std::to_string(c.qty) + " p" +
                              std::to_string(c.price) + " " + c.mnemonic);
        }
        return out;
    }
    // Reads the program's output until a line holds text.
    bool output_has(const std::string &text, int timeout_ms = 5000)
    {
        std::string line;
        while (HUBTEST_read_line(&proc, &line, timeout_ms) == 0)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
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
    std::string reg;
    ASSERT_EQ(HUBTEST_read_raw(s.reader, &reg, 5000), 0);
    std::string want = std::string("{") + std::string("\x06\0\0\0\x08\0\0\0\0\x10\0\0\0\0\0\0", 16) + "zvpan90" +
                       std::string(13, '\0') + "}~";
    EXPECT_EQ(reg, want);
    // Each command split over writes, with a day-part broadcast in the middle.
    for (std::string part : {std::string("\x02~"), std::string("A"), broadcast(ZV_MSG_TOD), std::string("T\x03"),
                             std::string("junk\x02~P"), std::string("S\x03\x02~PV"), std::string("\x03")}) {
        s.pos(part);
        usleep(50000);
    }
    EXPECT_EQ(pos_replies(s.frames()), (Lines{"OK\x03", "12345678\x03", "000000000000\x03"}));
    kill(s.proc.pid, SIGTERM);
    EXPECT_EQ(HUBTEST_wait(&s.proc, 5000), 2);
}

TEST(PanProgram, GracefulLineOnSigtermAndStatus252WhenTheHubCloses)
{
    {
        Session s;
        s.start("zvpan90", {"-D"});
        ASSERT_TRUE(s.output_has("zvpan90 entering Mainloop"));
        kill(s.proc.pid, SIGTERM);
        EXPECT_TRUE(s.output_has(": zvpan90 exiting gracefully."));
        EXPECT_EQ(HUBTEST_wait(&s.proc, 5000), 2);
    }
    Session s;
    s.start("zvpan77");
    std::string reg;
    ASSERT_EQ(HUBTEST_read_raw(s.reader, &reg, 5000), 0);
    shutdown(s.fd, SHUT_RDWR);
    EXPECT_EQ(HUBTEST_wait(&s.proc, 5000), 252);
}

TEST(PanProgram, OneOrderPerModelThroughTheHubLink)
{
    for (auto &f : feeds()) {
        SCOPED_TRACE(f.program);
        Session s;
        s.start(f.program);
        std::string reg;
        ASSERT_EQ(HUBTEST_read_raw(s.reader, &reg, 5000), 0);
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
        kill(s.proc.pid, SIGTERM);
        EXPECT_EQ(HUBTEST_wait(&s.proc, 5000), 2);
    }
}

TEST(PanProgram, Zvpan55KeepsItsKeepAliveFile)
{
    Session s;
    s.start("zvpan55");
    struct stat st;
    auto appears = [&]() {
        for (int i = 0; i < 50; i++) {
            if (lstat("/tmp/zvpan55", &st) == 0)
                return true;
            usleep(100000);
        }
        return false;
    };
    ASSERT_TRUE(appears());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4);
    unlink("/tmp/zvpan55");
    EXPECT_TRUE(appears()); // within about a second; 5 s allowed for a loaded machine
    kill(s.proc.pid, SIGTERM);
    EXPECT_EQ(HUBTEST_wait(&s.proc, 5000), 2);
}

TEST(PanProgram, RunsOnWithoutAHubAndPrintsItsVersion)
{
    std::string out;
    EXPECT_EQ(HUBTEST_run({ZVTEST_program("zvpan55"), "-v"}, &out, 5000), 0);
    EXPECT_EQ(out, "1.2-PXB-PROD-QK.100520\n");
    EXPECT_EQ(HUBTEST_run({ZVTEST_program("zvpan90"), "-v"}, &out, 5000), 0);
    EXPECT_EQ(out, "1.00\n");
    HUBTEST_PROC p;
    ASSERT_EQ(HUBTEST_spawn(&p, {ZVTEST_program("zvpan70")}), 0);
    EXPECT_EQ(HUBTEST_wait(&p, 1500), -1); // still running (then killed)
}
} // namespace

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
