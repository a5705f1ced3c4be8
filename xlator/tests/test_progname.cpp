// The POS-kind name taken from the name the translator was started under.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/errlog.h"
#include "xlator/progname.h"

namespace {

class ProgName : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zvprogname.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        mkdir((dir_ + "/bin").c_str(), 0755);
        mkdir((dir_ + "/sub").c_str(), 0755);
        // An empty file will do, since the links only need an existing target.
        FILE *f = fopen((dir_ + "/bin/zvxlator").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The target is stored as given, not checked or made absolute, which allows relative, dangling
    // and circular links. The name is taken below dir_.
    void link(const std::string &target, const std::string &name)
    {
        ASSERT_EQ(symlink(target.c_str(), (dir_ + "/" + name).c_str()), 0) << name;
    }
    // The resolved name, or the logged failure.
    std::string resolve(const std::string &argv0)
    {
        char name[256];
        debug_mode = 1;
        testing::internal::CaptureStderr();
        int r = PROGNAME_resolve(argv0.c_str(), name, sizeof name);
        std::string err = testing::internal::GetCapturedStderr();
        debug_mode = 0;
        if (r == 0)
            return name;
        // The search starts before the final newline, which would otherwise be found first. In
        // "a\nb\n" it starts at index 2 and finds index 1, leaving "b\n"; the newline stays, so
        // the expected texts end in one.
        size_t last = err.rfind('\n', err.size() - 2); // the failure is the last line
        std::string line = err.substr(last == std::string::npos ? 0 : last + 1);
        return "FAILED " + line.substr(line.find(": ") + 2); // after the program name
    }
    std::string dir_;
};

TEST_F(ProgName, FollowsLinksToTheOneNamingZvxlator)
{
    link(dir_ + "/bin/zvxlator", "focus");
    link("b", "a");
    link(dir_ + "/bin/zvxlator", "b");
    link("../bin/zvxlator", "sub/rel");
    link("l2", "sub/l1"); // relative to the link's own directory
    link("../bin/zvxlator", "sub/l2");
    link("bin/zvxlator", "short");
    EXPECT_EQ(resolve(dir_ + "/focus"), "focus");
    // The chain is a, b, bin/zvxlator, and the answer is the last link before the program, not the
    // name that was started.
    EXPECT_EQ(resolve(dir_ + "/a"), "b");
    EXPECT_EQ(resolve(dir_ + "/sub/rel"), "rel");
    EXPECT_EQ(resolve(dir_ + "/sub/l1"), "l2");
    EXPECT_EQ(resolve(dir_ + "/short"), "short");
    EXPECT_EQ(resolve(dir_ + "/bin/zvxlator"), "zvxlator");
    EXPECT_EQ(resolve("zvradiant2008"), "zvradiant2008"); // found through PATH
}

TEST_F(ProgName, FailuresAreReported)
{
    link("y", "x");
    link("x", "y");
    link("nowhere", "dangling");
    // In a loop the message names the path that was started, while for a dangling link below it
    // names the missing target.
    EXPECT_EQ(resolve(dir_ + "/x"), "FAILED readlink(\"" + dir_ + "/x\") failed: Too many levels of symbolic links\n");
    EXPECT_EQ(resolve(dir_ + "/dangling"), "FAILED stat(\"" + dir_ + "/nowhere\") failed: No such file or directory\n");
    EXPECT_EQ(resolve(dir_ + "/missing"), "FAILED stat(\"" + dir_ + "/missing\") failed: No such file or directory\n");
}

} // namespace
