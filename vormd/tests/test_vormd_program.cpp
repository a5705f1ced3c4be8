// vormd as a real process in a private namespace: options, the guid from
// /etc/issue (a test file mounted over it) and the start-up texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/itc.h"
#include "store_client.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testfile.h"
#include "vormdtest.h"

namespace {

// vormd with its words of arguments, standard error folded into the output.
std::vector<std::string> vormd_argv(const std::string &args)
{
    // The words are split at blanks only and quotes have no meaning here, so no single argument
    // can hold a space. The program's path comes first, as argv[0].
    std::vector<std::string> argv = {ZVTEST_program("vormd")};
    std::istringstream words(args);
    for (std::string w; words >> w;)
        argv.push_back(w);
    return argv;
}

// Suits only runs that end by themselves, such as -v, a bad option or a missing guid. A run that
// goes on needs CHILD_start and CHILD_stop instead.
int run_vormd(const std::string &args, std::string *out)
{
    return CHILD_run(vormd_argv(args), out, 20000, {.merge_stderr = true});
}

// One start of vormd: the text put in /etc/issue, the arguments, the expected exit status and a
// text of the output. A status of -1 marks a run that does not end by itself: it must print the
// text and then stop with status 0.
struct Case {
    const char *issue;
    const char *args;
    int status;
    const char *text;
};

TEST(VormdProgram, StartUpTextsAndStatuses)
{
    // The guid must fit 32 unsigned bits: 4294967295 is the largest one taken, while 4294967296
    // and -5 are refused. The last case also has its marker in the middle of a line and no newline
    // at the end of the file.
    const Case cases[] = {
        {"GUID: 12\n", "-v -x", 0, "vorm version 2012-08-24_11:06:37\n"},
        {"GUID: 12\n", "-x -y", 2, "Unrecognized option: -x\nUnrecognized option: -y\n Usage:\n"},
        {"Debian\nno id here\n", "-d", 1, "No GUID was found in \"/etc/issue\". Aborting."},
        {"Debian\nGUID: abc\n", "-d", 1, "sscanf() failed on \" abc\""},
        {"GUID: 4294967296\n", "-d", 1, "sscanf() failed on"},
        {"GUID: -5\n", "-d", 1, "sscanf() failed on"},
        {"Debian\nsystem GUID: 4294967295", "-d -c /tmp/none.conf", -1, "system GUID= 4294967295"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.issue) + " / " + c.args);
        // Mounted before the start, because vormd reads /etc/issue once, early in main.
        VORMDTEST_mount_issue(c.issue);
        std::string out;
        if (c.status >= 0) {
            EXPECT_EQ(c.status, run_vormd(c.args, &out));
            EXPECT_NE(std::string::npos, out.find(c.text)) << out;
            continue;
        }
        // A good guid: the program runs on until it is told to stop.
        CHILD p;
        ASSERT_EQ(0, CHILD_start(&p, vormd_argv(c.args), {.merge_stderr = true}));
        EXPECT_TRUE(CHILD_wait_line(&p, c.text, 10000));
        EXPECT_EQ(0, CHILD_stop(&p));
    }
}

TEST(VormdProgram, ForwardersWithoutHeadOfficeSayWhyAndTheProgramRunsOn)
{
    VORMDTEST_mount_issue("GUID: 7\n");
    // There is no pg_ key, so vormd builds no head-office connection. The value "maybe" is no
    // boolean, so visits count as switched off.
    TESTFILE_write("/tmp/vormd.conf",
                   "local_database = /tmp/data.sqlite3\nforward_orders = yes\nforward_visits = maybe\n");
    CHILD p;
    ASSERT_EQ(0, CHILD_start(&p, vormd_argv("-d -c /tmp/vormd.conf"), {.merge_stderr = true}));
    EXPECT_TRUE(CHILD_wait_text(&p, "Cannot forward orders", 10000));
    // One snapshot is enough for the checks below. Settings are read before the forwarders start,
    // and visits come before orders in that loop, so both other messages would already stand ahead
    // of the awaited one.
    std::string all = CHILD_text(&p);
    EXPECT_NE(std::string::npos,
              all.find("ERROR: Cannot forward orders without a connection to the VORM PostgreSQL database."))
        << all;
    EXPECT_NE(std::string::npos, all.find("ERROR: 'forward_visits' parameter is invalid.")) << all;
    EXPECT_EQ(std::string::npos, all.find("Cannot forward visits")) << all;
    EXPECT_EQ(0, CHILD_stop(&p));
}

