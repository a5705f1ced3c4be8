// Test main for the hub's tests: each test process runs in a private
// namespace (own loopback, own /tmp), so the hub's fixed ports and /tmp
// files never meet another test's or the machine's.
#include <gtest/gtest.h>

#include "support/nsmain.h"

int main(int argc, char **argv) {
  ZVTEST_enter_namespace(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
