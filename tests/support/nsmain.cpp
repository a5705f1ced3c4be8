/*
 * Gets a test process into its private namespace by replacing it with a wrapper that starts the
 * same executable again with the same arguments, and locates built programs for the tests. An
 * environment variable set just before the exec tells the second pass through main from the first,
 * so the second returns at once instead of wrapping itself again.
 */
#include "support/nsmain.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define ZVTEST_NS_ENV "ZV_TEST_IN_NAMESPACE"

void ZVTEST_enter_namespace(int argc, char **argv)
{
    if (std::getenv(ZVTEST_NS_ENV))
        return;
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "--gtest_list_tests")
            return; // listing runs nothing
    setenv(ZVTEST_NS_ENV, "1", 1);
    std::string nsrun = std::string(ZV_SOURCE_DIR) + "/tests/support/nsrun";
    char self[4096];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink(/proc/self/exe)");
        std::exit(1);
    }
    self[n] = '\0';
    std::vector<const char *> args = {nsrun.c_str(), "-k", ZV_SOURCE_DIR, "-k", ZV_BINARY_DIR, "--", self};
    for (int i = 1; i < argc; i++)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(nsrun.c_str(), const_cast<char *const *>(args.data()));
    std::perror("execv(nsrun)");
    std::exit(1);
}

std::string ZVTEST_program(const char *name) { return std::string(ZV_BINARY_DIR) + "/bin/" + name; }

std::string ZVTEST_program_for_anyone(const char *name)
{
    char dir[] = "/tmp/zvprog.XXXXXX";
    // mkdtemp creates the folder with mode 0700, so other users could not enter it without the
    // chmod.
    if (!mkdtemp(dir) || chmod(dir, 0755) != 0)
        return "";
    std::string copy = std::string(dir) + "/" + name;
    std::error_code ec;
    std::filesystem::copy_file(ZVTEST_program(name), copy, ec);
    if (ec || chmod(copy.c_str(), 0755) != 0)
        return "";
    return copy;
}
