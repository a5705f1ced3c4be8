// The real zvserver in a private namespace: its start entries, the restart
// rule, reloads, control files, shut-down and the day-part broadcast.
#include <gtest/gtest.h>

#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

// Scripts the hub starts; each appends "<event> <name> ..." lines to one log.
class Programs {
public:
    std::string dir, log;
    Programs()
    {
        char tmpl[] = "/tmp/hubprogXXXXXX";
        dir = mkdtemp(tmpl);
        log = dir + "/events";
    }
    // A program that logs its start (and TERM) and runs until stopped.
    std::string daemon(const std::string &name, const std::string &on_term = "exit 0")
    {
        return script(name, "trap 'echo term " + name + " >> " + log + "; " + on_term + "' TERM\n" + "echo \"start " +
                                name +
                                " $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
                                "$(readlink /proc/$$/fd/2) $ZV_CONFIG_FILE $$ $(date +%s%N)\" >> " +
                                log + "\nfor i in $(seq 600); do sleep 0.05; done");
    }
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755)
    {
        std::string p = dir + "/" + name;
        TESTFILE_write(p, "#!/bin/sh\n" + body + "\n", mode);
        return p;
    }
    std::vector<std::string> lines(const std::string &prefix = "") const
    {
        std::vector<std::string> out;
        std::istringstream in(TESTFILE_read(log));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    // Generous: on a loaded machine a shell may take seconds to start.
    bool count_reaches(const std::string &prefix, size_t n, int ms = 15000) const
    {
        return TESTCLOCK_wait_until([&] { return lines(prefix).size() >= n; }, ms);
    }
};

// The last word of an event line (the time), and the one before (the pid).
// The last field of a start line, a number.
int64_t last_field(const std::string &line) { return std::stoll(line.substr(line.rfind(' ') + 1)); }
pid_t field_pid(const std::string &line)
{
    std::string head = line.substr(0, line.rfind(' '));
    return std::stoi(head.substr(head.rfind(' ') + 1));
}

// When a running process was forked, from /proc (clock-tick resolution).
int64_t fork_time_ms(pid_t pid)
{
    std::string stat = TESTFILE_read("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    return std::stoll(field) * 1000 / sysconf(_SC_CLK_TCK);
}

// Sorts start lines of running programs into the order the hub forked them:
// on a loaded machine a child may write its line after one started later.
void sort_by_fork_time(std::vector<std::string>::iterator begin, std::vector<std::string>::iterator end)
{
    std::sort(begin, end, [](const std::string &a, const std::string &b) {
        return fork_time_ms(field_pid(a)) < fork_time_ms(field_pid(b));
    });
}

TEST(ZvServerSupervision, StartEntriesStartInFileOrderSpacedWithDevNullAndConfigPath)
{
    Programs p;
    std::string conf = "start = " + p.daemon("one") + " -x\nstart = " + p.dir +
                       "/missing\nstart = " + p.script("plain", "exit 0", 0644) + "\nstart = " + p.daemon("two") +
                       "\nstart = " + p.daemon("three") + "\n";
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, conf));
    ASSERT_TRUE(p.count_reaches("start", 3));
    auto starts = p.lines("start");
    ASSERT_EQ(starts.size(), 3u);
    sort_by_fork_time(starts.begin(), starts.end());
    const char *names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(
            starts[i].rfind(std::string("start ") + names[i] + " /dev/null /dev/null /dev/null " + hub.conf + " ", 0),
            0u)
            << starts[i];
    }
    // The hub forks them 500 ms apart (the kernel's start times, in clock ticks).
    int64_t forked[3];
    for (int i = 0; i < 3; ++i)
        forked[i] = fork_time_ms(field_pid(starts[i]));
    EXPECT_GE(forked[1] - forked[0], 490);
    EXPECT_GE(forked[2] - forked[1], 490);
    std::string log = HUBTEST_hub_log(&hub);
    EXPECT_NE(log.find("Cannot execute \"" + p.dir + "/missing\""), std::string::npos);
    EXPECT_NE(log.find("Cannot execute \"" + p.dir + "/plain\""), std::string::npos);
}

