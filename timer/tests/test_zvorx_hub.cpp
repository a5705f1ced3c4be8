// zvorx on the system's fixed hub address (127.0.0.1:10162) in a private
// namespace, the scripted hub peer acting as the hub: TRIPs in, one VEHICLE
// report out, and the end of the link ends zvorx with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "support/hubtest.h"
#include "support/nsmain.h"

namespace {

TEST(ZvorxHub, TripsOnTheDefaultPortGiveOneVehicleReport)
{
    std::ofstream("/tmp/rx.conf") << "orderPad = D1\nservePad = D2\n"
                                     "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n";
    HUBTEST_PROC hub;
    ASSERT_EQ(HUBTEST_spawn(&hub, {ZVTEST_program("zv_hubpeer"),
                                   "hub",
                                   "10162",
                                   "-e",
                                   "accept 1",
                                   "-e",
                                   "wait 1",
                                   "-e",
                                   "frame 3 4 1 -",
                                   "-e",
                                   "sleep 100",
                                   "-e",
                                   "frame 12 4 9 -",
                                   "-e",
                                   "sleep 50",
                                   "-e",
                                   "frame 12 4 10 -",
                                   "-e",
                                   "sleep 200",
                                   "-e",
                                   "frame 3 4 2 -",
                                   "-e",
                                   "sleep 100",
                                   "-e",
                                   "frame 3 4 3 -",
                                   "-e",
                                   "sleep 300",
                                   "-e",
                                   "frame 3 4 4 -",
                                   "-e",
                                   "wait 2",
                                   "-c",
                                   "2",
                                   "-w",
                                   "20"}),
              0);
    usleep(200000); // the hub peer is listening
    HUBTEST_PROC zvorx;
    ASSERT_EQ(HUBTEST_spawn(&zvorx, {ZVTEST_program("zvorx"), "-g", "-c", "/tmp/rx.conf"}), 0);
    std::string line;
    ASSERT_EQ(HUBTEST_read_line(&hub, &line, 10000), 0);
    EXPECT_EQ(line, "frame type=6 id=64 flags=4 len=0 tag=\"zvorx\" data=\"\"");
    ASSERT_EQ(HUBTEST_read_line(&hub, &line, 10000), 0);
    EXPECT_EQ(
        line.rfind("frame type=9 id=64 flags=0 len=100 tag=\"vehicle:222\" orx flags=0 ev0=0.000000/0.000000 ev1=", 0),
        0u)
        << line;
    EXPECT_NE(line.find(" ev2=0.000000/0.000000 ev3=0.000000/0.000000 ev4="), std::string::npos) << line;
    EXPECT_EQ(line.find("ev1=0.000000"), std::string::npos) << line;
    EXPECT_EQ(line.find("ev4=0.000000"), std::string::npos) << line;
    EXPECT_EQ(line.find("ev5=0.000000/0.000000"), std::string::npos) << "the greet during the order: " << line;
    EXPECT_EQ(HUBTEST_wait(&hub, 10000), 0);
    EXPECT_EQ(HUBTEST_wait(&zvorx, 10000), 0) << "the lost link ends zvorx for the hub to restart it";
}

std::string slurp(const char *path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool log_shows(const char *path, const std::string &text, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 50) {
        if (slurp(path).find(text) != std::string::npos)
            return true;
        usleep(50000);
    }
    return false;
}

TEST(ZvorxHub, TheRealHubStartsZvorxAndRoutesTripsAndReports)
{
    std::ofstream("/tmp/rx.conf") << "orderPad = D1\nservePad = D2\n"
                                     "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n";
    std::ofstream("/tmp/zv.conf") << "start = " << ZVTEST_program("zvorx") << " -g -c /tmp/rx.conf\n";
    HUBTEST_PROC hub, watcher, pos;
    std::string hub_cmd = std::string("exec ") + ZVTEST_program("zvserver") + " -d -c /tmp/zv.conf 2>/tmp/hub.log";
    ASSERT_EQ(HUBTEST_spawn(&hub, {"/bin/sh", "-c", hub_cmd}), 0);
    ASSERT_TRUE(log_shows("/tmp/hub.log", "client \"zvorx\" has registered", 15000)) << slurp("/tmp/hub.log");
    ASSERT_EQ(HUBTEST_spawn(&watcher, {ZVTEST_program("zv_hubpeer"), "client", "10162", "-n", "watcher", "-i", "0x10",
                                       "-m", "0x40", "-c", "1", "-w", "20"}),
              0);
    ASSERT_TRUE(log_shows("/tmp/hub.log", "client \"watcher\" has registered", 10000));
    ASSERT_EQ(HUBTEST_spawn(&pos, {ZVTEST_program("zv_hubpeer"),
                                   "client",
                                   "10162",
                                   "-e",
                                   "frame 3 4 1 -",
                                   "-e",
                                   "sleep 300",
                                   "-e",
                                   "frame 3 4 2 -",
                                   "-e",
                                   "sleep 100",
                                   "-e",
                                   "frame 3 4 3 -",
                                   "-e",
                                   "sleep 300",
                                   "-e",
                                   "frame 3 4 4 -",
                                   "-e",
                                   "sleep 200",
                                   "-e",
                                   "exit"}),
              0);
    std::string line;
    ASSERT_EQ(HUBTEST_read_line(&watcher, &line, 15000), 0) << slurp("/tmp/hub.log");
    EXPECT_EQ(
        line.rfind("frame type=9 id=64 flags=0 len=100 tag=\"vehicle:222\" orx flags=0 ev0=0.000000/0.000000 ev1=", 0),
        0u)
        << line;
    EXPECT_EQ(line.find("ev1=0.000000"), std::string::npos) << line;
    EXPECT_EQ(line.find("ev4=0.000000"), std::string::npos) << line;
    EXPECT_EQ(HUBTEST_wait(&watcher, 10000), 0);
    EXPECT_EQ(HUBTEST_wait(&pos, 10000), 0);
    kill(hub.pid, SIGTERM);
    EXPECT_EQ(HUBTEST_wait(&hub, 15000), 0) << slurp("/tmp/hub.log");
}

} // namespace
