// vormd as a real process in a private namespace: options, the guid from
// /etc/issue (a test file mounted over it) and the start-up texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/itc.h"
#include "store_client.h"
#include "support/hubtest.h"
#include "support/nsmain.h"

namespace {

void write_file(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

void mount_issue(const std::string &text)
{
    write_file("/tmp/issue", text);
    system("umount /etc/issue 2>/dev/null");
    ASSERT_EQ(0, system("touch /etc/issue 2>/dev/null; mount --bind /tmp/issue /etc/issue"));
}

// Runs vormd with args, standard error folded into the output.
int run_vormd(const std::string &args, std::string *out)
{
    return HUBTEST_run({"/bin/sh", "-c", std::string("exec ") + ZVTEST_program("vormd") + " " + args + " 2>&1"}, out,
                       20000);
}

struct Case {
    const char *issue;
    const char *args;
    int status;
    const char *text;
};

TEST(VormdProgram, StartUpTextsAndStatuses)
{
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
        mount_issue(c.issue);
        std::string out;
        if (c.status >= 0) {
            EXPECT_EQ(c.status, run_vormd(c.args, &out));
            EXPECT_NE(std::string::npos, out.find(c.text)) << out;
            continue;
        }
        // A good guid: the program runs on until it is told to stop.
        HUBTEST_PROC p;
        ASSERT_EQ(0, HUBTEST_spawn(&p, {"/bin/sh", "-c",
                                        std::string("exec ") + ZVTEST_program("vormd") + " " + c.args + " 2>&1"}));
        std::string line;
        bool seen = false;
        while (!seen && HUBTEST_read_line(&p, &line, 10000) == 0)
            seen = line.find(c.text) != std::string::npos;
        EXPECT_TRUE(seen);
        kill(p.pid, SIGTERM);
        EXPECT_EQ(0, HUBTEST_wait(&p, 10000));
    }
}

TEST(VormdProgram, ForwardersWithoutHeadOfficeSayWhyAndTheProgramRunsOn)
{
    mount_issue("GUID: 7\n");
    write_file("/tmp/vormd.conf", "local_database = /tmp/data.sqlite3\nforward_orders = yes\nforward_visits = maybe\n");
    HUBTEST_PROC p;
    ASSERT_EQ(0, HUBTEST_spawn(&p, {"/bin/sh", "-c",
                                    std::string("exec ") + ZVTEST_program("vormd") + " -d -c /tmp/vormd.conf 2>&1"}));
    std::string line, all;
    while (all.find("Cannot forward orders") == std::string::npos && HUBTEST_read_line(&p, &line, 10000) == 0)
        all += line + "\n";
    EXPECT_NE(std::string::npos,
              all.find("ERROR: Cannot forward orders without a connection to the VORM PostgreSQL database."))
        << all;
    EXPECT_NE(std::string::npos, all.find("ERROR: 'forward_visits' parameter is invalid.")) << all;
    EXPECT_EQ(std::string::npos, all.find("Cannot forward visits")) << all;
    kill(p.pid, SIGTERM);
    EXPECT_EQ(0, HUBTEST_wait(&p, 10000));
}

// The store-data listener: tried every 3 s while the port is taken, open
// for the rest of the run, and closed with the connections at exit.
TEST(VormdProgram, StoreServiceFromStartToExit)
{
    ASSERT_NE(nullptr, ITC_initialize());
    mount_issue("GUID: 31337\n");
    write_file("/tmp/vormd.conf", "local_database = /tmp/store.sqlite3\n");
    unlink("/tmp/store.sqlite3");
    ASSERT_EQ(0, ZVDB_schema_create_file("/tmp/store.sqlite3"));
    ZV_SQL sql;
    ASSERT_NE(nullptr, ZV_SQL_constructor(&sql, "/tmp/store.sqlite3"));
    ASSERT_EQ(0, ZV_SQL_query(&sql, nullptr, nullptr,
                              "INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) VALUES "
                              "(8, '2026-01-01 00:00:00', 0, 900);"));
    ZV_SQL_destructor(&sql);

    int blocker = HUBTEST_listen_tcp(STORE_PORT);
    ASSERT_GE(blocker, 0);
    HUBTEST_PROC p;
    ASSERT_EQ(0, HUBTEST_spawn(&p, {"/bin/sh", "-c",
                                    std::string("exec ") + ZVTEST_program("vormd") + " -d -c /tmp/vormd.conf 2>&1"}));
    auto wait_line = [&](const std::string &text) {
        std::string line;
        while (HUBTEST_read_line(&p, &line, 15000) == 0) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_line("bind() failed."));
    EXPECT_TRUE(wait_line("LISTENER_constructor() failed."));
    close(blocker);
    EXPECT_TRUE(wait_line("Listening on port 10161"));

    StoreClient c;
    ASSERT_TRUE(c.open(STORE_PORT));
    STORE_REPLY r;
    ASSERT_TRUE(c.handshake(STORE_HANDSHAKE, 5, &r));
    EXPECT_EQ(31337u, r.guid);
    ASSERT_TRUE(c.fetch("visit_tbl", 1767225600, 1767225601, &r));
    ASSERT_EQ(3u, r.tables.size());
    EXPECT_EQ((std::vector<std::string>{"8", "2026-01-01 00:00:00", "0", "900"}), r.tables[0].rows.at(0));

    kill(p.pid, SIGTERM);
    EXPECT_EQ(0, HUBTEST_wait(&p, 10000));
    EXPECT_TRUE(ZVTEST_pump_until([&] { return c.failed; })); // its connection closed
    EXPECT_EQ(-1, HUBTEST_connect_tcp(STORE_PORT, 200));
}

} // namespace
