#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hub/supervisor.h"
#include "runtime/init.h"
#include "support/child.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/hubsvXXXXXX";
        dir_ = mkdtemp(tmpl);
        log_ = dir_ + "/log";
    }
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755)
    {
        std::string p = dir_ + "/" + name;
        EXPECT_EQ(TESTFILE_write(p, "#!/bin/sh\n" + body + "\n", mode), 0);
        return p;
    }
    std::vector<std::string> log_lines()
    {
        std::istringstream in(TESTFILE_read(log_));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // Runs the supervisor's loop steps for ms milliseconds.
    void drive(Supervisor *sv, int ms)
    {
        int64_t end = HUB_now_ms() + ms;
        while (HUB_now_ms() < end) {
            reap_children(sv);
            respawn_children(sv);
            usleep(10 * 1000);
        }
    }
    // Runs the loop steps until the log has lines lines, for at most ms
    // milliseconds (a loaded machine may be slow to start a child).
    bool drive_until(Supervisor *sv, size_t lines, int ms)
    {
        int64_t end = HUB_now_ms() + ms;
        while (HUB_now_ms() < end) {
            drive(sv, 10);
            if (log_lines().size() >= lines)
                return true;
        }
        return false;
    }
    std::string dir_, log_;
};

TEST_F(SupervisorTest, StartValuesParsedOrRefused)
{
    std::string exe = script("prog", "exit 0");
    script("plain", "exit 0", 0644);
    setenv("ZVROOT", dir_.c_str(), 1);
    INIT_root_dir();

    StartEntry e;
    ASSERT_EQ(HUB_parse_start_value((exe + "  -c\tconf  x").c_str(), &e), 0);
    EXPECT_EQ(e.path, exe);
    EXPECT_EQ(e.name, "prog");
    EXPECT_EQ(e.args, "-c\tconf  x");
    EXPECT_EQ(e.argv, (std::vector<std::string>{"prog", "-c", "conf", "x"}));

    StartEntry rel; // relative to the installation root
    ASSERT_EQ(HUB_parse_start_value("prog", &rel), 0);
    EXPECT_EQ(rel.path, dir_ + "/prog");

    std::string many = exe;
    for (int i = 0; i < 99; ++i)
        many += " a";
    StartEntry bad;
    for (std::string v : {std::string("missing"), std::string("plain"), dir_, std::string(""), many})
        EXPECT_EQ(HUB_parse_start_value(v.c_str(), &bad), -1) << v;
    unsetenv("ZVROOT");
    INIT_root_dir();
}

TEST_F(SupervisorTest, StartsInOrderSpacedWithStdioOnDevNull)
{
    Supervisor sv;
    for (const char *name : {"one", "two", "three"}) {
        std::string exe = script(name, "echo \"$(basename $0) $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
                                       "$(readlink /proc/$$/fd/2)\" >> " +
                                           log_ + "\nexec sleep 30");
        StartEntry e;
        ASSERT_EQ(HUB_parse_start_value(exe.c_str(), &e), 0);
        sv.entries.push_back(e);
    }
    start_all_children(&sv);
    // The last start comes two spacings after the first, however slowly the
    // machine forks; the spacing itself shows in the start times.
    ASSERT_TRUE(TESTCLOCK_wait_until(
        [&] {
            drive(&sv, 10);
            return sv.entries[2].pid > 0;
        },
        20000));
    EXPECT_GE(sv.entries[1].last_start_ms - sv.entries[0].last_start_ms, 500);
    EXPECT_GE(sv.entries[2].last_start_ms - sv.entries[1].last_start_ms, 500);
    // The start order shows in the start times; the log shows each child ran with
    // its stdio on /dev/null (on a busy machine a later child may write first).
    EXPECT_TRUE(TESTCLOCK_wait_until([&] { return log_lines().size() >= 3; }, 10000));
    stop_children(&sv);
    auto lines = log_lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"one /dev/null /dev/null /dev/null", "three /dev/null /dev/null /dev/null",
                                        "two /dev/null /dev/null /dev/null"}));
    for (auto &e : sv.entries)
        EXPECT_EQ(e.pid, 0);
}

TEST_F(SupervisorTest, DeadChildRestartedAtOnceThenAfterTheInterval)
{
    Supervisor sv;
    sv.restart_interval_ms = 2000;
    StartEntry e;
    ASSERT_EQ(HUB_parse_start_value(script("quick", "echo x >> " + log_).c_str(), &e), 0);
    sv.entries.push_back(e);
    start_all_children(&sv);
    // The first death restarts at once, well inside the interval.
    ASSERT_TRUE(drive_until(&sv, 2, 1900));
    int64_t second = HUB_now_ms();
    // The next start waits for the interval since the previous start.
    ASSERT_TRUE(drive_until(&sv, 3, 8000));
    EXPECT_GE(HUB_now_ms() - second, 1500);
    EXPECT_EQ(sv.entries[0].restarts, 2);

    sv.no_restart = true; // only the reaping step may restart now
    drive(&sv, 2500);
    EXPECT_EQ(log_lines().size(), 3u);
    stop_children(&sv);
}

TEST_F(SupervisorTest, ChildIgnoringSigtermIsKilled)
{
    Supervisor sv;
    sv.term_grace_ms = 400;
    StartEntry e;
    ASSERT_EQ(HUB_parse_start_value(
                  script("stubborn", "trap '' TERM\necho up >> " + log_ + "\nfor i in $(seq 100); do sleep 0.1; done")
                      .c_str(),
                  &e),
              0);
    sv.entries.push_back(e);
    start_all_children(&sv);
    // "up" comes after the trap, so from then on SIGTERM is ignored.
    ASSERT_TRUE(drive_until(&sv, 1, 10000));
    pid_t pid = sv.entries[0].pid;
    int64_t t0 = HUB_now_ms();
    stop_children(&sv);
    EXPECT_GE(HUB_now_ms() - t0, 400);
    EXPECT_EQ(sv.entries[0].pid, 0);
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(SupervisorTest, SpecialRunEndsWithItsOwnChildOnly)
{
    Supervisor sv;
    std::string special = script("exec", "sleep 0.3");
    sv.special_path = special.c_str();
    ASSERT_EQ(HUB_run_special(&sv), 0);
    CHILD orphan;
    ASSERT_EQ(CHILD_start_function(&orphan, [] { return 0; }), 0);
    drive(&sv, 150);
    EXPECT_NE(sv.special_pid, 0); // an unknown child's end is not the special run's
    EXPECT_EQ(access(special.c_str(), F_OK), 0);
    // Its own end within 10 s (sleep 0.3 may take long on a loaded machine).
    for (int64_t end = HUB_now_ms() + 10000; sv.special_pid != 0 && HUB_now_ms() < end;)
        drive(&sv, 10);
    EXPECT_EQ(sv.special_pid, 0);
    EXPECT_NE(access(special.c_str(), F_OK), 0);
}

} // namespace
