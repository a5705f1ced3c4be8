/*
 * Checks which files CONTROL_check obeys, using a fresh directory with two files that pass and
 * others that each break one rule. Links, directories, missing files, files of another owner and
 * files writable by group or others must be refused.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hub/control.h"

namespace {

TEST(ControlFiles, ObeyedOnlyWhenSafe)
{
    char tmpl[] = "/tmp/hubctlXXXXXX";
    std::string dir = mkdtemp(tmpl);
    auto make = [&](const char *name, mode_t mode) {
        std::string p = dir + "/" + name;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        close(fd);
        // open applies the umask, which could turn 0664 into 0644 and void the group case; chmod
        // sets the exact mode.
        EXPECT_EQ(chmod(p.c_str(), mode), 0);
        return p;
    };
    std::string plain = make("plain", 0644);
    std::string world = make("world", 0646);
    std::string group = make("group", 0664);
    std::string script = make("script", 0755);
    // For root, access(X_OK) succeeds when any x bit is set, so 0645 shows that the owner's own
    // bit is required.
    std::string other_exec = make("other_exec", 0645); // executable, but not by its owner
    std::string foreign = make("foreign", 0644);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    std::string link = dir + "/link";
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);

    struct Case {
        std::string path;
        ControlTest test;
        int obeyed;
    } cases[] = {
        {plain, CONTROL_READABLE, 1},         {world, CONTROL_READABLE, 0},   {group, CONTROL_READABLE, 0},
        {link, CONTROL_READABLE, 0},          {foreign, CONTROL_READABLE, 0}, {dir, CONTROL_READABLE, 0},
        {dir + "/none", CONTROL_READABLE, 0}, {plain, CONTROL_EXECUTABLE, 0}, {script, CONTROL_EXECUTABLE, 1},
        {other_exec, CONTROL_EXECUTABLE, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CONTROL_check(c.path.c_str(), c.test), c.obeyed) << c.path;
}

} // namespace
