// vormd as a real process in a private namespace: options, the guid from
// /etc/issue (a test file mounted over it) and the start-up texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>

#include "support/child.h"
#include "support/nsmain.h"
#include "support/testfile.h"

namespace {

// The test's /etc/issue, mounted over the system's inside the namespace.
void mount_issue(const std::string &text)
{
    TESTFILE_write("/tmp/issue", text);
    std::string out;
    CHILD_run({"/bin/umount", "/etc/issue"}, &out);
    ASSERT_EQ(0, CHILD_run({"/bin/sh", "-c", "touch /etc/issue 2>/dev/null; mount --bind /tmp/issue /etc/issue"}, &out,
                           30000, {.merge_stderr = true}))
        << out;
}

// vormd with its words of arguments, standard error folded into the output.
std::vector<std::string> vormd_argv(const std::string &args)
{
    std::vector<std::string> argv = {ZVTEST_program("vormd")};
    std::istringstream words(args);
    for (std::string w; words >> w;)
        argv.push_back(w);
    return argv;
}

int run_vormd(const std::string &args, std::string *out)
{
    return CHILD_run(vormd_argv(args), out, 20000, {.merge_stderr = true});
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
        CHILD p;
        ASSERT_EQ(0, CHILD_start(&p, vormd_argv(c.args), {.merge_stderr = true}));
        EXPECT_TRUE(CHILD_wait_line(&p, c.text, 10000));
        EXPECT_EQ(0, CHILD_stop(&p));
    }
}

TEST(VormdProgram, ForwardersWithoutHeadOfficeSayWhyAndTheProgramRunsOn)
{
    mount_issue("GUID: 7\n");
    TESTFILE_write("/tmp/vormd.conf",
                   "local_database = /tmp/data.sqlite3\nforward_orders = yes\nforward_visits = maybe\n");
    CHILD p;
    ASSERT_EQ(0, CHILD_start(&p, vormd_argv("-d -c /tmp/vormd.conf"), {.merge_stderr = true}));
    EXPECT_TRUE(CHILD_wait_text(&p, "Cannot forward orders", 10000));
    std::string all = CHILD_text(&p);
    EXPECT_NE(std::string::npos,
              all.find("ERROR: Cannot forward orders without a connection to the VORM PostgreSQL database."))
        << all;
    EXPECT_NE(std::string::npos, all.find("ERROR: 'forward_visits' parameter is invalid.")) << all;
    EXPECT_EQ(std::string::npos, all.find("Cannot forward visits")) << all;
    EXPECT_EQ(0, CHILD_stop(&p));
}

} // namespace