TEST(ZvServerSupervision, DeadChildIsRestartedAtOnceThenEveryThreeSeconds)
{
    Programs p;
    // Each run writes when the hub forked it (its kernel start time, in clock
    // ticks): a busy machine may run the script late, but not change that time.
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(
                     &hub, "start = " +
                               p.script("quick", "echo \"start quick $(cut -d' ' -f22 /proc/$$/stat)\" >> " + p.log) +
                               "\n"));
    ASSERT_TRUE(p.count_reaches("start", 3, 8000));
    auto starts = p.lines("start");
    auto forked_ms = [](const std::string &line) { return last_field(line) * 1000 / sysconf(_SC_CLK_TCK); };
    EXPECT_LT(forked_ms(starts[1]) - forked_ms(starts[0]), 1000);
    int64_t gap = forked_ms(starts[2]) - forked_ms(starts[1]);
    EXPECT_GE(gap, 2490);
    EXPECT_LT(gap, 4500);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "died with status of 0"));
}

TEST(ZvServerSupervision, KillStopsAllAndReloadRestoresTheSavedStartLines)
{
    Programs p;
    std::string a = p.daemon("a"), b = p.daemon("b"), c = p.daemon("c");
    std::string original = "key_a = 1\nstart = " + a + "\nkey_b = 2\nstart = " + b + "\ntod_week_break = 06:00\n";
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, original));
    ASSERT_TRUE(p.count_reaches("start", 2));

    TESTFILE_write("/tmp/kill", "");
    ASSERT_TRUE(p.count_reaches("term", 2));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "shutting down processes"));
    EXPECT_TRUE(TESTCLOCK_wait_until([] { return access("/tmp/kill", F_OK) != 0; }, 10000));
    usleep(3500 * 1000); // a quiet while past the restart interval: nothing may come back
    EXPECT_EQ(p.lines("start").size(), 2u);

    // A front-end update changes the start lines and another key.
    TESTFILE_write(hub.conf, "key_a = 1\nstart = " + c + "\nkey_b = 3\n");
    TESTFILE_write("/tmp/reload", "");
    ASSERT_TRUE(p.count_reaches("start", 4));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "zv.conf start entries have been restored"));
    EXPECT_EQ(TESTFILE_read(hub.conf), "key_a = 1\nstart = " + a + "\nstart = " + b + "\nkey_b = 3\n");
    auto starts = p.lines("start");
    ASSERT_EQ(starts.size(), 4u);
    sort_by_fork_time(starts.begin() + 2, starts.end()); // the first two have ended
    EXPECT_EQ(starts[2].rfind("start a ", 0), 0u);
    EXPECT_EQ(starts[3].rfind("start b ", 0), 0u);
    EXPECT_TRUE(TESTCLOCK_wait_until([] { return access("/tmp/reload", F_OK) != 0; }, 10000));
    usleep(700 * 1000); // a quiet while past the 500 ms between starts: c may not come
    EXPECT_EQ(p.lines("start c").size(), 0u);
}

// Sends a frame of type 5 (a reload) on a new connection made by another
// user: the scripted hub peer run as that user keeps the connection open for
// a second. True when sent.
bool send_as_user(uid_t uid, bool unix_socket)
{
    std::string peer = ZVTEST_program_for_anyone("zv_hubpeer");
    EXPECT_FALSE(peer.empty());
    std::string out;
    int status = CHILD_run({peer, "client", unix_socket ? "unix:/tmp/zvsoc.server" : "10162",
                            "-e", "frame 5 8 0 compris", "-e", "sleep 1000", "-e", "exit"},
                           &out, 30000, {.merge_stderr = true, .uid = uid, .gid = gid_t(uid)});
    EXPECT_EQ(status, 0) << out;
    return status == 0;
}

