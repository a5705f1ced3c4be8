// The hub killed under every program at once: each program reacts as its rule
// says (ends with its status for the hub to start it again, or reconnects
// every 3 s), and once a new hub is up, orders and visits flow again.
//
// The programs run as this test's children, not the hub's, so that killing
// the hub shows each one's own reaction.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include "db/schema.h"
#include "runtime/errlog.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/local_db.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"
#include "xlator/tests/native_session.h"

namespace {

const char HUB_CONF[] = "consolidate = no\n";

struct Program {
    const char *name;              // the program
    const char *hub_name;          // the name it registers under
    std::vector<std::string> argv; // after the program's path
    int status;                    // exit status when the hub is lost; -1: reconnects
    const char *line;              // what it logs when the hub is lost ("" : nothing asked)
    std::vector<std::string> env = {};
};

const std::vector<Program> PROGRAMS = {
    {"zvorx", "zvorx", {"-d", "-g", "-c", "/tmp/rx.conf"}, 0, "connection lost"},
    {"zvxlator", "zv", {"-d", "-p", "zv", "-c", "/tmp/zv.conf"}, 0, "lost connection to zvserver."},
    {"zvpan90", "zvpan90", {}, 252, ""},
    {"zvdata", "zvdata", {"-d"}, -1, ""},
    {"vormd", "vormd", {"-d", "-c", "/tmp/vormd.conf"}, -1, ""},
    {"loopevent", "KVL_EVENT_SYSTEM", {"-d", "-c", "127.0.0.1"}, -1, "Connection was lost, retrying in 3 seconds."},
    {"zvkopa_ng",
     "zvkopa_ng",
     {"-d", "--dfb:system=dummy", "--dfb:mode=1024x768"},
     0,
     "lost connection to zvserver.",
     {"ZVROOT=/home/zv"}},
};

int start(CHILD *c, const Program &p)
{
    std::vector<std::string> argv = {ZVTEST_program(p.name)};
    argv.insert(argv.end(), p.argv.begin(), p.argv.end());
    return CHILD_start(c, argv, {.env = p.env, .merge_stderr = true});
}

class HubLoss : public ::testing::Test {
protected:
    int detector = -1;

    void SetUp() override
    {
        debug_mode = 1;
        ASSERT_EQ(0, ZVDB_schema_create_file(LOCAL_DB));
        TESTFILE_write("/var/zv/zvdata.conf", std::string("database_file = ") + LOCAL_DB + "\n");
        TESTFILE_write("/tmp/rx.conf", "orderPad = D1\nservePad = D2\n"
                                       "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n");
        TESTFILE_write("/tmp/zv.conf", HUB_CONF);
        mkdir("/home/zv", 0755);
        TESTFILE_write("/home/zv/zv.conf", HUB_CONF);
        TESTFILE_write("/tmp/vormd.conf", std::string("local_database = ") + LOCAL_DB + "\n");
        // vormd reads the store's guid from /etc/issue: the namespace's own.
        TESTFILE_write("/tmp/issue", "GUID: 7\n");
        std::string out;
        ASSERT_EQ(0, CHILD_run({"/bin/sh", "-c", "touch /etc/issue 2>/dev/null; mount --bind /tmp/issue /etc/issue"},
                               &out, 30000, {.merge_stderr = true}))
            << out;
        ASSERT_EQ(0, mkfifo("/dev/event", 0600));
        detector = open("/dev/event", O_RDWR | O_CLOEXEC);
        ASSERT_GE(detector, 0);
    }
    void TearDown() override
    {
        if (detector >= 0)
            close(detector);
        unlink(LOCAL_DB);
    }

    // A car on the order loop for about 1.5 s, then on the serve loop.
    void drive_a_car()
    {
        for (auto [state, hold_ms] : {std::pair<uint8_t, int>{0xFE, 1500}, {0xFF, 500}, {0xFD, 800}, {0xFF, 300}}) {
            ASSERT_EQ(1, write(detector, &state, 1));
            usleep(hold_ms * 1000);
        }
    }
};

TEST_F(HubLoss, EveryProgramReactsAsItsRuleSaysThenOrdersAndVisitsFlow)
{
    auto hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_EQ(0, HUBTEST_hub_start(hub.get(), HUB_CONF));
    ASSERT_TRUE(HUBTEST_hub_ready(hub.get()));

    std::vector<std::unique_ptr<CHILD>> children;
    for (const Program &p : PROGRAMS) {
        children.push_back(std::make_unique<CHILD>());
        ASSERT_EQ(0, start(children.back().get(), p)) << p.name;
    }
    for (const Program &p : PROGRAMS)
        ASSERT_TRUE(HUBTEST_hub_registered(hub.get(), p.hub_name, 20000)) << p.name << " never registered";

    // The hub dies as a crash would end it: no goodbye to anyone.
    ASSERT_EQ(0, CHILD_signal(&hub->proc, SIGKILL));
    CHILD_wait(&hub->proc, 10000);
    hub.reset();

    for (size_t i = 0; i < PROGRAMS.size(); i++) {
        const Program &p = PROGRAMS[i];
        CHILD *c = children[i].get();
        SCOPED_TRACE(p.name);
        if (p.status >= 0) {
            EXPECT_EQ(p.status, CHILD_wait(c, 10000)) << CHILD_text(c);
        }
        if (*p.line) {
            EXPECT_TRUE(CHILD_wait_text(c, p.line, 10000)) << CHILD_text(c);
        }
        if (p.status < 0) {
            EXPECT_TRUE(CHILD_running(c)) << "ended without its hub: " << CHILD_text(c);
        }
    }

    // A new hub: the programs that reconnect are back within their 3 s
    // retry; those that ended are started again, as a supervising hub would.
    hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_EQ(0, HUBTEST_hub_start(hub.get(), HUB_CONF));
    ASSERT_TRUE(HUBTEST_hub_ready(hub.get()));
    int64_t up = TESTCLOCK_now_ms();
    for (size_t i = 0; i < PROGRAMS.size(); i++) {
        const Program &p = PROGRAMS[i];
        if (p.status >= 0) {
            children[i] = std::make_unique<CHILD>();
            ASSERT_EQ(0, start(children[i].get(), p)) << p.name;
        }
    }
    for (const Program &p : PROGRAMS)
        ASSERT_TRUE(HUBTEST_hub_registered(hub.get(), p.hub_name, 20000)) << p.name << " did not come back";
    EXPECT_LT(TESTCLOCK_now_ms() - up, 12000) << "reconnecting took longer than a few 3 s retries";
    ASSERT_TRUE(HUBTEST_hub_logged(hub.get(), "has registered to receive ZV_POS_DATA", 15000));

    // An order from the POS and a car through the lane both reach the store.
    HUBTEST_PEER pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    ASSERT_EQ(0, HUBTEST_send(&pos, msg({"OS:21"}) + msg({"OU:21:0.35:4.69", "OI:1:BURGER:2.99", "OI:1:FRIES:1.35"}) +
                                        msg({"OE:21"})));
    drive_a_car();
    EXPECT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM order_tbl;") == "1"; }, 15000));
    EXPECT_EQ("21|469", query("SELECT order_no, order_total FROM order_tbl;"));
    EXPECT_TRUE(TESTCLOCK_wait_until([] { return query("SELECT count(*) FROM visit_tbl;") == "1"; }, 15000));
}

} // namespace
