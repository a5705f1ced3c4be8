// The zvorx program as a real process: options and start-up failures, the
// hub link against a fake hub on loopback (TRIPs in, VEHICLE reports out),
// signals, and fast pad playback.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/zvmsg.h"

namespace {

const char *ZVORX = ZV_BINARY_DIR "/bin/zvorx";

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A scratch directory with rx.conf; zvorx runs there with its output in files.
class Zvorx : public ::testing::Test {
protected:
    std::string dir;
    pid_t pid = -1;
    int hub = -1;  // fake hub listener
    int conn = -1; // zvorx's connection to it
    int hub_port = 0;
    FRAMER *framer = nullptr;
    static std::vector<std::string> frames;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zvorx_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        frames.clear();
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (conn >= 0)
            close(conn);
        if (hub >= 0)
            close(hub);
        if (framer)
            FRAMER_destructor(framer);
        std::string rm = "rm -rf " + dir;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
    void write_file(const std::string &name, const std::string &text) { std::ofstream(dir + "/" + name) << text; }
    // Listens on a free loopback port and names it in rx.conf after conf.
    void fake_hub(const std::string &conf)
    {
        hub = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(hub, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(hub, (sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(listen(hub, 1), 0);
        socklen_t len = sizeof a;
        getsockname(hub, (sockaddr *)&a, &len);
        hub_port = ntohs(a.sin_port);
        write_file("rx.conf", conf + "IPPort = " + std::to_string(hub_port) + "\n");
    }
    // out_fd: zvorx's standard output (default: the file "stdout"); env:
    // NAME=value settings for it; err_path: its standard error.
    void start(std::vector<std::string> args, int out_fd = -1, const std::vector<std::string> &env = {},
               const char *err_path = "stderr")
    {
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            int out = out_fd >= 0 ? out_fd : open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            for (const std::string &e : env)
                putenv(strdup(e.c_str()));
            unsetenv("ZVROOT");
            std::vector<char *> argv = {(char *)ZVORX};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ZVORX, argv.data());
            _exit(127);
        }
    }
    // Exit status, or -1 when it does not end within timeout_ms.
    int wait_exit(int timeout_ms = 10000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            int st;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            usleep(10000);
        }
        return -1;
    }
    int run(std::vector<std::string> args)
    {
        start(std::move(args));
        return wait_exit();
    }
    std::string out() { return slurp(dir + "/stdout"); }
    std::string err() { return slurp(dir + "/stderr"); }