TEST(ZvServerSupervision, ReloadMessageObeyedOnlyFromTheHubsUserOnThisMachine)
{
    Programs p;
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + p.daemon("a") + "\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(p.count_reaches("start", 1));
    std::string reload = HUBTEST_frame(ZV_MSG_RELOAD, ZV_ID_RPORT, 0, "compris");
    std::string out;
    ASSERT_EQ(CHILD_run({"/sbin/ip", "addr", "add", "10.77.0.1/32", "dev", "lo"}, &out), 0) << out;
    ASSERT_EQ(chmod("/tmp/zvsoc.server", 0777), 0); // so another user can reach the unix socket
    const uid_t nobody = 65534;

    // Each case sends a reload; a connection it makes stays open until checked.
    HUBTEST_PEER remote, local_tcp, local_unix;
    struct Case {
        const char *who;
        std::function<void()> send;
        const char *refusal; // logged when refused; null: obeyed
    } cases[] = {
        {"a peer on another host",
         [&] {
             ASSERT_EQ(0, HUBTEST_peer_tcp(&remote, 10162, 10000, "10.77.0.1"));
             ASSERT_EQ(0, HUBTEST_send(&remote, reload));
             // Then it registers, as the remote-hub relay does, so the hub
             // does not close it as silent however long the cases take.
             ASSERT_EQ(0, HUBTEST_register(&remote, "remote", 0, 0x10));
         },
         "message of type 5 from client ???? at 10.77.0.1 refused: a peer on another host may only register"},
        {"another user over TCP", [&] { EXPECT_TRUE(send_as_user(nobody, false)); },
         "message of type 5 from client ???? at 127.0.0.1 (uid 65534) refused: control messages"},
        {"another user on the unix socket", [&] { EXPECT_TRUE(send_as_user(nobody, true)); },
         "message of type 5 from client ???? at unix (uid 65534) refused: control messages"},
        {"root over TCP (a Compris translator)",
         [&] {
             ASSERT_EQ(0, HUBTEST_peer_tcp(&local_tcp, 10162));
             ASSERT_EQ(0, HUBTEST_send(&local_tcp, reload));
         },
         nullptr},
        {"root on the unix socket",
         [&] {
             ASSERT_EQ(0, HUBTEST_peer_unix(&local_unix));
             ASSERT_EQ(0, HUBTEST_send(&local_unix, reload));
         },
         nullptr},
    };
    size_t starts = 1;
    for (const Case &c : cases) {
        c.send();
        if (c.refusal) {
            EXPECT_TRUE(HUBTEST_hub_logged(&hub, c.refusal)) << c.who;
            // Refused where it is handled: no reload begun.
            EXPECT_EQ(TESTFILE_count(HUBTEST_hub_log(&hub), "reloading system"), starts - 1) << c.who;
            usleep(600 * 1000); // a quiet while: nothing may be started again
            EXPECT_EQ(p.lines("start").size(), starts) << c.who;
        } else {
            EXPECT_TRUE(p.count_reaches("start", ++starts)) << c.who;
        }
    }
    EXPECT_EQ(p.lines("term").size(), 2u);
    EXPECT_EQ(TESTFILE_count(HUBTEST_hub_log(&hub), "reloading system"), 2u);
    // Client connections stay open across a reload: the remote peer's,
    // opened before both, registers again.
    ASSERT_EQ(0, HUBTEST_register(&remote, "still", 0, 0x10));
    EXPECT_TRUE(HUBTEST_hub_registered(&hub, "still"));
}

TEST(ZvServerSupervision, ConfigurationThatIsNotARegularFileIsRefused)
{
    ASSERT_EQ(mkfifo("/tmp/zv.fifo", 0600), 0);
    for (const char *path : {"/dev/zero", "/tmp/zv.fifo"}) {
        HUBTEST_HUB hub;
        ASSERT_EQ(0, HUBTEST_hub_start(&hub, "", {"-c", path}));
        ASSERT_TRUE(HUBTEST_hub_ready(&hub)) << path;
        EXPECT_TRUE(HUBTEST_hub_logged(&hub, std::string("\"") + path + "\" is not a regular file")) << path;
        HUBTEST_PEER client;
        ASSERT_EQ(0, HUBTEST_peer_unix(&client));
        ASSERT_EQ(0, HUBTEST_register(&client, "client", 0, 0x20));
        std::string f;
        ASSERT_EQ(0, HUBTEST_read_raw(&client, &f, 3000)) << path;
        EXPECT_EQ(HUBTEST_header(f).type, ZV_MSG_TOD) << path;
        std::string status = TESTFILE_read("/proc/" + std::to_string(hub.proc.pid) + "/status");
        long rss_kb = std::stol(status.substr(status.find("VmHWM:") + 6));
        EXPECT_LT(rss_kb, 64 * 1024) << path;
    }

    // zv.conf replaced by a FIFO, then /tmp/reload: refused, and the hub goes on.
    Programs p;
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + p.daemon("a") + "\n"));
    ASSERT_TRUE(p.count_reaches("start", 1));
    ASSERT_EQ(unlink(hub.conf.c_str()), 0);
    ASSERT_EQ(mkfifo(hub.conf.c_str(), 0600), 0);
    TESTFILE_write("/tmp/reload", "");
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "\"" + hub.conf + "\" is not a regular file"));
    EXPECT_TRUE(TESTCLOCK_wait_until([] { return access("/tmp/reload", F_OK) != 0; }, 5000));
    HUBTEST_PEER client;
    ASSERT_EQ(0, HUBTEST_peer_unix(&client));
    ASSERT_EQ(0, HUBTEST_register(&client, "client", 0, 0x20));
    std::string f;
    ASSERT_EQ(0, HUBTEST_read_raw(&client, &f, 3000));
    EXPECT_EQ(HUBTEST_header(f).type, ZV_MSG_TOD);
}

