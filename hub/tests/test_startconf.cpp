/*
 * Checks how start lines are recognised, collected, replaced and restored in a configuration text,
 * and how the file holding them is written. The first two tests work on strings alone; the last
 * two use real files in a fresh directory under /tmp. Those create their input with
 * HUB_write_private_file and read results back through slurp.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hub/startconf.h"

namespace {

std::string make_dir()
{
    // mkdtemp fills in the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/hubconfXXXXXX";
    return mkdtemp(tmpl);
}

std::string slurp(const std::string &path)
{
    std::string s;
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed read is recorded
    // and the test carries on.
    EXPECT_EQ(HUB_read_file(path.c_str(), &s), 0);
    return s;
}

TEST(StartLines, RecognisedAsTheConfigurationReaderSeesThem)
{
    struct Case {
        const char *line;
        bool start;
    } cases[] = {
        {"start = bin/zvorx -c rx.conf\n", true},
        {"   start bin/zvorx\n", true},
        {"start=bin/zvorx", true},
        {"start\n", true},
        {"start# nothing\n", true},
        {"starter = x\n", false},
        {"#start = x\n", false},
        {"\"start\" = x\n", false},
        {"start\tbin/x\n", false}, // the reader drops the tab: the key is "startbin/x"
        {"xstart = y\n", false},
        {"\n", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HUB_is_start_line(c.line), c.start) << c.line;
}

TEST(StartLines, ReplacedAtTheFirstOneAndOtherLinesKept)
{
    std::string conf =
        "# header\nstart = new/a\nkey = 1\n  start = new/b\ntod_week_break = 06:00\nstart=new/c\nlast = x";
    std::string saved = "start = old/a\nstart = old/b\n";
    EXPECT_EQ(HUB_collect_start_lines(conf), "start = new/a\n  start = new/b\nstart=new/c\n");
    // Both saved lines go in where "start = new/a" stood, and the two later start lines vanish.
    EXPECT_EQ(HUB_replace_start_lines(conf, saved),
              "# header\nstart = old/a\nstart = old/b\nkey = 1\ntod_week_break = 06:00\nlast = x");
    // With no start line to replace, the saved ones are not added.
    EXPECT_EQ(HUB_replace_start_lines("a = 1\n", saved), "a = 1\n");
    // A line longer than any read buffer stays one line.
    std::string long_value(5000, 'v');
    // Were the line cut just before " start = x", that tail would pass for a start line.
    std::string conf2 = "other = " + long_value + " start = x\nstart = y\n";
    EXPECT_EQ(HUB_replace_start_lines(conf2, saved), "other = " + long_value + " start = x\n" + saved);
}

TEST(StartLines, RestoreRewritesThroughRenameAndKeepsTheMode)
{
    std::string dir = make_dir();
    std::string conf = dir + "/zv.conf";
    ASSERT_EQ(HUB_write_private_file(conf.c_str(), "a = 1\nstart = new\nb = 2\n"), 0);
    // Differs from the 0600 of a newly written private file, so a mode that was not carried over
    // shows.
    ASSERT_EQ(chmod(conf.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(conf.c_str(), &before), 0);
    ASSERT_EQ(HUB_restore_start_lines(conf.c_str(), "start = old 1\nstart = old 2\n"), 0);
    EXPECT_EQ(slurp(conf), "a = 1\nstart = old 1\nstart = old 2\nb = 2\n");
    struct stat after;
    ASSERT_EQ(stat(conf.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino); // a new file renamed into place
    std::string left = dir + "/zv.conf.tmp." + std::to_string(getpid());
    EXPECT_NE(access(left.c_str(), F_OK), 0);
    EXPECT_EQ(HUB_restore_start_lines((dir + "/missing.conf").c_str(), "start = x\n"), -1);
}

TEST(StartLines, PrivateFileNeverWritesThroughALink)
{
    std::string dir = make_dir();
    std::string victim = dir + "/victim", path = dir + "/backup";
    ASSERT_EQ(HUB_write_private_file(victim.c_str(), "precious"), 0);
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_EQ(HUB_write_private_file(path.c_str(), "start = x\n"), 0);
    EXPECT_EQ(slurp(victim), "precious");
    struct stat st;
    // lstat looks at the path itself; stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(path), "start = x\n");
}

} // namespace
