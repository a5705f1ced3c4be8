// The scripted hub peer talking to itself: fake hub, hub client, POS feeder.
#include "runtime/zvmsg.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {
// Path of the one program that plays each side here; its second argument picks the role: hub,
// client or pos.
const std::string kPeer = ZVTEST_program("zv_hubpeer");

// A scratch directory for a test's socket. Each test declares it before its CHILD, so it is
// destroyed, and its files removed, after the CHILD object.
struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char t[] = "/tmp/hubpeer.XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(HubPeer, FakeHubAndClientExchangeFrames)
{
    TempDir dir;
    std::string addr = "unix:" + dir.path + "/s";
    CHILD hub;
    ASSERT_EQ(CHILD_start(&hub, {kPeer, "hub", addr, "-e", "accept 1", "-e", "wait 2", "-e",
                                 "frame 4 0x20 2 server:925", "-c", "2", "-w", "20"}),
              0);
    // The client starts only once the hub has said that it listens; without this wait it could try
    // the socket before it exists.
    ASSERT_TRUE(CHILD_wait_text(&hub, "zv_hubpeer: listening on " + addr, 20000, CHILD_ERR));
    std::string client_out;
    // The client's options come back in the hub's first line: -n as the tag, -i 0x40 as id=64, -m
    // 4 as flags=4. The cod step gives flags, kind, order, quantity, price and text; its \x7d is
    // an escape for the peer to decode, and arrives as }.
    int st = CHILD_run({kPeer, "client", addr, "-n", "zvorx", "-i", "0x40", "-m", "4", "-e",
                        "cod 1 1 77 2 398 BIG\\x7d~MAC", "-c", "1", "-w", "20"},
                       &client_out, 30000);
    EXPECT_EQ(st, 0);
    // The hub's scripted frame, with its id 0x20 printed in decimal as 32.
    EXPECT_EQ(client_out, "frame type=4 id=32 flags=2 len=0 tag=\"server:925\" data=\"\"\n");

    std::string line;
    ASSERT_EQ(CHILD_read_line(&hub, &line, 20000), 0);
    EXPECT_EQ(line, "frame type=6 id=64 flags=4 len=0 tag=\"zvorx\" data=\"\"");
    ASSERT_EQ(CHILD_read_line(&hub, &line, 20000), 0);
    EXPECT_EQ(line, "frame type=1 id=8 flags=1 len=108 tag=\"hubpeer\" cod kind=1 order=77 item=0 "
                    "display=0 qty=2 family=0 price=398 uprice=0 mnemonic=\"BIG}~MAC\"");
    EXPECT_EQ(CHILD_wait(&hub, 20000), 0);
}

TEST(HubPeer, PosFeederBytesArriveRawAndReaderTimesOut)
{
    TempDir dir;
    std::string addr = "unix:" + dir.path + "/p";
    CHILD hub;
    // The feeder's script stands for six bytes (a, b, newline, 0x01, quote, backslash), the number
    // given to -c.
    ASSERT_EQ(CHILD_start(&hub, {kPeer, "hub", addr, "-r", "-c", "6", "-w", "20"}), 0);
    ASSERT_TRUE(CHILD_wait_text(&hub, "zv_hubpeer: listening on " + addr, 20000, CHILD_ERR));
    std::string out;
    EXPECT_EQ(CHILD_run({kPeer, "pos", addr, "-e", "raw ab\\n\\x01\"\\\\"}, &out, 30000), 0);
    EXPECT_EQ(out, "");
    std::string line;
    ASSERT_EQ(CHILD_read_line(&hub, &line, 20000), 0);
    // A newline byte is printed as \n followed by a real line end, which is what lets
    // CHILD_read_line return this part.
    EXPECT_EQ(line, "ab\\n");
    EXPECT_EQ(CHILD_read_line(&hub, &line, 20000), -1); // end of output: the rest has no newline
    EXPECT_EQ(hub.out.substr(hub.next_line), "\\x01\\\"\\\\");
    EXPECT_EQ(CHILD_wait(&hub, 20000), 0);

    // A reader on a silent connection gives up at its time-out.
    int l = HUBTEST_listen_tcp(0);
    ASSERT_GE(l, 0);
    HUBTEST_PEER p;
    // The test never accepts on l: the kernel completes the connection by itself, so connecting
    // works though no byte will ever come.
    ASSERT_EQ(HUBTEST_peer_tcp(&p, HUBTEST_local_port(l), 2000), 0);
    EXPECT_EQ(HUBTEST_read_frame(&p, &line, 100), -1);
    close(l);
}