TEST(ZvServerSupervision, KillallStopsEverythingAndLeavesNoFiles)
{
    Programs p;
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + p.daemon("a") + "\nstart = " + p.daemon("b") + "\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(p.count_reaches("start", 2));
    glob_t g;
    ASSERT_EQ(glob("/tmp/zvserver_start_entries_backup.*", 0, nullptr, &g), 0);
    globfree(&g);
    TESTFILE_write("/tmp/killall", "");
    EXPECT_EQ(CHILD_wait(&hub.proc, 10000), 0);
    EXPECT_EQ(p.lines("term").size(), 2u);
    EXPECT_NE(access("/tmp/zvsoc.server", F_OK), 0);
    EXPECT_NE(access("/tmp/killall", F_OK), 0);
    EXPECT_EQ(glob("/tmp/zvserver_start_entries_backup.*", 0, nullptr, &g), GLOB_NOMATCH);
}

TEST(ZvServerSupervision, ControlFilesThatAreUnsafeAreIgnoredAndExecRunsOnce)
{
    Programs p;
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + p.daemon("a") + "\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(p.count_reaches("start", 1));

    std::string target = p.dir + "/target";
    TESTFILE_write(target, "");
    ASSERT_EQ(symlink(target.c_str(), "/tmp/kill"), 0);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "control file /tmp/kill ignored: it is a link"));
    ASSERT_EQ(unlink("/tmp/kill"), 0);
    TESTFILE_write("/tmp/kill", "", 0666);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "control file /tmp/kill ignored: writable by group or others"));
    ASSERT_EQ(unlink("/tmp/kill"), 0);
    TESTFILE_write("/tmp/exec", "#!/bin/sh\necho ran >> " + p.dir + "/exec.out\n", 0777);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "control file /tmp/exec ignored: writable by group or others"));
    EXPECT_EQ(p.lines("term").size(), 0u);
    EXPECT_NE(access((p.dir + "/exec.out").c_str(), F_OK), 0);

    chmod("/tmp/exec", 0755);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "special file .exec completed with status of 0"));
    EXPECT_TRUE(TESTCLOCK_wait_until([] { return access("/tmp/exec", F_OK) != 0; }, 10000));
    EXPECT_EQ(TESTFILE_read(p.dir + "/exec.out"), "ran\n");
}

TEST(ZvServerSupervision, ChildIgnoringSigtermIsKilledAfterFiveSeconds)
{
    Programs p;
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + p.daemon("stubborn", "true") + "\n"));
    ASSERT_TRUE(p.count_reaches("start", 1));
    int64_t t0 = TESTCLOCK_now_ms();
    TESTFILE_write("/tmp/kill", "");
    ASSERT_TRUE(p.count_reaches("term", 1));
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "did not end on SIGTERM, sending SIGKILL", 15000));
    EXPECT_GE(TESTCLOCK_now_ms() - t0, 4500);
    pid_t pid = field_pid(p.lines("start")[0]);
    EXPECT_TRUE(TESTCLOCK_wait_until([&] { return kill(pid, 0) != 0; }, 10000));
}

TEST(ZvServerSupervision, DayPartChangeIsBroadcastToEveryClient)
{
    // Wednesday 10:59:57: breakfast (0), lunch (15) three seconds later. The
    // clock library is preloaded into the hub itself, so the hub stays the
    // process this test started and stops.
    HUBTEST_HUB hub;
    ASSERT_EQ(
        0, HUBTEST_hub_start(&hub, "", {},
                             {.env = {"LD_PRELOAD=/usr/$LIB/faketime/libfaketime.so.1", "FAKETIME=@2026-12-16 10:59:57",
                                      "TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"}}));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "sent ZV_MSG (zvmsg->type=4) (zvmsg-flags=0)"));
    HUBTEST_PEER quiet, pos;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&quiet, 10162));
    ASSERT_EQ(0, HUBTEST_peer_tcp(&pos, 9162));
    ASSERT_EQ(0, HUBTEST_register(&quiet, "quiet", 0, 0));
    std::string f;
    ASSERT_EQ(0, HUBTEST_read_raw(&quiet, &f, 8000));
    ZV_HDR h = HUBTEST_header(f);
    EXPECT_EQ(h.type, ZV_MSG_TOD);
    EXPECT_EQ(h.id, ZV_ID_TOD);
    EXPECT_EQ(h.flags, 15);
    EXPECT_TRUE(HUBTEST_read_bytes(&pos, f.size(), 3000) == f);
}

