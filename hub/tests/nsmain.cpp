// Test main for the hub's tests: each test process runs in a private
// namespace (own loopback, own /tmp), so the hub's fixed ports and /tmp
// files never meet another test's or the machine's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (!getenv("ZV_HUB_TEST_NS")) {
    setenv("ZV_HUB_TEST_NS", "1", 1);
    std::string nsrun = std::string(ZV_SOURCE_DIR) + "/tests/support/nsrun";
    std::vector<const char *> args = {nsrun.c_str(), "-k", ZV_BINARY_DIR, "-k", ZV_SOURCE_DIR, "--"};
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(nsrun.c_str(), const_cast<char **>(args.data()));
    perror("nsrun");
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
