// GoogleTest main of the tests that run the suite's programs on their fixed
// ports and paths: each test process runs in a private namespace (own
// loopback, own /tmp, /var/zv, /home/zv), so it never meets another
// test's or the machine's. zv_add_test(... NAMESPACE) links it.
#include <gtest/gtest.h>

#include "support/nsmain.h"

int main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
