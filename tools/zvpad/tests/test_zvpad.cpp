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
#include <sys/stat.h>
#include <vector>

#include "runtime/zvwire.h"
#include "support/hubsys.h"
#include "support/nsmain.h"
#include "support/proctext.h"

namespace {

const char PAD_FILE[] = "/zv/var/pad.zvs";

// A program started with its standard output and error in files.
struct Proc {
    pid_t pid = -1;
    std::string out, err;
    Proc(const std::vector<std::string> &argv, const std::string &dir) : out(dir + "/out"), err(dir + "/err")
    {
        pid = PROCTEXT_spawn(argv, out, err);
    }
    ~Proc()
    {
        if (pid > 0)
            PROCTEXT_stop(pid, SIGKILL, 5000);
    }
    std::string err_text() const { return hubsys::read_text(err); }
    bool logged(const std::string &what, int ms = 10000) const
    {
        return hubsys::eventually([&] { return err_text().find(what) != std::string::npos; }, ms);
    }
    int stop(int sig, int ms = 10000)
    {
        int status = PROCTEXT_stop(pid, sig, ms);
        pid = -1;
        return status;
    }
};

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
    // zvpad -R: its exit status, the report in *out.
    int report(std::string *out, std::string *err = nullptr)
    {
        std::string e;
        return PROCTEXT_run({ZVTEST_program("zvpad"), "-R"}, "", out, err ? err : &e, 10000);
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

std::vector<uint8_t> vehicle(const std::vector<std::pair<int, std::pair<double, double>>> &pairs, uint32_t flags = 0)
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
    return hubsys::frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "zvorx", data, sizeof data);
}

std::vector<uint8_t> cod(int type, int order_no, int price = 0)
{
    ZV_COD c = {};
    c.type = type;
    c.order_no = order_no;
    c.price = price;
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(&c, data);
    return hubsys::frame(ZV_MSG_COD, ZV_ID_RPORT, 0, "xlt", data, sizeof data);
}

