// The hub's stop signal under load: a client sending frames as fast as it can
// keeps the hub's sockets readable on every pass, and SIGTERM still ends it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/hubsys.h"

using namespace hubsys;

TEST(ZvServerSignals, SigtermEndsTheHubUnderAFrameFlood)
{
    HubProcess hub("");
    ASSERT_TRUE(hub.ready()) << hub.text();
    Peer flood = Peer::tcp(10162);
    ASSERT_TRUE(flood.reg("flood", ZV_ID_TRIP, 0));
    std::vector<uint8_t> burst;
    for (int i = 0; i < 1000; i++) {
        std::vector<uint8_t> f = frame(ZV_MSG_TRIP, ZV_ID_TRIP, 1 + i % 2, "flood", nullptr, 0);
        burst.insert(burst.end(), f.begin(), f.end());
    }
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
    EXPECT_TRUE(eventually([&] { return sent >= 16 * 1024 * 1024; }, 60000));
    int64_t t0 = now_ms();
    kill(hub.pid, SIGTERM);
    int status = hub.wait_exit(30000);
    int64_t took = now_ms() - t0;
    shutdown(flood.fd, SHUT_RDWR);
    sender.join();
    EXPECT_EQ(status, 0) << hub.text();
    // Well under a second as a rule; the bound leaves room for a loaded machine.
    EXPECT_LT(took, 5000) << "SIGTERM under a frame flood took " << took << " ms";
}
