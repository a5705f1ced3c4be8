#pragma once
// A graphical display in this process on the virtual clock: stations and
// layout from an rx.conf text, frames redrawn on demand and read back from
// the screen dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display.h"
#include "runtime/config_dict.h"
#include "timerscreen.h"

class DisplayTest : public ::testing::Test {
public:
    static constexpr TIMER_usec T0 = 1700000000LL * TIMER_USEC_PER_SEC;
    std::string dir;
    ScreenSeq dumps;
    Screen last;
    CFG_DICT cfg;
    LOOP_SET loops;
    DAYSEG_DICT dayparts;
    STATION_GROUP group;
    GrDisplay display;
    bool cfg_built = false, group_built = false, display_built = false;
    static std::vector<std::string> messages;

    void SetUp() override;
    void TearDown() override;
    // Reads conf as rx.conf and builds the lane and the display; false when
    // the display refused (the messages say why).
    // A custom layout's background, when named, is a plain panel-coloured
    // picture of that name in images/system/ under ZVROOT.
    bool build(const std::string &conf, const std::string &background = "");
    void release();
    // Redraws once and returns the screen as it is now.
    Screen frame();
    void at(double secs) { TIMER_set_virtual(T0 + TIMER_from_double(secs)); }
    bool logged(const std::string &text) const;
};
