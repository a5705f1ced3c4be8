// The scripted hub peer talking to itself: fake hub, hub client, POS feeder.
#include "runtime/zvmsg.h"
#include "support/hubtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {
const std::string kPeer = ZV_BINARY_DIR "/bin/zv_hubpeer";

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/hubpeer.XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

TEST(HubPeer, FakeHubAndClientExchangeFrames)
{
    TempDir dir;
    std::string addr = "unix:" + dir.path + "/s";
    HUBTEST_PROC hub;
    ASSERT_EQ(HUBTEST_spawn(&hub, {kPeer, "hub", addr, "-e", "accept 1", "-e", "wait 2", "-e",
                                   "frame 4 0x20 2 server:925", "-c", "2", "-w", "20"}),
              0);
    std::string client_out;
    int st = HUBTEST_run({kPeer, "client", addr, "-n", "zvorx", "-i", "0x40", "-m", "4", "-e",
                          "cod 1 1 77 2 398 BIG\\x7d~MAC", "-c", "1", "-w", "20"},
                         &client_out, 30000);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(client_out, "frame type=4 id=32 flags=2 len=0 tag=\"server:925\" data=\"\"\n");

    std::string line;
    ASSERT_EQ(HUBTEST_read_line(&hub, &line, 20000), 0);
    EXPECT_EQ(line, "frame type=6 id=64 flags=4 len=0 tag=\"zvorx\" data=\"\"");
    ASSERT_EQ(HUBTEST_read_line(&hub, &line, 20000), 0);
    EXPECT_EQ(line, "frame type=1 id=8 flags=1 len=108 tag=\"hubpeer\" cod kind=1 order=77 item=0 "
                    "display=0 qty=2 family=0 price=398 uprice=0 mnemonic=\"BIG}~MAC\"");
    EXPECT_EQ(HUBTEST_wait(&hub, 20000), 0);
}

TEST(HubPeer, PosFeederBytesArriveRawAndReaderTimesOut)
{
    TempDir dir;
    std::string addr = "unix:" + dir.path + "/p";
    HUBTEST_PROC hub;
    ASSERT_EQ(HUBTEST_spawn(&hub, {kPeer, "hub", addr, "-r", "-c", "6", "-w", "20"}), 0);
    std::string out;
    EXPECT_EQ(HUBTEST_run({kPeer, "pos", addr, "-e", "raw ab\\n\\x01\"\\\\"}, &out, 30000), 0);
    EXPECT_EQ(out, "");
    std::string line;
    ASSERT_EQ(HUBTEST_read_line(&hub, &line, 20000), 0);
    EXPECT_EQ(line, "ab\\n");
    EXPECT_EQ(HUBTEST_read_line(&hub, &line, 20000), -1); // end of output: the rest has no newline
    EXPECT_EQ(hub.buf, "\\x01\\\"\\\\");
    EXPECT_EQ(HUBTEST_wait(&hub, 20000), 0);

    // A reader on a silent connection gives up at its time-out.
    int l = HUBTEST_listen_tcp(0);
    ASSERT_GE(l, 0);
    int fd = HUBTEST_connect_tcp(HUBTEST_local_port(l), 2000);
    ASSERT_GE(fd, 0);
    HUBTEST_READER *r = HUBTEST_reader_new(fd);
    EXPECT_EQ(HUBTEST_read_frame(r, &line, 100), -1);
    HUBTEST_reader_free(r);
    close(fd);
    close(l);
}
} // namespace
