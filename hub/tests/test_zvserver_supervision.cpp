// The real zvserver in a private namespace: its start entries, the restart
// rule, reloads, control files, shut-down and the day-part broadcast.
#include <gtest/gtest.h>

#include <glob.h>
#include <sys/wait.h>

#include <algorithm>

#include "support/hubsys.h"

using namespace hubsys;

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
        write_text(p, "#!/bin/sh\n" + body + "\n", mode);
        return p;
    }
    std::vector<std::string> lines(const std::string &prefix = "") const
    {
        std::vector<std::string> out;
        std::istringstream in(read_text(log));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    // Generous: on a loaded machine a shell may take seconds to start.
    bool count_reaches(const std::string &prefix, size_t n, int ms = 15000) const
    {
        return eventually([&] { return lines(prefix).size() >= n; }, ms);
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
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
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
    HubProcess hub(conf);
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
    std::string log = hub.text();
    EXPECT_NE(log.find("Cannot execute \"" + p.dir + "/missing\""), std::string::npos);
    EXPECT_NE(log.find("Cannot execute \"" + p.dir + "/plain\""), std::string::npos);
}

TEST(ZvServerSupervision, DeadChildIsRestartedAtOnceThenEveryThreeSeconds)
{
    Programs p;
    // Each run writes when the hub forked it (its kernel start time, in clock
    // ticks): a busy machine may run the script late, but not change that time.
    HubProcess hub("start = " + p.script("quick", "echo \"start quick $(cut -d' ' -f22 /proc/$$/stat)\" >> " + p.log) +
                   "\n");
    ASSERT_TRUE(p.count_reaches("start", 3, 8000));
    auto starts = p.lines("start");
    auto forked_ms = [](const std::string &line) { return last_field(line) * 1000 / sysconf(_SC_CLK_TCK); };
    EXPECT_LT(forked_ms(starts[1]) - forked_ms(starts[0]), 1000);
    int64_t gap = forked_ms(starts[2]) - forked_ms(starts[1]);
    EXPECT_GE(gap, 2490);
    EXPECT_LT(gap, 4500);
    EXPECT_TRUE(hub.logged("died with status of 0"));
}

TEST(ZvServerSupervision, KillStopsAllAndReloadRestoresTheSavedStartLines)
{
    Programs p;
    std::string a = p.daemon("a"), b = p.daemon("b"), c = p.daemon("c");
    std::string original = "key_a = 1\nstart = " + a + "\nkey_b = 2\nstart = " + b + "\ntod_week_break = 06:00\n";
    HubProcess hub(original);
    ASSERT_TRUE(p.count_reaches("start", 2));

    write_text("/tmp/kill", "");
    ASSERT_TRUE(p.count_reaches("term", 2));
    EXPECT_TRUE(hub.logged("shutting down processes"));
    EXPECT_TRUE(eventually([] { return access("/tmp/kill", F_OK) != 0; }));
    usleep(3500 * 1000); // past the restart interval: nothing comes back
    EXPECT_EQ(p.lines("start").size(), 2u);

    // A front-end update changes the start lines and another key.
    write_text(hub.conf, "key_a = 1\nstart = " + c + "\nkey_b = 3\n");
    write_text("/tmp/reload", "");
    ASSERT_TRUE(p.count_reaches("start", 4));
    EXPECT_TRUE(hub.logged("zv.conf start entries have been restored"));
    EXPECT_EQ(read_text(hub.conf), "key_a = 1\nstart = " + a + "\nstart = " + b + "\nkey_b = 3\n");
    auto starts = p.lines("start");
    ASSERT_EQ(starts.size(), 4u);
    sort_by_fork_time(starts.begin() + 2, starts.end()); // the first two have ended
    EXPECT_EQ(starts[2].rfind("start a ", 0), 0u);
    EXPECT_EQ(starts[3].rfind("start b ", 0), 0u);
    EXPECT_TRUE(eventually([] { return access("/tmp/reload", F_OK) != 0; }));
    usleep(700 * 1000);
    EXPECT_EQ(p.lines("start c").size(), 0u);
}

// Sends the frame on a new connection made by another user, from a child
// process that keeps the connection open for a second; true when sent.
bool send_as_user(uid_t uid, bool unix_socket, const std::vector<uint8_t> &msg)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(2);
        Peer peer = unix_socket ? Peer::local() : Peer::tcp(10162);
        if (!peer.send_frame(msg))
            _exit(1);
        peer.pump(1000);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ZvServerSupervision, ReloadMessageObeyedOnlyFromTheHubsUserOnThisMachine)
{
    Programs p;
    HubProcess hub("start = " + p.daemon("a") + "\n");
    ASSERT_TRUE(hub.ready());
    ASSERT_TRUE(p.count_reaches("start", 1));
    auto reload = frame(ZV_MSG_RELOAD, ZV_ID_RPORT, 0, "compris", nullptr, 0);
    ASSERT_EQ(system("ip addr add 10.77.0.1/32 dev lo"), 0);
    ASSERT_EQ(chmod("/tmp/zvsoc.server", 0777), 0); // so another user can reach the unix socket
    const uid_t nobody = 65534;

    // Each case sends a reload; the connection it returns stays open until checked.
    struct Case {
        const char *who;
        std::function<Peer()> send;
        const char *refusal; // logged when refused; null: obeyed
    } cases[] = {
        {"a peer on another host",
         [&] {
             Peer remote = Peer::tcp(10162, "10.77.0.1");
             EXPECT_TRUE(remote.send_frame(reload));
             return remote;
         },
         "message of type 5 from client ???? at 10.77.0.1 refused: a peer on another host may only register"},
        {"another user over TCP",
         [&] {
             EXPECT_TRUE(send_as_user(nobody, false, reload));
             return Peer();
         },
         "message of type 5 from client ???? at 127.0.0.1 (uid 65534) refused: control messages"},
        {"another user on the unix socket",
         [&] {
             EXPECT_TRUE(send_as_user(nobody, true, reload));
             return Peer();
         },
         "message of type 5 from client ???? at unix (uid 65534) refused: control messages"},
        {"root over TCP (a Compris translator)",
         [&] {
             Peer local = Peer::tcp(10162);
             EXPECT_TRUE(local.send_frame(reload));
             return local;
         },
         nullptr},
        {"root on the unix socket",
         [&] {
             Peer local = Peer::local();
             EXPECT_TRUE(local.send_frame(reload));
             return local;
         },
         nullptr},
    };
    size_t starts = 1;
    for (const Case &c : cases) {
        Peer sender = c.send();
        if (c.refusal) {
            EXPECT_TRUE(hub.logged(c.refusal)) << c.who;
            usleep(600 * 1000);
            EXPECT_EQ(p.lines("start").size(), starts) << c.who;
        } else {
            EXPECT_TRUE(p.count_reaches("start", ++starts)) << c.who;
        }
    }
    EXPECT_EQ(p.lines("term").size(), 2u);
}

