// zvpad as a real process in a private namespace: the real hub, a test peer
// sending what the timer and the translators send, the pad file in
// /zv/var, its report read back with -R and replayed by the timer.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/zvwire.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "zvcircular.h"

namespace {

const char PAD_FILE[] = "/zv/var/pad.zvs";

struct Zvpad : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        char tmpl[] = "/tmp/zvpadXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        mkdir("/zv/var", 0755);
    }
    // Runs zvpad with args to its end: its exit status, its output and error.
    static int run(const std::vector<std::string> &args, std::string *out, std::string *err)
    {
        std::vector<std::string> argv = {ZVTEST_program("zvpad")};
        argv.insert(argv.end(), args.begin(), args.end());
        CHILD c;
        if (CHILD_start(&c, argv) != 0)
            return -1;
        int status = CHILD_wait(&c, 10000);
        *out = CHILD_text(&c);
        *err = CHILD_text(&c, CHILD_ERR);
        return status;
    }
    // zvpad -R: its exit status, the report in *out.
    int report(std::string *out, std::string *err = nullptr)
    {
        std::string e;
        return run({"-R"}, out, err ? err : &e);
    }
    std::vector<std::string> report_lines()
    {
        std::string out;
        std::vector<std::string> lines;
        if (report(&out) != 0)
            return lines;
        for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(out.substr(at, nl - at));
        return lines;
    }
};

std::string local(time_t t)
{
    char buf[32];
    struct tm tm;
    strftime(buf, sizeof buf, "%Y/%m/%d %T", localtime_r(&t, &tm));
    return buf;
}

std::string vehicle(const std::vector<std::pair<int, std::pair<double, double>>> &pairs, uint32_t flags = 0)
{
    ZV_ORX_ORDER_EVENT r = {};
    r.flags = flags;
    for (const auto &p : pairs) {
        for (int k = 0; k < 2; k++) {
            double t = k == 0 ? p.second.first : p.second.second;
            struct timeval tv = {(time_t)t, (suseconds_t)((t - (double)(time_t)t) * 1e6)};
            (k == 0 ? r.event[p.first].on : r.event[p.first].off) = tv;
        }
    }
    uint8_t data[ZV_ORX_SIZE];
    zvwire_orx_encode(&r, data);
    return HUBTEST_frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "zvorx", data, sizeof data);
}

std::string cod(int type, int order_no, int price = 0)
{
    ZV_COD c = {};
    c.type = type;
    c.order_no = order_no;
    c.price = price;
    return HUBTEST_cod_frame(0, c, "xlt");
}

std::string trip(int code) { return HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, code, "loopevent"); }

TEST_F(Zvpad, CommandLineReportAndStartErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char *file; // the pad file's contents, null: none
        int status;
        std::string out, err;
    } cases[] = {
        {{"-v"}, nullptr, 0, "zvpad version 5.0.0-ZV7900-PROD-QK.100726\n", ""},
        {{"-h"}, nullptr, 2, "", "Usage:\n"},
        {{"-x"}, nullptr, 2, "", "Unrecognized option: -x\nUsage:\n"},
        {
            {"-R"}, nullptr, 1, "", "zvpad.cpp:", /* then the open failure with the system's text */
        },
        {{"-R"}, "\x24\0\0\0\0\0\0\0", 1, "", "header is not valid"},
        {{"-d"}, nullptr, 2, "", "connect() failed for \"127.0.0.1:10162\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        unlink(PAD_FILE);
        if (c.file) {
            std::string bytes(c.file, 8);
            bytes += std::string(20, '\0');
            TESTFILE_write(PAD_FILE, bytes);
        }
        std::string out, err;
        EXPECT_EQ(c.status, run(c.args, &out, &err));
        EXPECT_EQ(c.out, out);
        EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    }
    std::string out, err;
    unlink(PAD_FILE);
    EXPECT_EQ(1, report(&out, &err));
    EXPECT_NE(std::string::npos,
              err.find("ZVCIRCULAR_open(\"/zv/var/pad.zvs\") failed: " + std::string(strerror(ENOENT))))
        << err;
}

