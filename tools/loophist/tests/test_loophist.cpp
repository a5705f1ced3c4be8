// loophist as a process: charts, edge cases of the data, option errors, and
// the reports of the demo's shipped lunch-rush capture against golden files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/nsmain.h"
#include "support/testfile.h"

namespace {

struct HistRun {
    int status;
    std::string out, err;
};

// Runs the program on a dump given as standard input. The configuration file does not exist, so
// every loop keeps its defaults: the name "Loop#n", a drive-by threshold of 3 s and a maximum wait
// of 400 s. Cases that expect an empty standard error also rely on the failed read not being
// reported there.
HistRun loophist(const std::vector<std::string> &args, const std::string &dump)
{
    std::vector<std::string> argv = {ZVTEST_program("loophist"), "-c", "/nonexistent/rx.conf"};
    argv.insert(argv.end(), args.begin(), args.end());
    HistRun r;
    r.status = CHILD_run(argv, &r.out, 20000, {.input = dump}, &r.err);
    return r;
}

// The on and off lines of one stay, in the form that LOOP_read_dump matches.
std::string pass(int loop, double on, double off)
{
    char line[128];
    std::snprintf(line, sizeof line, "%.3f Event: Loop#%d ON\n%.3f Event: Loop#%d OFF\n", on, loop, off, loop);
    return line;
}

// Stays begin 1000 s apart, so for d up to 1000 the times do not run backwards from one stay to
// the next.
std::string passes(int loop, int n, double d)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += pass(loop, i * 1000.0, i * 1000.0 + d);
    return out;
}

// The search goes on one character after each match's start, so overlapping matches count too:
// "aa" is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// Text after the last newline is dropped, so only finished lines are returned.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

TEST(Loophist, ChartsOfTheLoopsThatSawEnoughVehicles)
{
    // Loop 1: 60 stays of 10 s and one of 1 s; loop 3: one stay (under 2 %).
    HistRun r = loophist({"-t", "Twenty characters!!!"}, passes(1, 60, 10) + pass(1, 90000, 90001) + pass(3, 0, 20));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 24u);
    EXPECT_EQ(lines[0].size(), 139u);
    // Column 63 is the 8 columns of the axis margin plus 55.
    EXPECT_EQ(lines[0].find("Twenty"), 63u) << "a title of 20 characters starts at column 55 of the chart";
    // The one stay on loop 3 is 1 of 62 durations. 100 / 62 is 1 in whole numbers, below the 2
    // needed, so only loop 1 is charted.
    EXPECT_EQ(count_of(r.out, "Histogram"), 1u) << r.out;
    EXPECT_EQ(lines[1], "");
    EXPECT_NE(lines[2].find(" Loop#1 Histogram "), std::string::npos);
    EXPECT_EQ(lines[2].substr(116), "____ count mean  stdv _");
    // 60 stays of 10 s and one of 1 s add up to 601 s, and 601 / 61 = 9.85 is printed as 9.9. The
    // filter drops the 1 s stay, which leaves a deviation of 0.
    EXPECT_EQ(lines[3].substr(116), "all:    61   9.9   1.1 |");
    EXPECT_EQ(lines[4].substr(116), "flt:    60  10.0   0.0 |");
    // Bin 46 (10 s) is filtered (#) all the way up; the 1 s stay is below
    // the drive-by threshold (:) and one row high.
    EXPECT_EQ(lines[3][8 + 46], '#');
    EXPECT_EQ(lines[20][8 + 46], '#');
    EXPECT_EQ(lines[20][8 + 13], ':');
    EXPECT_EQ(lines[19][8 + 13], ' ');
    EXPECT_EQ(lines[20].substr(0, 8), "     1 +");
    EXPECT_EQ(lines[21].substr(0, 9), "        +");
    EXPECT_EQ(lines[22].substr(0, 12), "       0.1  ");
    EXPECT_EQ(lines[23], std::string(64, ' ') + "Duration (seconds)");

    // Normalized by bin width: the header says so and the short bins stand taller.
    HistRun n = loophist({"-n"}, passes(1, 60, 10) + passes(1, 60, 0.5) + passes(2, 20, 300));
    ASSERT_EQ(n.status, 0) << n.err;
    // Loop 1 holds 120 of the 140 durations and loop 2 the other 20, so both pass the 2 % test and
    // print a header.
    EXPECT_EQ(count_of(n.out, "Histogram (normalized)"), 2u);
}