std::vector<uint8_t> trip(int code) { return hubsys::frame(ZV_MSG_TRIP, ZV_ID_TRIP, code, "loopevent", nullptr, 0); }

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
            hubsys::write_text(PAD_FILE, bytes);
        }
        std::vector<std::string> argv = {ZVTEST_program("zvpad")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(c.status, PROCTEXT_run(argv, "", &out, &err, 10000));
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
    hubsys::HubProcess hub("");
    ASSERT_TRUE(hub.ready());
    Proc pad({ZVTEST_program("zvpad"), "-d"}, dir);
    ASSERT_TRUE(hub.logged("client \"zvpad\" has registered", 10000)) << hub.text() << pad.err_text();
    hubsys::Peer peer = hubsys::Peer::tcp(10162);
    ASSERT_GE(peer.fd, 0);

    // A car of eleven minutes ago: past the hold time, written at once.
    time_t base = time(nullptr) - 700;
    ASSERT_TRUE(peer.send_frame(vehicle({{ZV_ORX_ORDER, {base + 0.4, base + 40.4}},
                                         {ZV_ORX_SERVE, {base + 60.0, base + 90.2}},
                                         {ZV_ORX_PREVIEW, {base - 20.0, base - 19.0}}})));
    std::vector<std::string> lines;
    ASSERT_TRUE(hubsys::eventually([&] { return (lines = report_lines()).size() == 3; }, 10000)) << pad.err_text();
    EXPECT_EQ("1,0,\"" + local(base - 20) + "\",\"" + local(base - 17) + "\",\"\",\"\",0", lines[0])
        << "a pass of a second lasts three";
    EXPECT_EQ("2,0,\"" + local(base) + "\",\"" + local(base + 40) + "\",\"\",\"\",0", lines[1]);
    EXPECT_EQ("4,0,\"" + local(base + 60) + "\",\"" + local(base + 90) + "\",\"\",\"\",0", lines[2]);

    // An order taken while a car stands on the order pad: held (its pad went
    // off seconds ago), paired with the order, and written when zvpad stops.
    time_t now = time(nullptr);
    ASSERT_TRUE(peer.send_frame(cod(ZV_COD_ORDER_START, 17)));
    ASSERT_TRUE(peer.send_frame(cod(ZV_COD_ORDER_TOTAL, 17, 1299)));
    ASSERT_TRUE(peer.send_frame(cod(ZV_COD_ORDER_FINISH, 17)));
    ASSERT_TRUE(peer.send_frame(vehicle({{ZV_ORX_ORDER, {now - 30.0, now - 5.0}}})));
    ASSERT_TRUE(peer.send_frame(vehicle({{ZV_ORX_ORDER, {now - 30.0, now - 5.0}}}, ZV_ORX_DRIVEOFF_FLG)));
    ASSERT_TRUE(pad.logged("Skipping ORX driveoff record."));
    EXPECT_EQ(3u, report_lines().size()) << "the new pass is held";

    EXPECT_EQ(0, pad.stop(SIGTERM));
    lines = report_lines();
    ASSERT_EQ(4u, lines.size()) << pad.err_text();
    std::string prefix = "2,17,\"" + local(now - 30) + "\",\"" + local(now - 5) + "\",\"";
    EXPECT_EQ(prefix, lines[3].substr(0, prefix.size()));
    EXPECT_EQ(",1299", lines[3].substr(lines[3].size() - 5));
    EXPECT_EQ(std::string::npos, lines[3].find("\"\"")) << "order start and finish are set: " << lines[3];

    // The timer replays the report: the same station times.
    std::string csv;
    for (const std::string &l : lines)
        csv += l + "\n";
    hubsys::write_text(dir + "/pads.csv", csv);
    hubsys::write_text(dir + "/rx.conf", "orderPad = D2\nservePad = D4\norderPad_maxCarsInQueue = 1\n"
                                         "servePad_maxCarsInQueue = 1\nsunday_daypart1 = 0000\n");
    std::string out, err;
    ASSERT_EQ(0, PROCTEXT_run({ZVTEST_program("zvorx"), "-c", dir + "/rx.conf", "-p", dir + "/pads.csv", "-f"}, "",
                              &out, &err, 30000))
        << err;
    for (const char *station :
         {"tv_prev_duration= 40.0 secs", "tv_prev_duration= 30.0 secs", "tv_prev_duration= 25.0 secs"})
        EXPECT_NE(std::string::npos, out.find(station)) << station;
}

TEST_F(Zvpad, LegacyModeRecordsTripsAndKeepsThemWhenTheHubGoesAway)
{
    auto hub = std::make_unique<hubsys::HubProcess>("");
    ASSERT_TRUE(hub->ready());
    Proc pad({ZVTEST_program("zvpad"), "-d", "-l"}, dir);
    ASSERT_TRUE(hub->logged("client \"zvpad\" has registered", 10000)) << pad.err_text();
    hubsys::Peer peer = hubsys::Peer::tcp(10162);
    ASSERT_GE(peer.fd, 0);
    // Input 2 off without an on: nothing; input 1 on, then off twice: two
    // records with the same pad on.
    for (int code : {4, 1, 2, 2, 11})
        ASSERT_TRUE(peer.send_frame(trip(code)));
    ASSERT_TRUE(pad.logged("Encountered unrecognized ZVMSG->flags= 11"));
    EXPECT_TRUE(report_lines().empty()) << "held for a minute";

    hub.reset(); // the hub stops: zvpad ends, writing what it held
    EXPECT_EQ(1, pad.stop(0, 15000));
    EXPECT_NE(std::string::npos, pad.err_text().find("lost connection to zvserver."));
    std::vector<std::string> lines = report_lines();
    ASSERT_EQ(2u, lines.size()) << pad.err_text();
    for (const std::string &l : lines)
        EXPECT_EQ("1,0,\"", l.substr(0, 5)) << l;
    EXPECT_EQ(lines[0].substr(0, 26), lines[1].substr(0, 26)) << "the same pad on";
}

} // namespace