    void accept_zvorx()
    {
        pollfd p = {hub, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << err();
        conn = accept4(hub, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(conn, 0);
        framer = zv_io_open(512, [](const unsigned char *f, int n) { frames.emplace_back((const char *)f, n); });
    }
    // The next frame from zvorx within timeout_ms; empty on time-out or close.
    std::string next_frame(int timeout_ms = 5000)
    {
        for (int waited = 0; frames.empty() && waited < timeout_ms; waited += 50) {
            pollfd p = {conn, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                unsigned char buf[512];
                ssize_t n = read(conn, buf, sizeof buf);
                if (n <= 0)
                    break;
                FRAMER_feed(framer, buf, (int)n);
            }
        }
        if (frames.empty())
            return "";
        std::string f = frames.front();
        frames.erase(frames.begin());
        return f;
    }
    void send(int type, int flags) { ASSERT_EQ(send_zvmsgx(conn, ZV_ID_TRIP, type, flags, "test", nullptr, 0), 0); }
    // TRIP codes with a pause (ms) before each.
    void trips(std::initializer_list<std::pair<int, int>> codes)
    {
        for (auto [pause, code] : codes) {
            usleep(pause * 1000);
            send(ZV_MSG_TRIP, code);
        }
    }
};

std::vector<std::string> Zvorx::frames;

const std::string LANE = "orderPad = D1\nservePad = D2\n"
                         "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n";

// Every local time in the ctime layout ("Tue Nov 14 22:13:20 2023") as "<time>".
std::string mask_ctime(const std::string &text)
{
    // U upper-case letter, l lower-case letter, s blank or digit, d digit.
    static const std::string shape = "Ull Ull sd dd:dd:dd dddd";
    auto fits = [&](size_t at) {
        for (size_t i = 0; i < shape.size(); i++) {
            char c = text[at + i];
            bool ok = shape[i] == 'U'   ? isupper((unsigned char)c)
                      : shape[i] == 'l' ? islower((unsigned char)c)
                      : shape[i] == 's' ? c == ' ' || isdigit((unsigned char)c)
                      : shape[i] == 'd' ? isdigit((unsigned char)c)
                                        : c == shape[i];
            if (!ok)
                return false;
        }
        return true;
    };
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (at + shape.size() <= text.size() && fits(at)) {
            out += "<time>";
            at += shape.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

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
    close(conn);
    conn = -1;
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
    usleep(50000);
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
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(), 0);
        EXPECT_NE(err().find("Signal 15 received - exiting."), std::string::npos);
        close(conn);
        close(hub);
        conn = hub = -1;
        FRAMER_destructor(framer);
        framer = nullptr;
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
    std::string text = mask_ctime(out());
    std::string expected = slurp(ZV_SOURCE_DIR "/timer/tests/data/fast_playback.out");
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
std::vector<uint8_t> trip_burst(int frames)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; i++) {
        ZV_HDR h;
        zvwire_hdr_set(&h, ZV_MSG_TRIP, ZV_ID_TRIP, 7 + i % 2, 0, "flood");
        uint8_t f[ZV_FRAME_OVERHEAD];
        EXPECT_EQ(zvwire_frame_encode(&h, nullptr, f, sizeof f), (long)sizeof f);
        out.insert(out.end(), f, f + sizeof f);
    }
    return out;
}

long long elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

TEST_F(Zvorx, SigtermEndsItWhileTripsArriveAsFastAsTheyCanBeSent)
{
    fake_hub(LANE);
    // Debug mode traces every TRIP (to nowhere here), so zvorx reads more
    // slowly than the test sends: its link is readable on every pass.
    start({"-d", "-g"}, -1, {}, "/dev/null");
    accept_zvorx();
    next_frame();
    const std::vector<uint8_t> burst = trip_burst(1000);
    std::atomic<long long> sent{0};
    std::thread flood([&] {
        for (;;) {
            ssize_t n = ::send(conn, burst.data(), burst.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    });
    // Far more than the socket buffers hold: zvorx is reading the flood.
    for (int waited = 0; sent < 16 * 1024 * 1024 && waited < 60000; waited += 10)
        usleep(10000);
    EXPECT_GE(sent.load(), 16 * 1024 * 1024);
    auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = wait_exit(10000);
    long long took = elapsed_ms(t0);
    shutdown(conn, SHUT_RDWR);
    flood.join();
    EXPECT_EQ(status, 0);
    // Well under a second as a rule; the bound leaves room for a loaded
    // machine (before, zvorx went on reading the flood and never ended).
    EXPECT_LT(took, 5000) << "SIGTERM under a TRIP flood took " << took << " ms";
}

TEST_F(Zvorx, TextDisplayIntoAPipeNobodyReadsNeverHoldsUpTheLane)
{
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // Full before zvorx starts; zvorx gets it as an ordinary blocking stdout.
    ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    std::string fill(4096, 'x');
    while (write(p[1], fill.data(), fill.size()) > 0) {
    }
    ASSERT_EQ(fcntl(p[1], F_SETFL, 0), 0);
    fake_hub(LANE);
    // Not in debug mode: its traces go to standard output as well.
    start({"-g", "-t"}, p[1]);
    accept_zvorx();
    next_frame();
    trips({{300, 1}, {300, 2}, {100, 3}, {300, 4}});
    std::string f = next_frame();
    ASSERT_EQ(f.size(), 139u) << "the car's VEHICLE report";
    EXPECT_EQ(hex(f.substr(1, 4)), "09000000");
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(), 0);
    close(p[0]);
    close(p[1]);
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
        start({"-d", "-g"}, -1,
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
        kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(), 0);
        close(conn);
        close(hub);
        conn = hub = -1;
        FRAMER_destructor(framer);
        framer = nullptr;
    }
}