TEST(Loophist, EdgesOfTheData)
{
    // In the first case the single-character title is centred in 139 columns: 73 + 1 + 65. The
    // stays of 1000 s count towards the 2 % test but fall in no bin, so the largest height is 0
    // and the scale is refused. Stays of 10 and 60 s have a mean of 35 and lie 25 from it on
    // either side.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string dump;
        int status;
        std::string out_has; // empty: no output at all
        std::string err_has; // empty: nothing on standard error
    } cases[] = {
        {"no event lines: the title, then the apology",
         {"-t", "T"},
         "0.000 'x'\n",
         0,
         std::string(73, ' ') + "T" + std::string(65, ' ') + "\n\n\n\tSorry, no data was found.\n",
         ""},
        {"no filtered durations", {}, passes(2, 5, 1.0), 0, "flt:     0   n/a   n/a |", ""},
        {"durations below zero are skipped with their count",
         {},
         passes(1, 5, 10) + "5000.000 Event: Loop#1 ON\n4000.000 Event: Loop#1 OFF\n",
         0,
         "all:     5  10.0   0.0 |",
         "loophist: 1 durations below zero (an off event before its on event) skipped.\n"},
        {"only durations below zero: no data",
         {},
         "9.000 Event: Loop#2 ON\n1.000 Event: Loop#2 OFF\n",
         0,
         "Sorry, no data was found.",
         "1 durations below zero"},
        {"every duration past 900 s: nothing to chart, refused with the usage",
         {},
         passes(1, 3, 1000),
         2,
         "",
         "loophist: no duration of the charted loops is below 900 s: there is nothing to chart.\nUsage:\n"},
        {"one vehicle per bin: a chart, not an endless search for its axis",
         {},
         pass(1, 0, 10) + pass(1, 100, 160),
         0,
         "all:     2  35.0  25.0 |",
         ""},
        {"normalized heights below one", {"-n"}, passes(4, 3, 400), 0, "all:     3 400.0   0.0 |", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HistRun r = loophist(c.args, c.dump);
        EXPECT_EQ(r.status, c.status);
        // An empty expectation demands a silent stream, while any other text only has to occur
        // somewhere in the output.
        if (c.out_has.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        if (c.err_has.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
}

TEST(Loophist, OptionsPrintTheUsageOrTheVersion)
{
    HistRun r = loophist({"-h"}, "");
    EXPECT_EQ(r.status, 2);
    // The usage goes to standard error and names the program by the path it was started with, so
    // the expected text is built from ZVTEST_program.
    EXPECT_EQ(r.err, "Usage:\n" + ZVTEST_program("loophist") +
                         " [-vh] [-t 'report title']\n\t-c rx.conf\tConfiguration file to use\n\t-n\t\tNormalize "
                         "height by bin width\n\t-h\t\tprint this Help\n\t-t title\tTitle to print at top of "
                         "report\n\t-v\t\tdisplay Verson\n");
    r = loophist({"-v"}, "");
    EXPECT_EQ(r.status, 0);
    // This repeats BUILD_STAMP from loophist.cpp, and the two must be changed together.
    EXPECT_EQ(r.out, "loophist 2012-03-27_19:57:47\n");
}

// The demo's lunch rush as zvethdump recorded it, charted with the demo's
// timer configuration.
TEST(Loophist, ShippedRushCaptureMatchesItsGoldenCharts)
{
    std::string dump, err;
    // The text dump is made once and fed to both runs below, so a failure here ends the test
    // before any chart is compared.
    ASSERT_EQ(
        CHILD_run({ZVTEST_program("zvethdump"), "-R", ZV_SOURCE_DIR "/scripts/demo/rush.zvd"}, &dump, 20000, {}, &err),
        0)
        << err;
    struct Case {
        std::vector<std::string> args;
        const char *golden;
    } cases[] = {
        {{"-t", "Demo lunch rush"}, "rush.loophist"},
        {{"-n"}, "rush-normalized.loophist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        // The loophist() helper will not do here, since it names a missing configuration. The
        // golden charts depend on the labels and thresholds of this one.
        std::vector<std::string> argv = {ZVTEST_program("loophist"), "-c", ZV_SOURCE_DIR "/scripts/demo/rx.conf"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        ASSERT_EQ(CHILD_run(argv, &out, 20000, {.input = dump}, &err), 0) << err;
        // The whole output is compared, so any change of layout, even in spacing, needs new golden
        // files.
        EXPECT_EQ(out, TESTFILE_read(std::string(ZV_SOURCE_DIR "/tools/loophist/tests/golden/") + c.golden));
    }
}

} // namespace