// The store-data listener: tried every 3 s while the port is taken, open
// for the rest of the run, and closed with the connections at exit.
TEST(VormdProgram, StoreServiceFromStartToExit)
{
    ASSERT_NE(nullptr, ITC_initialize());
    VORMDTEST_mount_issue("GUID: 31337\n");
    TESTFILE_write("/tmp/vormd.conf", "local_database = /tmp/store.sqlite3\n");
    unlink("/tmp/store.sqlite3");
    ASSERT_EQ(0, ZVDB_schema_create_file("/tmp/store.sqlite3"));
    ZV_SQL sql;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&sql, "/tmp/store.sqlite3"));
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr,
                              "INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) VALUES "
                              "(8, '2026-01-01 00:00:00', 0, 900);"));
    ZV_SQL_destructor(&sql);

    // The port is taken before vormd starts, so its first bind() must fail. Closing the blocker
    // later lets a further try succeed.
    int blocker = HUBTEST_listen_tcp(STORE_PORT);
    ASSERT_GE(blocker, 0);
    CHILD p;
    ASSERT_EQ(0, CHILD_start(&p, vormd_argv("-d -c /tmp/vormd.conf"), {.merge_stderr = true}));
    EXPECT_TRUE(CHILD_wait_line(&p, "bind() failed.", 15000));
    EXPECT_TRUE(CHILD_wait_line(&p, "LISTENER_constructor() failed.", 15000));
    close(blocker);
    EXPECT_TRUE(CHILD_wait_line(&p, "Listening on port 10161", 15000));

    StoreClient c;
    ASSERT_TRUE(c.open(STORE_PORT));
    STORE_REPLY r;
    ASSERT_TRUE(c.handshake(STORE_HANDSHAKE, 5, &r));
    EXPECT_EQ(31337u, r.guid);
    // 1767225600 is 2026-01-01 00:00:00 UTC, the begin_time of the row inserted above, so a range
    // of one second finds it.
    ASSERT_TRUE(c.fetch("visit_tbl", 1767225600, 1767225601, &r));
    ASSERT_EQ(3u, r.tables.size());
    EXPECT_EQ((std::vector<std::string>{"8", "2026-01-01 00:00:00", "0", "900"}), r.tables[0].rows.at(0));

    EXPECT_EQ(0, CHILD_stop(&p));
    // The client notices the close only while its events are pumped, hence a wait and not a plain
    // check.
    EXPECT_TRUE(ZVTEST_pump_until([&] { return c.failed; })); // its connection closed
    EXPECT_EQ(-1, HUBTEST_connect_tcp(STORE_PORT, 200));
}

// Who may ask for store data: by default head office's address (pg_host)
// and the loopback; with storedata_allow the peers it names, and with
// storedata_bind the service listens on that address alone.
TEST(VormdProgram, StoreDataSettings)
{
    ASSERT_NE(nullptr, ITC_initialize());
    std::string out;
    // Both addresses are put on the loopback device, so the test can connect from either of them
    // without a real network.
    for (const char *a : {"10.77.0.1/32", "10.77.0.2/32"})
        ASSERT_EQ(0, CHILD_run({"/sbin/ip", "addr", "add", a, "dev", "lo"}, &out)) << out;
    VORMDTEST_mount_issue("GUID: 31337\n");
    unlink("/tmp/store.sqlite3");
    ASSERT_EQ(0, ZVDB_schema_create_file("/tmp/store.sqlite3"));
    // Each peer: the address it connects from and to, and whether it is served.
    auto served = [](const char *source) {
        // True only when the connection, the handshake and the guid in the reply are all good; a
        // refused peer fails at one of these steps. A null source stands for the plain loopback.
        StoreClient c;
        STORE_REPLY r;
        return c.adopt(HUBTEST_connect_tcp(STORE_PORT, 15000, source)) && c.handshake(STORE_HANDSHAKE, 5, &r) &&
               r.guid == 31337u;
    };
    struct Case {
        const char *conf;
        std::vector<std::pair<const char *, bool>> peers;
        std::vector<const char *> lines;
    } cases[] = {
        {"pg_host = 10.77.0.2\n",
         {{"10.77.0.2", true}, {"10.77.0.1", false}, {nullptr, true}},
         {"Store-data connection from 10.77.0.1 refused: not an allowed peer"}},
        {"pg_host = 10.77.0.2\nstoredata_allow = 10.77.0.0/31, bogus 127.0.0.1\n",
         {{"10.77.0.1", true}, {"10.77.0.2", false}, {nullptr, true}},
         {"'storedata_allow' item \"bogus\" is not an IPv4 address or network: skipped.",
          "Store-data connection from 10.77.0.2 refused"}},
        {"storedata_allow = 10.77.0.1\nstoredata_bind = 10.77.0.1\n", {{"10.77.0.1", true}}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.conf);
        // The file is rewritten for each case, and vormd reads it at its start, so every case has
        // its own process. That process must be stopped before the next one can take the same
        // port.
        TESTFILE_write("/tmp/vormd.conf", std::string(k.conf) + "local_database = /tmp/store.sqlite3\n");
        CHILD p;
        ASSERT_EQ(0, CHILD_start(&p, vormd_argv("-d -c /tmp/vormd.conf"), {.merge_stderr = true}));
        EXPECT_TRUE(CHILD_wait_line(&p, "Listening on port 10161", 15000));
        for (const auto &[source, ok] : k.peers)
            EXPECT_EQ(ok, served(source)) << (source ? source : "loopback");
        for (const char *line : k.lines)
            EXPECT_TRUE(CHILD_wait_text(&p, line, 15000)) << line;
        if (k.peers.size() == 1) { // bound to one address: not on the loopback
            EXPECT_EQ(-1, HUBTEST_connect_tcp(STORE_PORT, 200));
        }
        EXPECT_EQ(0, CHILD_stop(&p));
        // Each refused peer must be logged exactly once, and no served peer at all: the counts are
        // 1, 1 and 0 for the three cases. Counting after the stop makes sure that the log is
        // complete.
        size_t refused = 0;
        for (const auto &peer : k.peers)
            refused += !peer.second;
        EXPECT_EQ(refused, TESTFILE_count(CHILD_text(&p), "refused: not an allowed peer")) << CHILD_text(&p);
    }
}

} // namespace