// Not running any more: no such process, or one that has ended and waits
// for its parent (a zombie).
bool gone(pid_t pid)
{
    // The stat line reads "pid (name) state ...". The name may itself hold brackets or spaces, so
    // the search is for the last ')', and the state letter stands two characters after it. An
    // empty text, as for a process that has vanished, has no ')' and counts as gone.
    std::string stat = TESTFILE_read("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

// The one child spawner: environment and directory, both output streams,
// lines with time-outs, exit statuses, and stopping what ignores SIGTERM.
TEST(Child, StartsWithEnvAndDirectoryAndCapturesBothStreams)
{
    CHILD c;
    ASSERT_EQ(CHILD_start(&c, {"/bin/sh", "-c", "echo \"$ZV_A-$ZV_B-$(pwd)\"; echo oops >&2; exit 3"},
                          {.env = {"ZV_A=1", "ZV_B"}, .cwd = "/"}),
              0);
    std::string line;
    setenv("ZV_B", "not for the child", 1);
    EXPECT_EQ(CHILD_read_line(&c, &line, 10000), 0);
    unsetenv("ZV_B");
    // ZV_A is 1, ZV_B is empty and the directory is /, which the two dashes join to "1--/".
    EXPECT_EQ(line, "1--/");
    EXPECT_EQ(CHILD_wait(&c, 10000), 3);
    EXPECT_EQ(CHILD_text(&c, CHILD_ERR), "oops\n");
    EXPECT_EQ(CHILD_read_line(&c, &line, 100), -1);

    std::string out;
    // $$ is the shell itself, so it dies of its own signal, which is reported as 128 plus the
    // signal number. With both streams merged, a and b keep the order they were written in.
    EXPECT_EQ(CHILD_run({"/bin/sh", "-c", "echo a; echo b >&2; kill -USR1 $$"}, &out, 10000, {.merge_stderr = true}),
              128 + SIGUSR1);
    EXPECT_EQ(out, "a\nb\n");
    CHILD none;
    EXPECT_EQ(CHILD_start(&none, {"/no/such/program"}), -1);
}

TEST(Child, WaitTimesOutAndStopKillsWhatIgnoresSigterm)
{
    CHILD c;
    // An ignored signal stays ignored in the programs a shell starts, so the sleep does not end on
    // SIGTERM either. Its pid is printed for the check at the end.
    ASSERT_EQ(CHILD_start(&c, {"/bin/sh", "-c", "trap '' TERM; sleep 60 & echo ready $!; wait"}), 0);
    std::string line;
    ASSERT_TRUE(CHILD_wait_line(&c, "ready ", 10000, &line));
    // "ready " is six characters long; the pid follows.
    pid_t grandchild = std::stoi(line.substr(6));
    EXPECT_TRUE(CHILD_running(&c));
    EXPECT_EQ(CHILD_stop(&c, 300), -1); // killed, with its own child, after the time-out
    EXPECT_FALSE(CHILD_running(&c));
    // Once the child has ended, the kernel may give its pid to another process, so signalling it
    // has to fail.
    EXPECT_EQ(CHILD_signal(&c, SIGTERM), -1);
    // The sleep is no child of this test, which therefore cannot wait for it and looks in /proc
    // until it is gone.
    EXPECT_TRUE(TESTCLOCK_wait_until([&] { return gone(grandchild); }, 10000));
}
} // namespace