TEST(ZvServerSupervision, HelpAndVersion)
{
    std::string help, version;
    EXPECT_EQ(CHILD_run({ZVTEST_program("zvserver"), "-h"}, &help), 0);
    EXPECT_NE(help.find("\nZV7700 daemon\nUsage: zvserver [OPTIONS] \n"), std::string::npos) << help;
    EXPECT_EQ(CHILD_run({ZVTEST_program("zvserver"), "-v"}, &version), 0);
    EXPECT_EQ(version, "2012-04-16_14:47:40\n");
}

TEST(ZvServerSupervision, RelativeRootAndConfigPathsWorkAfterTheChdir)
{
    // Started from /tmp/start with ZVROOT=root and -c zv.conf, both relative.
    Programs p;
    std::filesystem::create_directories("/tmp/start/root/bin");
    TESTFILE_write("/tmp/start/root/bin/prog",
                   "#!/bin/sh\necho \"start $ZV_CONFIG_FILE $ZVROOT $(pwd)\" >> " + p.log + "\nexec sleep 30\n", 0755);
    TESTFILE_write("/tmp/start/zv.conf", "start = bin/prog\n");
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "", {"-c", "zv.conf"}, {.env = {"ZVROOT=root"}, .cwd = "/tmp/start"}));
    ASSERT_TRUE(p.count_reaches("start", 1));
    EXPECT_EQ(p.lines("start")[0], "start /tmp/start/zv.conf /tmp/start/root /tmp/start/root");
    // /tmp/reload rewrites the same file after the chdir.
    TESTFILE_write("/tmp/reload", "");
    ASSERT_TRUE(p.count_reaches("start", 2));
    EXPECT_EQ(TESTFILE_read("/tmp/start/zv.conf"), "start = bin/prog\n");
}

TEST(ZvServerSupervision, TerminationSignalStopsChildrenAndRemovesFiles)
{
    Programs p;
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + p.daemon("a") + "\nstart = " + p.daemon("b") + "\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(p.count_reaches("start", 2));
    TESTFILE_write("/tmp/lock", "");
    TESTFILE_write("/tmp/unlock", "");
    EXPECT_TRUE(
        TESTCLOCK_wait_until([] { return access("/tmp/lock", F_OK) != 0 && access("/tmp/unlock", F_OK) != 0; }, 10000));
    TESTFILE_write("/tmp/time", "");
    CHILD_signal(&hub.proc, SIGTERM);
    EXPECT_EQ(CHILD_wait(&hub.proc, 10000), 0);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "Terminated by a superior process!"));
    auto terms = p.lines("term");
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0], "term a");
    EXPECT_EQ(terms[1], "term b");
    EXPECT_NE(access("/tmp/zvsoc.server", F_OK), 0);
    EXPECT_NE(access("/tmp/time", F_OK), 0);
}

TEST(ZvServerSupervision, ChildrenEndWithAHubThatDies)
{
    // A hub that crashes is started again and starts its programs anew: the
    // old ones must not live on beside them (two data writers would store
    // every order twice).
    Programs p;
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + p.daemon("a") + "\n"));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(p.count_reaches("start", 1));
    CHILD_signal(&hub.proc, SIGKILL);
    EXPECT_EQ(CHILD_wait(&hub.proc, 10000), 128 + SIGKILL);
    EXPECT_TRUE(p.count_reaches("term a", 1)) << "the child was told to stop";
}

TEST(ZvServerSupervision, ChildWhoseExecFailsLeavesTheHubsFilesAlone)
{
    Programs p;
    std::string prog = p.daemon("gone");
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + prog + "\n", {"-s", "/tmp/other.sock"}));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub));
    ASSERT_TRUE(p.count_reaches("start", 1));
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "using arg socket /tmp/other.sock"));
    // The program disappears (an update half done) and its process ends.
    ASSERT_EQ(unlink(prog.c_str()), 0);
    kill(field_pid(p.lines("start")[0]), SIGKILL);
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "error executing " + prog));
    // Once the hub has reaped that child, whatever it did on its way out is done.
    EXPECT_TRUE(HUBTEST_hub_logged(&hub, "died with status of 65280"));
    EXPECT_EQ(access("/tmp/other.sock", F_OK), 0);
    HUBTEST_PEER still;
    ASSERT_EQ(0, HUBTEST_peer_unix(&still, "/tmp/other.sock"));
    ASSERT_EQ(0, HUBTEST_register(&still, "still", 0, 0x20));
    std::string f;
    ASSERT_EQ(0, HUBTEST_read_raw(&still, &f, 3000));
    EXPECT_EQ(HUBTEST_header(f).type, ZV_MSG_TOD);
}

} // namespace