TEST_F(Zvpad, RecordsPassesPairsOrdersAndTheTimerReplaysThem)
{
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    CHILD pad;
    ASSERT_EQ(0, CHILD_start(&pad, {ZVTEST_program("zvpad"), "-d"}));
    ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvpad"));
    HUBTEST_PEER peer;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&peer, 10162));

    // A car of eleven minutes ago: past the hold time, written at once.
    time_t base = time(nullptr) - 700;
    ASSERT_EQ(0, HUBTEST_send(&peer, vehicle({{ZV_ORX_ORDER, {base + 0.4, base + 40.4}},
                                              {ZV_ORX_SERVE, {base + 60.0, base + 90.2}},
                                              {ZV_ORX_PREVIEW, {base - 20.0, base - 19.0}}})));
    std::vector<std::string> lines;
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return (lines = report_lines()).size() == 3; }, 10000));
    EXPECT_EQ("1,0,\"" + local(base - 20) + "\",\"" + local(base - 17) + "\",\"\",\"\",0", lines[0])
        << "a pass of a second lasts three";
    EXPECT_EQ("2,0,\"" + local(base) + "\",\"" + local(base + 40) + "\",\"\",\"\",0", lines[1]);
    EXPECT_EQ("4,0,\"" + local(base + 60) + "\",\"" + local(base + 90) + "\",\"\",\"\",0", lines[2]);

    // An order taken while a car stands on the order pad: held (its pad went
    // off seconds ago), paired with the order, and written when zvpad stops.
    time_t now = time(nullptr);
    ASSERT_EQ(0, HUBTEST_send(&peer, cod(ZV_COD_ORDER_START, 17)));
    ASSERT_EQ(0, HUBTEST_send(&peer, cod(ZV_COD_ORDER_TOTAL, 17, 1299)));
    ASSERT_EQ(0, HUBTEST_send(&peer, cod(ZV_COD_ORDER_FINISH, 17)));
    ASSERT_EQ(0, HUBTEST_send(&peer, vehicle({{ZV_ORX_ORDER, {now - 30.0, now - 5.0}}})));
    ASSERT_EQ(0, HUBTEST_send(&peer, vehicle({{ZV_ORX_ORDER, {now - 30.0, now - 5.0}}}, ZV_ORX_DRIVEOFF_FLG)));
    ASSERT_TRUE(CHILD_wait_text(&pad, "Skipping ORX driveoff record.", 10000, CHILD_ERR));
    EXPECT_EQ(3u, report_lines().size()) << "the new pass is held";

    EXPECT_EQ(0, CHILD_stop(&pad));
    lines = report_lines();
    ASSERT_EQ(4u, lines.size());
    std::string prefix = "2,17,\"" + local(now - 30) + "\",\"" + local(now - 5) + "\",\"";
    EXPECT_EQ(prefix, lines[3].substr(0, prefix.size()));
    EXPECT_EQ(",1299", lines[3].substr(lines[3].size() - 5));
    EXPECT_EQ(std::string::npos, lines[3].find("\"\"")) << "order start and finish are set: " << lines[3];

    // The timer replays the report: the same station times.
    std::string csv;
    for (const std::string &l : lines)
        csv += l + "\n";
    TESTFILE_write(dir + "/pads.csv", csv);
    TESTFILE_write(dir + "/rx.conf", "orderPad = D2\nservePad = D4\norderPad_maxCarsInQueue = 1\n"
                                     "servePad_maxCarsInQueue = 1\nsunday_daypart1 = 0000\n");
    std::string out;
    ASSERT_EQ(0, CHILD_run({ZVTEST_program("zvorx"), "-c", dir + "/rx.conf", "-p", dir + "/pads.csv", "-f"}, &out));
    for (const char *station :
         {"tv_prev_duration= 40.0 secs", "tv_prev_duration= 30.0 secs", "tv_prev_duration= 25.0 secs"})
        EXPECT_NE(std::string::npos, out.find(station)) << station;
}