TEST(ZvServerSupervision, ConfigurationThatIsNotARegularFileIsRefused)
{
    ASSERT_EQ(mkfifo("/tmp/zv.fifo", 0600), 0);
    for (const char *path : {"/dev/zero", "/tmp/zv.fifo"}) {
        HubProcess hub("", {"-c", path});
        ASSERT_TRUE(hub.ready()) << path;
        EXPECT_TRUE(hub.logged(std::string("\"") + path + "\" is not a regular file")) << path;
        Peer client = Peer::local();
        ASSERT_TRUE(client.reg("client", 0, 0x20));
        EXPECT_EQ(header_of(client.next_frame()).type, ZV_MSG_TOD) << path;
        std::string status = read_text("/proc/" + std::to_string(hub.pid) + "/status");
        long rss_kb = std::stol(status.substr(status.find("VmHWM:") + 6));
        EXPECT_LT(rss_kb, 64 * 1024) << path;
    }

    // zv.conf replaced by a FIFO, then /tmp/reload: refused, and the hub goes on.
    Programs p;
    HubProcess hub("start = " + p.daemon("a") + "\n");
    ASSERT_TRUE(p.count_reaches("start", 1));
    ASSERT_EQ(unlink(hub.conf.c_str()), 0);
    ASSERT_EQ(mkfifo(hub.conf.c_str(), 0600), 0);
    write_text("/tmp/reload", "");
    EXPECT_TRUE(hub.logged("\"" + hub.conf + "\" is not a regular file"));
    EXPECT_TRUE(eventually([] { return access("/tmp/reload", F_OK) != 0; }));
    Peer client = Peer::local();
    ASSERT_TRUE(client.reg("client", 0, 0x20));
    EXPECT_EQ(header_of(client.next_frame()).type, ZV_MSG_TOD);
}

