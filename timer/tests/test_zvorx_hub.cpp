// zvorx on the system's fixed hub address (127.0.0.1:10162) in a private
// namespace, the scripted hub peer acting as the hub: TRIPs in, one VEHICLE
// report out, and the end of the link ends zvorx with status 0.
#include <gtest/gtest.h>

#include <string>

#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testfile.h"

namespace {

// The peer both plays the lane and records what comes back: its script sends the trips of one car,
// and the lines it prints for received frames are what the test checks.
TEST(ZvorxHub, TripsOnTheDefaultPortGiveOneVehicleReport)
{
    // Both thresholds are 0.1 second instead of the default 3.0 because the scripted stays are
    // short.
    TESTFILE_write("/tmp/rx.conf", "orderPad = D1\nservePad = D2\n"
                                   "orderPad_drivebyThreshold = 0.1\nservePad_drivebyThreshold = 0.1\n");
    CHILD hub;
    // The type 3 frames are the trips: codes 1 and 2 bracket the stay on D1 (sleeps of 100 + 50 +
    // 200 = 350), codes 3 and 4 the stay on D2 (300). The type 12 frames come between codes 1 and
    // 2, so they fall inside the order.
    ASSERT_EQ(CHILD_start(&hub, {ZVTEST_program("zv_hubpeer"),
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
    // The port must be open before zvorx starts, since a refused hub connection ends it at
    // start-up.
    ASSERT_TRUE(CHILD_wait_text(&hub, "zv_hubpeer: listening on 10162", 10000, CHILD_ERR));
    CHILD zvorx;
    ASSERT_EQ(CHILD_start(&zvorx, {ZVTEST_program("zvorx"), "-g", "-c", "/tmp/rx.conf"}), 0);
    std::string line;
    ASSERT_EQ(CHILD_read_line(&hub, &line, 10000), 0);
    EXPECT_EQ(line, "frame type=6 id=64 flags=4 len=0 tag=\"zvorx\" data=\"\"");
    ASSERT_EQ(CHILD_read_line(&hub, &line, 10000), 0);
    // Searching backwards from position 0 can match only there, so this is a prefix test; the
    // times after "ev1=" differ on every run.
    EXPECT_EQ(
        line.rfind("frame type=9 id=64 flags=0 len=100 tag=\"vehicle:222\" orx flags=0 ev0=0.000000/0.000000 ev1=", 0),
        0u)
        << line;
    EXPECT_NE(line.find(" ev2=0.000000/0.000000 ev3=0.000000/0.000000 ev4="), std::string::npos) << line;
    // For ev1 and ev4 the first time must be non-zero, while ev5 only has to differ from an
    // all-zero pair.
    EXPECT_EQ(line.find("ev1=0.000000"), std::string::npos) << line;
    EXPECT_EQ(line.find("ev4=0.000000"), std::string::npos) << line;
    EXPECT_EQ(line.find("ev5=0.000000/0.000000"), std::string::npos) << "the greet during the order: " << line;
    // The peer is awaited first because its exit closes the link that zvorx is still holding.
    EXPECT_EQ(CHILD_wait(&hub, 10000), 0);
    EXPECT_EQ(CHILD_wait(&zvorx, 10000), 0) << "the lost link ends zvorx for the hub to restart it";
}

} // namespace
