// loopsum as a process: the loop table from the timer's configuration, the
// reading and pairing of a dump, the summary line; and the line for the
// demo's shipped lunch-rush capture against its golden file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/nsmain.h"
#include "support/testfile.h"

namespace {

struct LoopsumRun {
    int status;
    std::string out, err;
};

// Feeds dump to the program's standard input and collects the two output streams apart, so that
// log text cannot spoil an exact comparison of the summary line.
LoopsumRun loopsum(const std::vector<std::string> &args, const std::string &dump)
{
    std::vector<std::string> argv = {ZVTEST_program("loopsum")};
    argv.insert(argv.end(), args.begin(), args.end());
    LoopsumRun r;
    r.status = CHILD_run(argv, &r.out, 20000, {.input = dump}, &r.err);
    return r;
}

// n passes of a loop, each lasting d seconds, one every 1000 s from start.
std::string passes(int loop, int n, double d, double start = 0)
{
    std::string out;
    char line[128];
    // Pass i turns on at start + i * 1000, so passes(3, 30, 50, 100000) is on at 100000 and off at
    // 100050, then on again at 101000, up to 129000. With d above 1000 the times in the text would
    // run backwards.
    for (int i = 0; i < n; i++) {
        std::snprintf(line, sizeof line, "%.3f Event: Loop#%d ON\n%.3f Event: Loop#%d OFF\n", start + i * 1000.0, loop,
                      start + i * 1000.0 + d, loop);
        out += line;
    }
    return out;
}

std::string conf_file(const std::string &text)
{
    // mkdtemp replaces the X's in place, so the template has to be a writable array. Each call
    // gets a directory of its own, which lets several cases name their file rx.conf without
    // overwriting one another.
    char tmpl[] = "/tmp/loopsumXXXXXX";
    std::string path = std::string(mkdtemp(tmpl)) + "/rx.conf";
    TESTFILE_write(path, text);
    return path;
}

TEST(Loopsum, SummaryLines)
{
    // Only the pay loop's maximum wait and the order loop's drive-by threshold are set here; the
    // cases rely on the program's defaults for the other two limits.
    const std::string order_pay = conf_file("orderPad = D2\npayPad = D3\npayPad_maxWaitSecs = 100\n"
                                            "orderPad_drivebyThreshold = 2.5\n");
    // The first case worked out: loop 2 has 48 passes of 60 s, one of 401 s and one of 1 s, 50 in
    // all. 48/50 gives 96, 1/50 gives 2.00, and the 1 s pass is under the 2.5 s threshold, so it
    // counts in neither share. The leading number is the count of the first loop printed, which is
    // why PAY's 30 passes appear nowhere in the line.
    struct Case {
        const char *what;
        std::string conf;
        std::string dump;
        int status;
        std::string out;
    } cases[] = {
        {"order and pay loops, in station order", order_pay,
         passes(3, 30, 50, 100000) + passes(2, 48, 60) + passes(2, 1, 401, 60000) + passes(2, 1, 1, 70000), 0,
         "  50\tORDER  96/2.00\tPAY 100/0.00\n"},
        {"a loop with 1 % of the passes is left out", order_pay, passes(2, 99, 10) + passes(3, 1, 10, 200000), 0,
         "  99\tORDER 100/0.00\n"},
        {"a stay of exactly the maximum wait is in neither share", order_pay,
         passes(3, 1, 100) + passes(3, 1, 50, 5000), 0, "   2\tPAY  50/0.00\n"},
        {"a second on replaces the first", order_pay,
         "0.000 Event: Loop#2 ON\n10.000 Event: Loop#2 ON\n11.000 Event: Loop#2 OFF\n", 0, "   1\tORDER   0/0.00\n"},
        {"POS lines, Mic lines, unknown loops and lone offs are passed over", order_pay,
         "Playing back file: \"x\"\n0.000 'OI:1 Event: BURGER 2.99'\n1.000 Event: Mic ON\n2.000 Event: Loop#7 ON\n"
         "2.500 Event: Loop#2 OFF\n3.000 Event: Loop#2 ON\n9.000 'x y'\n13.000 Event: Loop#2 OFF\n",
         0, "   1\tORDER 100/0.00\n"},
        {"without a configuration file the loops keep their numbers", "/nonexistent/rx.conf",
         passes(1, 3, 2) + passes(4, 1, 500, 9000), 0, "   3\tLoop#1   0/0.00\tLoop#4   0/100.00\n"},
        {"an off before its on and a time that is not a number are no vehicle", order_pay,
         passes(2, 2, 10) + "5000.000 Event: Loop#2 ON\n4000.000 Event: Loop#2 OFF\n"
                            "nan Event: Loop#2 ON\n6000.000 Event: Loop#2 OFF\n",
         0, "   2\tORDER 100/0.00\n"},
        {"a dump of many reads, with a line far longer than any event line", order_pay,
         passes(2, 3000, 10) + std::string(200000, 'x') + "\n" + passes(2, 3000, 10, 3e6), 0, "6000\tORDER 100/0.00\n"},
        {"no event lines", order_pay, "0.000 'ABC'\n1.000 Event: Mic OFF\n", 1, "Sorry, no data was found.\n"},
        {"a value that does not parse stops the program", conf_file("orderPad = D1\norderPad_maxWaitSecs = soon\n"),
         passes(1, 2, 5), 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoopsumRun r = loopsum({"-c", c.conf}, c.dump);
        // The child's error text is attached because a wrong status is usually explained there and
        // not in the summary.
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Loopsum, OptionsPrintTheUsageOrTheVersion)
{
    // The usage text carries the path the program was started with, whereas the version line
    // further down has the plain name.
    const std::string usage = "Usage:\n" + ZVTEST_program("loopsum") +
                              " [-vh]\n\t-c rx.conf\tConfiguration file to use\n\t-h\t\tprint this Help\n\t-v\t\t"
                              "display Verson\n";
    LoopsumRun r = loopsum({"-h"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, usage);
    // An unknown option gives the same status and usage as -h, but with a line naming the option
    // in front.
    r = loopsum({"-x"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Unrecognized option: -x\n" + usage);
    r = loopsum({"-v"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "loopsum 2012-04-17_10:16:24\n");
}

// The demo's lunch rush as zvethdump recorded it, printed and summed with
// the demo's timer configuration.
TEST(Loopsum, ShippedRushCaptureMatchesItsGoldenLine)
{
    // The text dump is made from the capture at test time, so a change in what zvethdump prints
    // can fail this test too. The ASSERT stops here in that case, before loopsum is given a
    // partial dump.
    std::string dump, err;
    ASSERT_EQ(
        CHILD_run({ZVTEST_program("zvethdump"), "-R", ZV_SOURCE_DIR "/scripts/demo/rush.zvd"}, &dump, 20000, {}, &err),
        0)
        << err;
    LoopsumRun r = loopsum({"-c", ZV_SOURCE_DIR "/scripts/demo/rx.conf"}, dump);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, TESTFILE_read(ZV_SOURCE_DIR "/tools/loopsum/tests/golden/rush.loopsum"));
}

} // namespace
