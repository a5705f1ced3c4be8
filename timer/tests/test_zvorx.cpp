// The zvorx program as a real process: options and start-up failures, the
// hub link against a fake hub on loopback (TRIPs in, VEHICLE reports out),
// signals, and fast pad playback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/zvmsg.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

const std::string ZVORX = ZVTEST_program("zvorx");

// A scratch directory with rx.conf; zvorx runs there.
class Zvorx : public ::testing::Test {
protected:
    std::string dir;
    CHILD zvorx;
    int hub = -1;      // fake hub listener
    HUBTEST_PEER conn; // zvorx's connection to it
    int hub_port = 0;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zvorx_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        CHILD_signal(&zvorx, SIGKILL);
        CHILD_wait(&zvorx, 10000);
        if (hub >= 0)
            close(hub);
        std::filesystem::remove_all(dir);
    }
    void write_file(const std::string &name, const std::string &text) { TESTFILE_write(dir + "/" + name, text); }
    // Listens on a free loopback port and names it in rx.conf after conf.
    void fake_hub(const std::string &conf)
    {
        hub = HUBTEST_listen_tcp(0);
        ASSERT_GE(hub, 0);
        hub_port = HUBTEST_local_port(hub);
        write_file("rx.conf", conf + "IPPort = " + std::to_string(hub_port) + "\n");
    }
    // env: NAME=value settings for it; held_output: its standard output
    // goes to a pipe that is full from the start and that nobody reads;
    // quiet: its standard error goes to /dev/null.
    void start(std::vector<std::string> args, const std::vector<std::string> &env = {}, bool held_output = false,
               bool quiet = false)
    {
        args.insert(args.begin(), ZVORX);
        if (quiet)
            args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null"});
        CHILD_OPTIONS opt = {.env = {"ZVROOT"}, .cwd = dir};
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        if (held_output) {
            opt.held_stdout = 4096;
            opt.held_full = true;
        }
        ASSERT_EQ(CHILD_start(&zvorx, args, opt), 0);
    }
    // Exit status, or -1 when it does not end within timeout_ms.
    int wait_exit(int timeout_ms = 10000) { return CHILD_wait(&zvorx, timeout_ms); }
    int run(std::vector<std::string> args)
    {
        start(std::move(args));
        return wait_exit();
    }
    std::string out() { return CHILD_text(&zvorx, CHILD_OUT); }
    std::string err() { return CHILD_text(&zvorx, CHILD_ERR); }

    void accept_zvorx() { ASSERT_EQ(HUBTEST_peer_accept(&conn, hub, 10000), 0) << err(); }
    // The next frame from zvorx within timeout_ms; empty on time-out or close.
    std::string next_frame(int timeout_ms = 5000)
    {
        std::string f;
        return HUBTEST_read_raw(&conn, &f, timeout_ms) == 0 ? f : "";
    }
    void send(int type, int flags)
    {
        ASSERT_EQ(HUBTEST_send(&conn, HUBTEST_frame(type, ZV_ID_TRIP, flags, "test")), 0);
    }
    // TRIP codes with a pause (ms) before each: the car's drive.
    void trips(std::initializer_list<std::pair<int, int>> codes)
    {
        for (auto [pause, code] : codes) {
            usleep(pause * 1000);
            send(ZV_MSG_TRIP, code);
        }
    }
};

const std::string LANE = "orderPad = D1\nservePad = D2\n"
                         "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n";