TEST(ZvServerSupervision, KillallStopsEverythingAndLeavesNoFiles)
{
    Programs p;
    HubProcess hub("start = " + p.daemon("a") + "\nstart = " + p.daemon("b") + "\n");
    ASSERT_TRUE(hub.ready());
    ASSERT_TRUE(p.count_reaches("start", 2));
    glob_t g;
    ASSERT_EQ(glob("/tmp/zvserver_start_entries_backup.*", 0, nullptr, &g), 0);
    globfree(&g);
    write_text("/tmp/killall", "");
    EXPECT_EQ(hub.wait_exit(10000), 0);
    EXPECT_EQ(p.lines("term").size(), 2u);
    EXPECT_NE(access("/tmp/zvsoc.server", F_OK), 0);
    EXPECT_NE(access("/tmp/killall", F_OK), 0);
    EXPECT_EQ(glob("/tmp/zvserver_start_entries_backup.*", 0, nullptr, &g), GLOB_NOMATCH);
}

TEST(ZvServerSupervision, ControlFilesThatAreUnsafeAreIgnoredAndExecRunsOnce)
{
    Programs p;
    HubProcess hub("start = " + p.daemon("a") + "\n");
    ASSERT_TRUE(hub.ready());
    ASSERT_TRUE(p.count_reaches("start", 1));

    std::string target = p.dir + "/target";
    write_text(target, "");
    ASSERT_EQ(symlink(target.c_str(), "/tmp/kill"), 0);
    EXPECT_TRUE(hub.logged("control file /tmp/kill ignored: it is a link"));
    ASSERT_EQ(unlink("/tmp/kill"), 0);
    write_text("/tmp/kill", "", 0666);
    EXPECT_TRUE(hub.logged("control file /tmp/kill ignored: writable by group or others"));
    ASSERT_EQ(unlink("/tmp/kill"), 0);
    write_text("/tmp/exec", "#!/bin/sh\necho ran >> " + p.dir + "/exec.out\n", 0777);
    EXPECT_TRUE(hub.logged("control file /tmp/exec ignored: writable by group or others"));
    EXPECT_EQ(p.lines("term").size(), 0u);
    EXPECT_NE(access((p.dir + "/exec.out").c_str(), F_OK), 0);

    chmod("/tmp/exec", 0755);
    EXPECT_TRUE(hub.logged("special file .exec completed with status of 0"));
    EXPECT_TRUE(eventually([] { return access("/tmp/exec", F_OK) != 0; }));
    EXPECT_EQ(read_text(p.dir + "/exec.out"), "ran\n");
}

TEST(ZvServerSupervision, ChildIgnoringSigtermIsKilledAfterFiveSeconds)
{
    Programs p;
    HubProcess hub("start = " + p.daemon("stubborn", "true") + "\n");
    ASSERT_TRUE(p.count_reaches("start", 1));
    int64_t t0 = now_ms();
    write_text("/tmp/kill", "");
    ASSERT_TRUE(p.count_reaches("term", 1));
    ASSERT_TRUE(hub.logged("did not end on SIGTERM, sending SIGKILL", 15000));
    EXPECT_GE(now_ms() - t0, 4500);
    pid_t pid = field_pid(p.lines("start")[0]);
    EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; }));
}

TEST(ZvServerSupervision, DayPartChangeIsBroadcastToEveryClient)
{
    // Wednesday 10:59:57: breakfast (0), lunch (15) three seconds later. The
    // clock library is preloaded into the hub itself, so the hub stays the
    // process this test started and stops.
    HubProcess hub("", {}, [] {
        setenv("LD_PRELOAD", "/usr/$LIB/faketime/libfaketime.so.1", 1);
        setenv("FAKETIME", "@2026-12-16 10:59:57", 1);
        setenv("TZ", "UTC", 1);
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    });
    ASSERT_TRUE(hub.ready());
    EXPECT_TRUE(hub.logged("sent ZV_MSG (zvmsg->type=4) (zvmsg-flags=0)"));
    Peer quiet = Peer::tcp(10162), pos = Peer::tcp(9162);
    ASSERT_TRUE(quiet.reg("quiet", 0, 0));
    auto f = quiet.next_frame(8000);
    ZV_HDR h = header_of(f);
    EXPECT_EQ(h.type, ZV_MSG_TOD);
    EXPECT_EQ(h.id, ZV_ID_TOD);
    EXPECT_EQ(h.flags, 15);
    EXPECT_TRUE(pos.raw(f.size(), 3000) == std::string(f.begin(), f.end()));
}