TEST_F(Zvpad, LegacyModeRecordsTripsAndKeepsThemWhenTheHubGoesAway)
{
    auto hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_EQ(0, HUBTEST_hub_start(hub.get(), ""));
    ASSERT_TRUE(HUBTEST_hub_ready(hub.get()));
    CHILD pad;
    ASSERT_EQ(0, CHILD_start(&pad, {ZVTEST_program("zvpad"), "-d", "-l"}));
    ASSERT_TRUE(HUBTEST_hub_registered(hub.get(), "zvpad"));
    HUBTEST_PEER peer;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&peer, 10162));
    // Input 2 off without an on: nothing; input 1 on, then off twice: two
    // records with the same pad on.
    for (int code : {4, 1, 2, 2, 11})
        ASSERT_EQ(0, HUBTEST_send(&peer, trip(code)));
    ASSERT_TRUE(CHILD_wait_text(&pad, "Encountered unrecognized ZVMSG->flags= 11", 10000, CHILD_ERR));
    EXPECT_TRUE(report_lines().empty()) << "held for a minute";

    hub.reset(); // the hub stops: zvpad ends, writing what it held
    EXPECT_EQ(1, CHILD_wait(&pad, 15000));
    EXPECT_NE(std::string::npos, CHILD_text(&pad, CHILD_ERR).find("lost connection to zvserver."));
    std::vector<std::string> lines = report_lines();
    ASSERT_EQ(2u, lines.size());
    for (const std::string &l : lines)
        EXPECT_EQ("1,0,\"", l.substr(0, 5)) << l;
    EXPECT_EQ(lines[0].substr(0, 26), lines[1].substr(0, 26)) << "the same pad on";
}

