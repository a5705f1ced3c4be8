// The hub's stop signal under load: a client sending frames as fast as it can
// keeps the hub's sockets readable on every pass, and SIGTERM still ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "runtime/zvwire.h"
#include "support/hubtest.h"
#include "support/testclock.h"

TEST(ZvServerSignals, SigtermEndsTheHubUnderAFrameFlood)
{
    HUBTEST_HUB hub;
    ASSERT_EQ(0, HUBTEST_hub_start(&hub, ""));
    ASSERT_TRUE(HUBTEST_hub_ready(&hub)) << HUBTEST_hub_log(&hub);
    HUBTEST_PEER flood;
    ASSERT_EQ(0, HUBTEST_peer_tcp(&flood, 10162));
    ASSERT_EQ(0, HUBTEST_register(&flood, "flood", ZV_ID_TRIP, 0));
    std::string burst;
    for (int i = 0; i < 1000; i++)
        burst += HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, 1 + i % 2, "flood");
    std::atomic<long long> sent{0};
    std::thread sender([&] {
        for (;;) {
            ssize_t n = send(flood.fd, burst.data(), burst.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    });
    // Far more than the socket buffers hold: the hub is reading the flood.
    EXPECT_TRUE(TESTCLOCK_wait_until([&] { return sent >= 16 * 1024 * 1024; }, 60000));
    int64_t t0 = TESTCLOCK_now_ms();
    ASSERT_EQ(0, CHILD_signal(&hub.proc, SIGTERM));
    int status = CHILD_wait(&hub.proc, 30000);
    int64_t took = TESTCLOCK_now_ms() - t0;
    shutdown(flood.fd, SHUT_RDWR);
    sender.join();
    EXPECT_EQ(status, 0) << HUBTEST_hub_log(&hub);
    // Well under a second as a rule; the bound leaves room for a loaded machine.
    EXPECT_LT(took, 5000) << "SIGTERM under a frame flood took " << took << " ms";
}