TEST(ZvServerSupervision, HelpAndVersion)
{
    std::string bin = std::string(ZV_BINARY_DIR) + "/bin/zvserver";
    FILE *out = popen((bin + " -h; echo status=$?").c_str(), "r");
    char buf[1024] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, out);
    pclose(out);
    std::string help(buf, n);
    EXPECT_NE(help.find("\nZV7700 daemon\nUsage: zvserver [OPTIONS] \n"), std::string::npos);
    EXPECT_NE(help.find("status=0"), std::string::npos);
    out = popen((bin + " -v").c_str(), "r");
    n = fread(buf, 1, sizeof buf - 1, out);
    pclose(out);
    std::string version(buf, n);
    ASSERT_EQ(version.size(), 20u) << version; // YYYY-MM-DD_HH:MM:SS and a newline
    EXPECT_EQ(version[10], '_');
}

TEST(ZvServerSupervision, RelativeRootAndConfigPathsWorkAfterTheChdir)
{
    // Started from /tmp/start with ZVROOT=root and -c zv.conf, both relative.
    Programs p;
    ASSERT_EQ(system("mkdir -p /tmp/start/root/bin"), 0);
    write_text("/tmp/start/root/bin/prog",
               "#!/bin/sh\necho \"start $ZV_CONFIG_FILE $ZVROOT $(pwd)\" >> " + p.log + "\nexec sleep 30\n", 0755);
    write_text("/tmp/start/zv.conf", "start = bin/prog\n");
    HubProcess hub("", {"-c", "zv.conf"}, [] {
        if (chdir("/tmp/start") != 0)
            _exit(127);
        setenv("ZVROOT", "root", 1);
    });
    ASSERT_TRUE(p.count_reaches("start", 1));
    EXPECT_EQ(p.lines("start")[0], "start /tmp/start/zv.conf /tmp/start/root /tmp/start/root");
    // /tmp/reload rewrites the same file after the chdir.
    write_text("/tmp/reload", "");
    ASSERT_TRUE(p.count_reaches("start", 2));
    EXPECT_EQ(read_text("/tmp/start/zv.conf"), "start = bin/prog\n");
}

TEST(ZvServerSupervision, TerminationSignalStopsChildrenAndRemovesFiles)
{
    Programs p;
    HubProcess hub("start = " + p.daemon("a") + "\nstart = " + p.daemon("b") + "\n");
    ASSERT_TRUE(hub.ready());
    ASSERT_TRUE(p.count_reaches("start", 2));
    write_text("/tmp/lock", "");
    write_text("/tmp/unlock", "");
    EXPECT_TRUE(eventually([] { return access("/tmp/lock", F_OK) != 0 && access("/tmp/unlock", F_OK) != 0; }));
    write_text("/tmp/time", "");
    kill(hub.pid, SIGTERM);
    EXPECT_EQ(hub.wait_exit(10000), 0);
    EXPECT_TRUE(hub.logged("Terminated by a superior process!"));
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
    HubProcess hub("start = " + p.daemon("a") + "\n");
    ASSERT_TRUE(hub.ready());
    ASSERT_TRUE(p.count_reaches("start", 1));
    kill(hub.pid, SIGKILL);
    hub.wait_exit(10000);
    EXPECT_TRUE(p.count_reaches("term a", 1)) << "the child was told to stop";
}

TEST(ZvServerSupervision, ChildWhoseExecFailsLeavesTheHubsFilesAlone)
{
    Programs p;
    std::string prog = p.daemon("gone");
    HubProcess hub("start = " + prog + "\n", {"-s", "/tmp/other.sock"});
    ASSERT_TRUE(hub.ready());
    ASSERT_TRUE(p.count_reaches("start", 1));
    EXPECT_TRUE(hub.logged("using arg socket /tmp/other.sock"));
    // The program disappears (an update half done) and its process ends.
    ASSERT_EQ(unlink(prog.c_str()), 0);
    kill(field_pid(p.lines("start")[0]), SIGKILL);
    EXPECT_TRUE(hub.logged("error executing " + prog));
    usleep(500 * 1000);
    EXPECT_EQ(access("/tmp/other.sock", F_OK), 0);
    Peer still = Peer::local("/tmp/other.sock");
    ASSERT_GE(still.fd, 0);
    ASSERT_TRUE(still.reg("still", 0, 0x20));
    EXPECT_EQ(header_of(still.next_frame()).type, ZV_MSG_TOD);
}

} // namespace