// A recorder with the hub and a peer; the recorder is started with -d.
struct Recorder {
    HUBTEST_HUB hub;
    CHILD pad;
    HUBTEST_PEER peer;
    void start(std::vector<std::string> args = {})
    {
        ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
        ASSERT_TRUE(HUBTEST_hub_ready(&hub));
        std::vector<std::string> argv = {ZVTEST_program("zvpad"), "-d"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(0, CHILD_start(&pad, argv));
        ASSERT_TRUE(HUBTEST_hub_registered(&hub, "zvpad"));
        ASSERT_EQ(0, HUBTEST_peer_tcp(&peer, 10162));
    }
    // Sends a pass of long ago (written at once) or of seconds ago (held).
    void pass(bool held)
    {
        time_t t = time(nullptr) - (held ? 30 : 700);
        ASSERT_EQ(0, HUBTEST_send(&peer, vehicle({{ZV_ORX_SERVE, {t + 0.0, t + 20.0}}})));
        // A drive-off report after it: its log line says the pass was taken.
        ASSERT_EQ(0, HUBTEST_send(&peer, vehicle({{ZV_ORX_SERVE, {t + 0.0, t + 20.0}}}, ZV_ORX_DRIVEOFF_FLG)));
    }
};

int count_skips(CHILD *c)
{
    int n = 0;
    const std::string &t = CHILD_text(c, CHILD_ERR);
    for (size_t at = 0; (at = t.find("Skipping ORX driveoff record.", at)) != std::string::npos; at++)
        n++;
    return n;
}

TEST_F(Zvpad, OneRecorderAtATimeAndNoLinkFollowed)
{
    {
        Recorder r;
        r.start();
        r.pass(false);
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return report_lines().size() == 1; }, 10000));
        // A second recorder would replace or interleave with the first's file.
        std::string out, err;
        EXPECT_EQ(1, run({"-d"}, &out, &err));
        EXPECT_NE(std::string::npos, err.find("another zvpad is recording to /zv/var/pad.zvs: not started")) << err;
        r.pass(false);
        EXPECT_TRUE(TESTCLOCK_wait_until([&] { return report_lines().size() == 2; }, 10000));
        EXPECT_EQ(0, CHILD_stop(&r.pad));
    }

    // A pad.zvs that is a link to another pad-format file: that file is
    // left alone, and the recorder says why nothing is written; as every
    // message tries the file again, once a second at most, with the count.
    std::string target = dir + "/other.zvs";
    ZVCIRCULAR_FILE f = {};
    ASSERT_EQ(0, ZVCIRCULAR_create(&f, target.c_str(), 36, 1500, 3));
    unlink(PAD_FILE);
    ASSERT_EQ(0, symlink(target.c_str(), PAD_FILE));
    const std::string why = "/zv/var/pad.zvs is a symbolic link, not followed: nothing written";
    int64_t started = TESTCLOCK_now_ms();
    Recorder r;
    r.start();
    r.pass(false);
    EXPECT_TRUE(CHILD_wait_text(&r.pad, why, 10000, CHILD_ERR));
    std::string orders;
    for (int i = 0; i < 2000; i++)
        orders += cod(ZV_COD_ORDER_START, i);
    ASSERT_EQ(0, HUBTEST_send(&r.peer, orders));
    r.pass(false); // its drive-off is logged once the orders were taken
    ASSERT_TRUE(TESTCLOCK_wait_until([&] { return count_skips(&r.pad) == 2; }, 10000)) << CHILD_text(&r.pad, CHILD_ERR);
    EXPECT_EQ(0, CHILD_stop(&r.pad));
    int64_t seconds = (TESTCLOCK_now_ms() - started) / 1000;
    const std::string &err = CHILD_text(&r.pad, CHILD_ERR);
    EXPECT_LE(CHILD_count_text(&r.pad, why, CHILD_ERR), size_t(seconds + 2)) << err.substr(0, 2000);
    EXPECT_NE(std::string::npos, err.find(why + " (")) << err.substr(0, 2000);
    ASSERT_EQ(0, ZVCIRCULAR_open(&f, target.c_str()));
    int count = -1;
    EXPECT_EQ(0, ZVCIRCULAR_recordStats(&f, nullptr, &count, nullptr, nullptr));
    EXPECT_EQ(0, count) << "nothing appended to the link's target";
    ZVCIRCULAR_close(&f);
    unlink(PAD_FILE);
}

TEST_F(Zvpad, LastFlushWaitsForAReportsLockAndLogsALoss)
{
    struct Case {
        const char *name;
        bool released; // the lock is let go soon after the stop
        size_t lines;
        bool loss_logged;
    } cases[] = {
        {"a report reading as the recorder stops", true, 2, false},
        {"a lock held past the wait", false, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(PAD_FILE);
        Recorder r;
        r.start();
        r.pass(false);
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return report_lines().size() == 1; }, 10000));
        r.pass(true);
        ASSERT_TRUE(TESTCLOCK_wait_until([&] { return count_skips(&r.pad) == 2; }, 10000));
        int fd = open(PAD_FILE, O_RDONLY);
        ASSERT_LE(0, fd);
        ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
        ASSERT_EQ(0, CHILD_signal(&r.pad, SIGTERM));
        if (c.released) {
            usleep(300 * 1000); // the recorder meets the lock meanwhile
            flock(fd, LOCK_UN);
        }
        EXPECT_EQ(0, CHILD_wait(&r.pad, 15000));
        close(fd);
        EXPECT_EQ(c.lines, report_lines().size());
        EXPECT_EQ(c.loss_logged, CHILD_text(&r.pad, CHILD_ERR).find("1 held pad records lost") != std::string::npos)
            << CHILD_text(&r.pad, CHILD_ERR);
    }
}

} // namespace
