#pragma once
// A lane on the virtual clock: stations from a small table, the messages
// and VEHICLE reports it produces captured for the checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "day_segment.h"
#include "loop_set.h"
#include "station_group.h"

struct LaneStep {
    double at; // seconds after the lane's start
    int loop;  // 1..5; 0 = a group tick only
    int on;
};

class Lane : public ::testing::Test {
public:
    static constexpr TIMER_usec T0 = 1700000000LL * TIMER_USEC_PER_SEC;
    LOOP_SET loops;
    DAYSEG_DICT dayparts;
    STATION_GROUP group;
    bool built = false;
    STATION_CONF confs[STATION_KINDS];
    const STATION_CONF *use[STATION_KINDS] = {};
    static std::vector<std::string> messages;
    static std::vector<VEHICLE_REPORT_EVENTS> reports;

    void SetUp() override;
    void TearDown() override;
    // Configures a station of that type on that loop with short thresholds
    // (driveby 3 s, maxWait 400 s); returns its settings for changes.
    STATION_CONF &station(unsigned type, unsigned loop);
    // A day part from Sunday 00:00, so one is always in force.
    void always_daypart(unsigned avg_yellow = 130, unsigned avg_red = 150);
    void build();
    void at(double secs);
    // Plays the steps; a group tick runs every whole second in between.
    void play(const std::vector<LaneStep> &steps);
    bool logged(const std::string &text) const;
    static TIMER_usec secs(double s) { return TIMER_from_double(s); }
};
