/*
 * Enters the namespace, sets UTC with tzset so it counts at once, then runs the tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kopatest.h"
#include "support/nsmain.h"

int KOPATEST_main(int argc, char **argv)
{
    ZVTEST_enter_namespace(argc, argv);
    setenv("TZ", "UTC", 1);
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
