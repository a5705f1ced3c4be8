/*
 * Checks the limiter of repeated log lines on a clock the tests set by hand, so nothing sleeps and
 * the times are exact. The first test replays tables of timed steps, with a new LOGLIMIT for each
 * case, and compares what each step adds to a memory stream. The second leaves the stream unset
 * and reads the lines from captured stderr. Both share fake_ms, which has to be set before the
 * call that reads the clock.
 */
#include "runtime/errlog.h"
#include "runtime/loglimit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int64_t fake_ms;
int64_t fake_clock(void) { return fake_ms; }

// One step: at a time, an occurrence of a line (or a flush, when text is
// empty); then the lines logged by it.
struct Step {
    int64_t at_ms;
    const char *text;
    std::string logged;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
};

const std::string MORE = " more like this since the last one logged)";

// Runs the steps on a record that logs to a memory stream.
void run_case(const Case &c)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    ASSERT_NE(out, nullptr);
    LOGLIMIT l = {};
    l.to = out;
    l.clock_ms = fake_clock;
    size_t seen = 0;
    for (const Step &s : c.steps) {
        fake_ms = s.at_ms;
        if (*s.text)
            LOGLIMIT_report_at(&l, "here.cpp", 7, "%s", s.text);
        else
            LOGLIMIT_flush(&l);
        // open_memstream brings buf and size up to date at a flush or close and may move buf as
        // the text grows, so both are read afresh after this.
        fflush(out);
        EXPECT_EQ(std::string(buf + seen, size - seen), s.logged) << c.name << ", step at " << s.at_ms << " ms";
        seen = size;
    }
    // The buffer belongs to the stream until it is closed; after that it is the caller's to free.
    fclose(out);
    std::free(buf);
}

TEST(LogLimit, OnceASecondWithTheCountOfThoseHeldBack)
{
    // A logged line opens a window of 1000 ms: after the one at 100, the line at 1099 is held and
    // the one at 1100 goes out. A flush that logs ends the window too, so the line at 5 ms is
    // logged at once.
    const Case cases[] = {
        {"each one a second or more apart is logged as it is",
         {{0, "a", "here.cpp:7 a\n"}, {1000, "a", "here.cpp:7 a\n"}, {5000, "a", "here.cpp:7 a\n"}}},
        {"those within the second are counted, the next after it carries the count",
         {{100, "a", "here.cpp:7 a\n"},
          {100, "a", ""},
          {600, "b", ""},
          {1099, "c", ""},
          {1100, "d", "here.cpp:7 d (3" + MORE + "\n"},
          {1101, "e", ""},
          {2100, "f", "here.cpp:7 f (1" + MORE + "\n"}}},
        {"the count is given however late the next one comes",
         {{0, "a", "here.cpp:7 a\n"}, {10, "a", ""}, {3600000, "b", "here.cpp:7 b (1" + MORE + "\n"}}},
        {"a flush logs the last one held with the count of the others",
         {{0, "a", "here.cpp:7 a\n"},
          {1, "b", ""},
          {2, "c", ""},
          {3, "", "here.cpp:7 c (1" + MORE + "\n"},
          {4, "", ""},
          {5, "d", "here.cpp:7 d\n"}}},
        {"a flush of a single one held logs it as it is",
         {{0, "a", "here.cpp:7 a\n"}, {999, "b", ""}, {999, "", "here.cpp:7 b\n"}}},
        {"a flush with nothing held logs nothing", {{0, "", ""}, {0, "a", "here.cpp:7 a\n"}, {1, "", ""}}},
    };
    for (const Case &c : cases)
        run_case(c);
}

// Without a stream the lines go to the error log, the place in front when given.
TEST(LogLimit, TheErrorLogByDefault)
{
    debug_mode = 1;
    ERRLOG_open("prog", 0, 0);
    testing::internal::CaptureStderr();
    LOGLIMIT l = {};
    l.clock_ms = fake_clock;
    fake_ms = 0;
    // The clock stands still: number 0 is logged, 999 are held, and the flush gives the last with
    // the other 998.
    for (int i = 0; i < 1000; i++)
        LOGLIMIT_report_at(&l, nullptr, 0, "bad %d", i);
    LOGLIMIT_flush(&l);
    LOGLIMIT_REPORT(&l, "then %s", "this");
    // Has to stay right below the report, as the - 1 points at its line.
    int line = __LINE__ - 1;
    std::string out = testing::internal::GetCapturedStderr();
    debug_mode = 0;
    EXPECT_EQ(out, "prog: bad 0\nprog: bad 999 (998" + MORE + "\nprog: test_loglimit.cpp:" + std::to_string(line) +
                       " then this\n");
}

} // namespace