std::string hex(const std::string &bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// The text with each ctime-style stamp ("Mon Jan  1 10:00:00 2024") as "<time>".
std::string without_times(const std::string &text)
{
    // A: capital, a: small letter, d: digit, _: digit or blank; others as they are.
    const std::string form = "Aaa Aaa _d dd:dd:dd dddd";
    auto stamp_at = [&](size_t at) {
        for (size_t i = 0; i < form.size(); i++) {
            unsigned char c = text[at + i];
            bool ok = form[i] == 'A'   ? isupper(c)
                      : form[i] == 'a' ? islower(c)
                      : form[i] == 'd' ? isdigit(c)
                      : form[i] == '_' ? (isdigit(c) || c == ' ')
                                       : c == form[i];
            if (!ok)
                return false;
        }
        return true;
    };
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (at + form.size() <= text.size() && stamp_at(at)) {
            out += "<time>";
            at += form.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

} // namespace

TEST_F(Zvorx, OptionsAndStartupFailures)
{
    const std::string usage_head = "Usage:\n";
    struct Case {
        std::string conf; // rx.conf, or "-" for none
        std::vector<std::string> args;
        int status;
        const char *on_stdout;
        const char *on_stderr;
    } cases[] = {
        {"-", {"-v"}, 0, "zvorx version 2012-05-24_15:23:45\n", ""},
        {"-", {"-x", "-v", "-q"}, 0, "zvorx version 2012-05-24_15:23:45\n", "Unrecognized option: -x\n"},
        {"-", {"-f", "-p", "pads.csv"}, 2, "", "Option -f can only be used with -p\nUsage:\n"},
        {"-", {"-q"}, 2, "", "Unrecognized option: -q\nUsage:\n"},
        {"-", {"-c"}, 2, "", "Option -c requires an operand\nUsage:\n"},
        {"-", {"-d", "-g"}, 1, "", "ERROR: Failed to read configuration file \"rx.conf\""},
        {"-", {"-d", "-g", "-c", "other.conf"}, 1, "", "Failed to read configuration file \"other.conf\""},
        {LANE + "showCars = cw_uks\n",
         {"-d"},
         1,
         "",
         "U.K. Special graphics has unrecognized groundloop configuration."},
        {LANE + "showCars = cw_uks\n", {"-d"}, 1, "", "Failed to create graphical display."},
        {LANE + "IPPort = abc\n", {"-d", "-g"}, 1, "", "\"abc\" is not a positive integer."},
        {LANE + "IPPort = 0\n", {"-d", "-g"}, 1, "", "\"0\" is not a positive integer."},
        {LANE + "IPAddress = no.such.host.invalid\n",
         {"-d", "-g"},
         1,
         "",
         "gethostbyname(\"no.such.host.invalid\") failed: "},
        {"orderPad = X1\n", {"-d", "-g"}, 1, "", "Failed to create station group."},
        {"orderPad = D1\norderPad_maxCarsInQueue = many\n", {"-d", "-g"}, 1, "", "Failed to create station group."},
        {"orderPad = D1\norderPad_maxCarsInQueue = 4294967295\n",
         {"-d", "-g", "-t"},
         1,
         "",
         "Failed to create station group."},
        {LANE + "slowpoke = nan\n", {"-d", "-g"}, 1, "", "slowpoke must be more than 0 and at most 86400 seconds."},
        {"sendORXMessages = Yes\n", {"-d", "-g"}, 1, "", "sendORXMessages = Yes"},
        {LANE, {"-d", "-g", "-p", "missing.csv"}, 1, "", "No events read from padfile \"missing.csv\""},
        {LANE, {"-d", "-g", "-p", "empty.csv", "-f"}, 1, "", "No events read from padfile \"empty.csv\""},
    };
    write_file("empty.csv", "x,1,2\n");
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        unlink((dir + "/rx.conf").c_str());
        if (c.conf != "-")
            write_file("rx.conf", c.conf);
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_EQ(out().find(c.on_stdout), 0u) << out();
        EXPECT_NE(err().find(c.on_stderr), std::string::npos) << err();
    }
}

TEST_F(Zvorx, UsageTextIsExact)
{
    EXPECT_EQ(run({"-q"}), 2);
    EXPECT_EQ(err(),
              std::string("Unrecognized option: -q\nUsage:\n") + ZVORX +
                  " [-p padfile [-f][-l]] [-c conffile]\n\t-c  conffile (where conffile is a timer configuration "
                  "file)\n\t-d  (turn debug on)\n\t-p  padfile (where padfile is a file from zvpad)\n\t\t-l  (loop "
                  "the pad file)\n\t\t-f  (run faster than real-time)\n\t-t  (show text display)\n\t-g  (NO "
                  "graphical display)\n\t-v  (display version number)\n");
}

TEST_F(Zvorx, ConnectFailureIsStatusOne)
{
    fake_hub(LANE);
    close(hub); // nothing listens on that port any more
    hub = -1;
    EXPECT_EQ(run({"-d", "-g"}), 1);
    EXPECT_NE(err().find("connect(\"127.0.0.1\":" + std::to_string(hub_port) + ") failed: Connection refused"),
              std::string::npos)
        << err();
}

TEST_F(Zvorx, RegistersAndReportsOneVehicleWithOrderAndServeTimes)
{
    fake_hub(LANE);
    start({"-d", "-g"});
    accept_zvorx();
    // Registration: type 6, id 0x40, mask 0x4, name "zvorx".
    std::string reg = next_frame();
    EXPECT_EQ(hex(reg), "7b"
                        "06000000"
                        "40000000"
                        "04000000"
                        "00000000"
                        "7a766f7278000000000000000000000000000000"
                        "7d7e");
    // Noise first: unknown and ignored types, TRIP codes 0 and 11.
    send(ZV_MSG_TOD, 1);
    send(ZV_MSG_COD, 1);
    send(ZV_MSG_TRIP, 0);
    send(ZV_MSG_TRIP, 11);
    trips({{50, 1}, {300, 2}, {100, 3}, {300, 4}});
    std::string f = next_frame();
    ASSERT_EQ(f.size(), 139u) << err();
    EXPECT_EQ(hex(f.substr(0, 37)), "7b"
                                    "09000000"
                                    "40000000"
                                    "00000000"
                                    "64000000"
                                    "76656869636c653a323232000000000000000000");
    EXPECT_EQ(f.substr(137), "}~");
    ZV_ORX_ORDER_EVENT r;
    ASSERT_EQ(zvwire_orx_decode((const uint8_t *)f.data() + 37, 100, &r), 0);
    EXPECT_EQ(r.flags, 0u);
    auto usec = [](const timeval &tv) { return (long long)tv.tv_sec * 1000000 + tv.tv_usec; };
    const ZV_ORX_EVENT_TIMES &order = r.event[ZV_ORX_ORDER], &serve = r.event[ZV_ORX_SERVE];
    // Stamped when zvorx reads each TRIP: in order, each occupation past the
    // 0.1 s driveby threshold.
    EXPECT_GE(usec(order.off) - usec(order.on), 100000);
    EXPECT_GE(usec(serve.on), usec(order.off));
    EXPECT_GE(usec(serve.off) - usec(serve.on), 100000);
    EXPECT_LT(usec(serve.off) - usec(order.on), 60000000);
    EXPECT_EQ(std::string(f.data() + 37 + 4, 16), std::string(16, '\0')) << "no preview";
    EXPECT_EQ(std::string(f.data() + 37 + 36, 32), std::string(32, '\0')) << "no pay, no pre-serve";
    EXPECT_EQ(std::string(f.data() + 37 + 84, 16), std::string(16, '\0')) << "no greet";
    EXPECT_NE(err().find("type 1 message with 0 data bytes (want 108) dropped"), std::string::npos);
    // The hub closes: zvorx ends with status 0 for the hub to restart it.
    HUBTEST_peer_close(&conn);
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_NE(err().find("connection lost"), std::string::npos);
}

TEST_F(Zvorx, GreetOnTypeTwelveIsRecorded)
{
    fake_hub(LANE);
    start({"-d", "-g"});
    accept_zvorx();
    next_frame();
    trips({{50, 1}, {50, 9}});
    usleep(50000); // the greet begins after the car
    send(ZV_MSG_GREET, 10);
    trips({{300, 2}, {100, 3}, {300, 4}});
    std::string f = next_frame();
    ASSERT_EQ(f.size(), 139u) << err();
    ZV_ORX_ORDER_EVENT r;
    ASSERT_EQ(zvwire_orx_decode((const uint8_t *)f.data() + 37, 100, &r), 0);
    EXPECT_NE(r.event[ZV_ORX_GREET].on.tv_sec, 0);
    EXPECT_NE(r.event[ZV_ORX_GREET].off.tv_sec, 0);
    EXPECT_NE(err().find("ZV_GREET_START"), std::string::npos);
    EXPECT_NE(err().find("ZV_GREET_FINISH"), std::string::npos);
}

TEST_F(Zvorx, DrivebyAndSendingOffGiveNoReport)
{
    struct Case {
        std::string conf;
        int order_ms;
        const char *message;
    } cases[] = {
        {"orderPad = D1\nservePad = D2\n", 100, "order: exception - driveby threshold 3 seconds unmet."},
        {LANE + "sendORXMessages = no\n", 300, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        fake_hub(c.conf);
        start({"-d", "-g"});
        accept_zvorx();
        next_frame();
        trips({{50, 1}, {c.order_ms, 2}, {100, 3}, {300, 4}});
        EXPECT_EQ(next_frame(1500), "");
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
        EXPECT_EQ(CHILD_stop(&zvorx), 0);
        EXPECT_NE(err().find("Signal 15 received - exiting."), std::string::npos);
        HUBTEST_peer_close(&conn);
        close(hub);
        hub = -1;
    }
}

TEST_F(Zvorx, SlowpokeSendsTheDriveOffBit)
{
    fake_hub(LANE + "slowpoke = 1\n");
    start({"-d", "-g"});
    accept_zvorx();
    next_frame();
    trips({{50, 1}, {300, 2}});
    // The car never reaches serve; after 1 s the tick discards it.
    std::string f = next_frame(5000);
    ASSERT_EQ(f.size(), 139u) << err();
    ZV_ORX_ORDER_EVENT r;
    ASSERT_EQ(zvwire_orx_decode((const uint8_t *)f.data() + 37, 100, &r), 0);
    EXPECT_EQ(r.flags, ZV_ORX_DRIVEOFF_FLG);
    EXPECT_NE(r.event[ZV_ORX_ORDER].off.tv_sec, 0);
    EXPECT_EQ(r.event[ZV_ORX_SERVE].on.tv_sec, 0);
    EXPECT_NE(err().find("serve: exception Slowpoke; discarding"), std::string::npos);
}

TEST_F(Zvorx, FastPadPlaybackPrintsEveryEventAndTheFinalStatistics)
{
    // One day part always in force, red above 60 s: the 90 s car misses the
    // goal, the 30 s car meets it.
    write_file("rx.conf", "orderPad = D1\nservePad = D2\norderPad_maxCarsInQueue = 1\nservePad_maxCarsInQueue = 1\n"
                          "sunday_daypart1 = 0000\nsunday_daypart1_average_time_red = 60\n");
    write_file("pads.csv", "1,1001,\"2024/01/01 10:00:00\",\"2024/01/01 10:00:40\",\"\",\"\",1299\n"
                           "2,1001,\"2024/01/01 10:01:00\",\"2024/01/01 10:01:30\",\"\",\"\",1299\n"
                           "9,1002,\"2024/01/01 10:01:40\",\"\",\"\",\"\",0\n"
                           "1,1003,\"2024/01/01 10:02:00\",\"2024/01/01 10:02:10\",\"\",\"\",1299\n"
                           "2,1003,\"2024/01/01 10:02:20\",\"2024/01/01 10:02:30\",\"\",\"\",1299\n");
    EXPECT_EQ(run({"-p", "pads.csv", "-f", "-l"}), 0) << "fast playback needs no display";
    EXPECT_EQ(
        err(),
        "pads.csv:3 - pad number 9 is not a loop from 1 to 5: \"9,1002,\"2024/01/01 10:01:40\",\"\",\"\",\"\",0\"\n");
    std::string text = without_times(out());
    std::string expected = TESTFILE_read(ZV_SOURCE_DIR "/timer/tests/data/fast_playback.out");
    EXPECT_EQ(text, expected);
}

TEST_F(Zvorx, RealTimePlaybackWithTextDisplay)
{
    write_file("rx.conf", LANE);
    write_file("pads.csv", "1,1,\"2024/01/01 10:00:00\",\"2024/01/01 10:00:01\",\"\",\"\",0\n"
                           "2,1,\"2024/01/01 10:00:02\",\"\",\"\",\"\",0\n");
    EXPECT_EQ(run({"-g", "-t", "-p", "pads.csv"}), 0) << err();
    std::string text = out();
    EXPECT_NE(text.find("\33[2J\33[;HDisplay Update 0\n"), std::string::npos);
    EXPECT_NE(text.find(" L1 L2 L3 L4\n"), std::string::npos) << "between the events";
    EXPECT_NE(text.find(" \33[7mL1\33[m L2 L3 L4\n"), std::string::npos) << "the car on loop 1";
    EXPECT_NE(text.find("Current vehicle time= 0:00\n"), std::string::npos);
    EXPECT_EQ(text.find("PAD_EVENT"), std::string::npos) << "no event blocks in real time";
}

namespace {

// TRIP frames for loop 4 (no station watches it), on and off in turn.
std::string trip_burst(int frames)
{
    std::string out;
    for (int i = 0; i < frames; i++)
        out += HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, 7 + i % 2, "flood");
    return out;
}

} // namespace

TEST_F(Zvorx, SigtermEndsItWhileTripsArriveAsFastAsTheyCanBeSent)
{
    fake_hub(LANE);
    // Debug mode traces every TRIP (to nowhere here), so zvorx reads more
    // slowly than the test sends: its link is readable on every pass.
    start({"-d", "-g"}, {}, false, true);
    accept_zvorx();
    next_frame();
    const std::string burst = trip_burst(1000);
    std::atomic<long long> sent{0};
    std::thread flood([&] {
        for (;;) {
            ssize_t n = ::send(conn.fd, burst.data(), burst.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    });
    // Far more than the socket buffers hold: zvorx is reading the flood.
    EXPECT_TRUE(TESTCLOCK_wait_until([&] { return sent >= 16 * 1024 * 1024; }, 60000));
    int64_t t0 = TESTCLOCK_now_ms();
    CHILD_signal(&zvorx, SIGTERM);
    int status = wait_exit(10000);
    int64_t took = TESTCLOCK_now_ms() - t0;
    shutdown(conn.fd, SHUT_RDWR);
    flood.join();
    EXPECT_EQ(status, 0);
    // Well under a second as a rule; the bound leaves room for a loaded
    // machine (before, zvorx went on reading the flood and never ended).
    EXPECT_LT(took, 5000) << "SIGTERM under a TRIP flood took " << took << " ms";
}

TEST_F(Zvorx, TextDisplayIntoAPipeNobodyReadsNeverHoldsUpTheLane)
{
    fake_hub(LANE);
    // Not in debug mode: its traces go to standard output as well, a pipe
    // full before zvorx starts, an ordinary blocking stdout to zvorx.
    start({"-g", "-t"}, {}, true);
    accept_zvorx();
    next_frame();
    trips({{300, 1}, {300, 2}, {100, 3}, {300, 4}});
    std::string f = next_frame();
    ASSERT_EQ(f.size(), 139u) << "the car's VEHICLE report";
    EXPECT_EQ(hex(f.substr(1, 4)), "09000000");
    CHILD_signal(&zvorx, SIGTERM);
    EXPECT_EQ(wait_exit(), 0);
}

// A step of the wall clock by an hour while the car is at the order point:
// its durations come from the monotonic clock. The clock library reads the
// offset from a file on every call, so the test steps it mid-car.
TEST_F(Zvorx, WallClockStepOfAnHourLeavesTheCarsDurationsRight)
{
    const char *asan = getenv("ASAN_OPTIONS");
    std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0";
    for (const char *step : {"+3600", "-3600"}) {
        SCOPED_TRACE(step);
        write_file("faketime.rc", "+0\n");
        fake_hub(LANE);
        start({"-d", "-g"},
              {"LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1", "FAKETIME_TIMESTAMP_FILE=" + dir + "/faketime.rc",
               "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", asan_options});
        accept_zvorx();
        next_frame();
        trips({{50, 1}});
        usleep(150000);
        write_file("faketime.next", std::string(step) + "\n");
        ASSERT_EQ(rename((dir + "/faketime.next").c_str(), (dir + "/faketime.rc").c_str()), 0);
        trips({{150, 2}, {100, 3}, {300, 4}});
        std::string f = next_frame();
        ASSERT_EQ(f.size(), 139u) << err();
        ZV_ORX_ORDER_EVENT r;
        ASSERT_EQ(zvwire_orx_decode((const uint8_t *)f.data() + 37, 100, &r), 0);
        auto usec = [](const timeval &tv) { return (long long)tv.tv_sec * 1000000 + tv.tv_usec; };
        const ZV_ORX_EVENT_TIMES &order = r.event[ZV_ORX_ORDER], &serve = r.event[ZV_ORX_SERVE];
        EXPECT_EQ(r.flags, 0u) << "not a drive-off";
        EXPECT_GE(usec(order.off) - usec(order.on), 250000);
        EXPECT_LT(usec(order.off) - usec(order.on), 10000000);
        EXPECT_GE(usec(serve.on), usec(order.off));
        EXPECT_GE(usec(serve.off) - usec(serve.on), 250000);
        EXPECT_LT(usec(serve.off) - usec(order.on), 20000000);
        EXPECT_EQ(err().find("exception"), std::string::npos) << err();
        CHILD_signal(&zvorx, SIGTERM);
        EXPECT_EQ(wait_exit(), 0);
        HUBTEST_peer_close(&conn);
        close(hub);
        hub = -1;
    }
}
