// rx.conf keys into the settings, the day parts and the stations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msg.h"
#include "runtime/config_dict.h"
#include "timer_conf.h"

namespace {

// Feeds rx.conf keys, held in memory, to the readers for program settings, day parts and stations,
// and checks the values, return codes and messages that come back. A test adds keys to the
// fixture's dictionary, runs one reader or more on it, then looks at the filled structures and
// searches the gathered messages. Two things are shared between tests, this message list and the
// global timer settings, so the fixture resets both around each test. The list stands at namespace
// scope because the sinks that fill it are lambdas without captures.
std::vector<std::string> logged;

class TimerConf : public ::testing::Test {
protected:
    CFG_DICT cfg;
    void SetUp() override
    {
        // The program settings are global, so a value one test has read, such as a 90.5 second
        // slowpoke, would otherwise reach the next test. TearDown resets them again for tests
        // outside this fixture.
        TIMER_settings_defaults();
        logged.clear();
        // Both sinks append to the same list, so a check need not know whether a text was printed
        // or raised as an error. They are in place before the dictionary is built.
        MSG_set_print_sink([](const char *t) { logged.emplace_back(t); });
        MSG_set_error_sink([](const char *t) { logged.emplace_back(t); });
        ASSERT_NE(CFG_DICT_constructor_nofile(&cfg), nullptr);
    }
    void TearDown() override
    {
        CFG_DICT_destructor(&cfg);
        MSG_set_print_sink(nullptr);
        MSG_set_error_sink(nullptr);
        TIMER_settings_defaults();
    }
    // Adding a key twice does not clear the earlier entry first; ProgramKeys relies on this to
    // show which value wins.
    void set(const char *key, const char *value) { CFG_DICT_add(&cfg, key, (int)strlen(key), value); }
    // Matches any part of any message gathered since the last clear, so the expected text may
    // leave out a prefix such as "ERROR: ".
    bool was_logged(const std::string &text)
    {
        for (const std::string &m : logged)
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST_F(TimerConf, ProgramKeys)
{
    EXPECT_EQ(TIMER_CONF_read_program_keys(&cfg), 0);
    EXPECT_EQ(timer_settings.sendORXMessages, 1) << "reports are sent unless switched off";
    EXPECT_EQ(timer_settings.slowpoke, 60 * TIMER_USEC_PER_SEC);
    set("sendORXMessages", "no");
    set("slowpoke", "90.5");
    set("showTimeInSeconds", "yes");
    set("showTimeInSeconds", "no");
    EXPECT_EQ(TIMER_CONF_read_program_keys(&cfg), 0);
    EXPECT_EQ(timer_settings.sendORXMessages, 0);
    EXPECT_EQ(timer_settings.showTimeInSeconds, 0) << "the last value counts";
    // The setting is held in microseconds: 90.5 seconds times 1000000 gives 90500000, so the
    // fraction survives.
    EXPECT_EQ(timer_settings.slowpoke, 90500000);
    set("beginTimingAtOrderExit", "Yes");
    // The earlier keys are still in the dictionary and were accepted by the previous call, so the
    // failure comes from the new key alone.
    EXPECT_EQ(TIMER_CONF_read_program_keys(&cfg), 1);
}

TEST_F(TimerConf, DayPartsStopAtTheFirstMissingNumberAndDropBadStarts)
{
    set("monday_daypart1", "0600");
    set("monday_daypart3", "1700");
    set("tuesday_daypart1", "06:00");
    set("tuesday_daypart2", "1100");
    set("tuesday_daypart2_closed", "");
    set("tuesday_daypart2_average_time_red", "200");
    set("tuesday_daypart2_current_time_yellow", "soon");
    set("friday_daypart1", "7");
    DAYSEG_DICT dict;
    ASSERT_NE(DAYSEG_DICT_create(&dict, &cfg), nullptr);
    // Five starts go in and two remain. Monday's part 3 is not reached because part 2 is absent,
    // while Tuesday's malformed part 1 is dropped without ending the scan, so part 2 is still
    // read. Friday's "7" is dropped too.
    ASSERT_EQ(dict.segs.size(), 2u);
    // The list does not follow the order in which the keys were added: Tuesday 11:00 comes before
    // Monday 06:00.
    const DAYSEG *tue = dict.segs[0], *mon = dict.segs[1];
    EXPECT_EQ(mon->start_wday, 1u);
    EXPECT_EQ(mon->start_hour, 6u);
    EXPECT_EQ(tue->start_wday, 2u);
    EXPECT_EQ(tue->start_hour, 11u);
    EXPECT_EQ(tue->flags & DAYSEG_CLOSED_FLG, DAYSEG_CLOSED_FLG);
    EXPECT_EQ(tue->average_time_red, 200u);
    EXPECT_EQ(tue->current_time_yellow, 130u) << "a bad value keeps the default";
    EXPECT_EQ(mon->flags & DAYSEG_CLOSED_FLG, 0u);
    EXPECT_TRUE(was_logged("ERROR: \"06:00\" is not of the required form: hhmm"));
    EXPECT_TRUE(was_logged("ERROR: \"7\" is not of the required form: hhmm"));
    EXPECT_TRUE(was_logged("\"soon\" is not an integer."));
    DAYSEG_DICT_destructor(&dict);
}

TEST_F(TimerConf, StationKeys)
{
    STATION_CONF conf;
    EXPECT_EQ(STATION_CONF_read(&conf, &cfg, STATION_PAY), 0) << "no payPad: no pay station";
    set("payPad", "D3");
    set("payPad_rollingAverageVehicles", "0");
    set("payPad_drivebyThreshold", "1.5");
    // A rolling average of 0 is accepted here; the group test shows what a station makes of it.
    ASSERT_EQ(STATION_CONF_read(&conf, &cfg, STATION_PAY), 1);
    EXPECT_EQ(conf.loop, 3u);
    // This limit, the queue length and the pre-serve threshold have no key in the dictionary, so
    // they show the defaults.
    EXPECT_EQ(conf.maxWaitSecs, 400u);
    EXPECT_EQ(conf.maxCarsInQueue, 5u);
    EXPECT_DOUBLE_EQ(conf.drivebyThreshold, 1.5);
    EXPECT_EQ(conf.preServeThreshold, 30u);

    set("servePad", "D9");
    // The result tells three cases apart: 1 for a station read, 0 for one absent or skipped, -1
    // for a pad value of the wrong form.
    EXPECT_EQ(STATION_CONF_read(&conf, &cfg, STATION_SERVE), 0) << "a loop beyond 5 is skipped";
    EXPECT_TRUE(was_logged("\"D9\": loop 9 is not a loop from 1 to 5; station skipped."));
    set("previewPad", "D4294967297");
    // 4294967297 is 2 to the power 32 plus 1, so cut to 32 bits it would pass as loop 1.
    EXPECT_EQ(STATION_CONF_read(&conf, &cfg, STATION_PREVIEW), 0) << "a number past 32 bits never wraps to a loop";
    EXPECT_TRUE(was_logged("\"D4294967297\": loop 4294967297 is not a loop from 1 to 5; station skipped."));
    set("orderPad", "1");
    EXPECT_EQ(STATION_CONF_read(&conf, &cfg, STATION_ORDER), -1);
    EXPECT_TRUE(was_logged("\"1\" is not of the required form: Dn, where 'n' is a digit."));

    LOOP_SET loops;
    LOOP_SET_constructor(&loops);
    DAYSEG_DICT dayparts;
    DAYSEG_DICT_constructor(&dayparts);
    STATION_GROUP group;
    EXPECT_EQ(STATION_GROUP_create_from_config(&group, &loops, &dayparts, &cfg), nullptr)
        << "one bad station fails the group";
    // The pay station's keys are valid, yet the failed group must leave no handler behind in the
    // loop set.
    EXPECT_TRUE(loops.handlers.empty());
    LOOP_SET_destructor(&loops);
}

TEST_F(TimerConf, GroupInLaneOrderWithRollingAverageDefault)
{
    set("servePad", "D2");
    set("previewPad", "D4");
    set("orderPad", "D1");
    set("orderPad_rollingAverageVehicles", "0");
    LOOP_SET loops;
    LOOP_SET_constructor(&loops);
    DAYSEG_DICT dayparts;
    DAYSEG_DICT_constructor(&dayparts);
    STATION_GROUP group;
    ASSERT_NE(STATION_GROUP_create_from_config(&group, &loops, &dayparts, &cfg), nullptr);
    ASSERT_EQ(group.stations.size(), 3u);
    // Keys were added as serve, preview, order; the group arranges them as preview, order, serve,
    // with no gap for the missing pay station.
    EXPECT_EQ(group.stations[0]->type, (unsigned)STATION_PREVIEW);
    EXPECT_EQ(group.stations[1]->type, (unsigned)STATION_ORDER);
    EXPECT_EQ(group.stations[2]->type, (unsigned)STATION_SERVE);
    // The configured 0 was accepted by the reader and ends up as 5 in the station.
    EXPECT_EQ(group.stations[1]->rollingAverageVehicles, 5u);
    EXPECT_NE(group.stations[1]->greet_handler, nullptr);
    // The group was built on the loop set, so it is taken down while that still exists.
    STATION_GROUP_destructor(&group);
    LOOP_SET_destructor(&loops);
}

// Counts, seconds and thresholds a lane cannot mean are refused like values
// that do not parse: a program or station key stops the start (the caller
// reports it), a day part's threshold keeps its default.
TEST_F(TimerConf, OutOfRangeValuesAreRefused)
{
    // Rows sit on or near the limits: 100 cars pass and 0 fail, 86401 seconds is one too many, and
    // a driveby threshold of 0 is allowed where a slowpoke of 0 is not.
    struct Case {
        const char *key;
        const char *value;
        bool accepted;
        const char *message; // the second line, with the range; "" when accepted
    } cases[] = {
        {"slowpoke", "nan", false, "slowpoke must be more than 0 and at most 86400 seconds."},
        {"slowpoke", "-5", false, "slowpoke must be more than 0 and at most 86400 seconds."},
        {"slowpoke", "0", false, "slowpoke must be more than 0 and at most 86400 seconds."},
        {"slowpoke", "inf", false, "slowpoke must be more than 0 and at most 86400 seconds."},
        {"slowpoke", "0.5", true, ""},
        {"orderPad_maxCarsInQueue", "4294967295", false, "orderPad_maxCarsInQueue must be from 1 to 100."},
        {"orderPad_maxCarsInQueue", "0", false, "orderPad_maxCarsInQueue must be from 1 to 100."},
        {"orderPad_maxCarsInQueue", "100", true, ""},
        {"orderPad_maxWaitSecs", "0", false, "orderPad_maxWaitSecs must be from 1 to 86400."},
        {"orderPad_maxWaitSecs", "4294967295", false, "orderPad_maxWaitSecs must be from 1 to 86400."},
        {"orderPad_drivebyThreshold", "nan", false,
         "orderPad_drivebyThreshold must be at least 0 and at most 600 seconds."},
        {"orderPad_drivebyThreshold", "-1", false,
         "orderPad_drivebyThreshold must be at least 0 and at most 600 seconds."},
        {"orderPad_drivebyThreshold", "0", true, ""},
        {"orderPad_rollingAverageVehicles", "4294967295", false,
         "orderPad_rollingAverageVehicles must be from 0 to 1000."},
        {"orderPad_preServeThreshold", "86401", false, "orderPad_preServeThreshold must be from 0 to 86400."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // Each row needs a fresh dictionary: a refused orderPad_maxWaitSecs left over would make
        // the later row with a driveby threshold of 0 fail. The last one built is destroyed by
        // TearDown.
        CFG_DICT_destructor(&cfg);
        ASSERT_NE(CFG_DICT_constructor_nofile(&cfg), nullptr);
        logged.clear();
        set("orderPad", "D1");
        set(c.key, c.value);
        STATION_CONF conf;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        bool station_key = std::string(c.key).rfind("orderPad", 0) == 0;
        // The two readers report success differently, 1 for a station and 0 for the program keys.
        // The station reader gets as far as the tested key only because orderPad itself is set.
        bool accepted =
            station_key ? STATION_CONF_read(&conf, &cfg, STATION_ORDER) == 1 : TIMER_CONF_read_program_keys(&cfg) == 0;
        EXPECT_EQ(accepted, c.accepted);
        if (c.accepted) {
            // The first message is evaluated only if the check fails, when the list has at least
            // one entry.
            EXPECT_TRUE(logged.empty()) << logged[0];
            continue;
        }
        std::string what = std::string(c.key) == "slowpoke" || std::string(c.key) == "orderPad_drivebyThreshold"
                               ? "floating point specification."
                               : "unsigned integer specifier.";
        // A refusal gives two messages, one quoting key and value with the expected kind of
        // number, the other naming the allowed range.
        EXPECT_TRUE(was_logged(std::string("ERROR: \"") + c.key + " = " + c.value + "\" is not a valid " + what));
        EXPECT_TRUE(was_logged(c.message));
    }
    TIMER_settings_defaults();
}

TEST_F(TimerConf, DayPartThresholdsOutOfRangeKeepTheirDefaults)
{
    set("monday_daypart1", "0600");
    set("monday_daypart1_current_time_red", "-1");
    set("monday_daypart1_average_time_yellow", "86401");
    set("monday_daypart1_percent_goal_met_yellow", "101");
    set("monday_daypart1_percent_goal_met_red", "100");
    set("monday_daypart1_average_time_red", "86400");
    DAYSEG_DICT dict;
    ASSERT_NE(DAYSEG_DICT_create(&dict, &cfg), nullptr);
    // A refused threshold costs only that value; the day part itself stays.
    ASSERT_EQ(dict.segs.size(), 1u);
    const DAYSEG *seg = dict.segs[0];
    EXPECT_EQ(seg->current_time_red, 150u);
    EXPECT_EQ(seg->average_time_yellow, 130u);
    EXPECT_EQ(seg->percent_goal_met_yellow, 85u);
    // 100 percent, like 86400 seconds below, is the highest value allowed, so it replaces the
    // default; 101 and 86401 above did not.
    EXPECT_EQ(seg->percent_goal_met_red, 100u);
    EXPECT_EQ(seg->average_time_red, 86400u);
    EXPECT_TRUE(was_logged("\"-1\" is not an integer."));
    // "-1" already fails as a number, and the range is reported as well.
    EXPECT_TRUE(was_logged("monday_daypart1_current_time_red must be from 0 to 86400."));
    EXPECT_TRUE(was_logged("monday_daypart1_percent_goal_met_yellow must be from 0 to 100."));
    DAYSEG_DICT_destructor(&dict);
}
