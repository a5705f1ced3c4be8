/*
 * Drives a group of stations on the virtual clock without a display, for tests that script loop
 * changes. A test fills in station settings and day parts first, then calls build, then play; the
 * messages and vehicle reports land in static lists that SetUp empties.
 */
#include "lane_fixture.h"

#include "msg.h"

std::vector<std::string> Lane::messages;
std::vector<VEHICLE_REPORT_EVENTS> Lane::reports;

static void capture(const char *text) { Lane::messages.emplace_back(text); }

void Lane::SetUp()
{
    TIMER_settings_defaults();
    built = false;
    for (auto &u : use)
        u = nullptr;
    timer_settings.fast = 1;
    TIMER_set_virtual(T0);
    STATION_reset_vehicle_numbers();
    messages.clear();
    reports.clear();
    MSG_set_print_sink(capture);
    MSG_set_warning_sink(capture);
    MSG_set_error_sink(capture);
    // The lambda captures nothing and reaches reports because that list is static. It stores a
    // copy, so a report outlives its vehicle.
    timer_settings.send_report = [](const VEHICLE *v, void *) {
        reports.push_back(v->report);
        return 0;
    };
    LOOP_SET_constructor(&loops);
    DAYSEG_DICT_constructor(&dayparts);
}

void Lane::TearDown()
{
    if (built)
        STATION_GROUP_destructor(&group);
    LOOP_SET_destructor(&loops);
    DAYSEG_DICT_destructor(&dayparts);
    MSG_set_print_sink(nullptr);
    MSG_set_warning_sink(nullptr);
    MSG_set_error_sink(nullptr);
    TIMER_settings_defaults();
}

STATION_CONF &Lane::station(unsigned type, unsigned loop)
{
    STATION_CONF_defaults(&confs[type], loop);
    // A type that no test step configures stays null here, which the group takes as no such
    // station.
    use[type] = &confs[type];
    return confs[type];
}

void Lane::always_daypart(unsigned avg_yellow, unsigned avg_red)
{
    DAYSEG seg;
    DAYSEG_defaults(&seg, 0, 0, 0);
    seg.average_time_yellow = avg_yellow;
    seg.average_time_red = avg_red;
    DAYSEG_DICT_add(&dayparts, &seg);
}

void Lane::build()
{
    ASSERT_NE(STATION_GROUP_create(&group, &loops, &dayparts, use), nullptr);
    built = true;
}

void Lane::at(double s) { TIMER_set_virtual(T0 + secs(s)); }

void Lane::play(const std::vector<LaneStep> &steps)
{
    double now = TIMER_to_double(TIMER_now() - T0);
    for (const LaneStep &st : steps) {
        // Ticks fall on the whole seconds strictly between two steps: from 2.5 to a step at 5 they
        // run at 3 and 4, and second 5 belongs to the step itself.
        for (double t = (double)(long long)now + 1; t < st.at; t += 1) {
            at(t);
            STATION_GROUP_tick(&group);
        }
        at(st.at);
        now = st.at;
        if (st.loop == 0)
            STATION_GROUP_tick(&group);
        else
            LOOP_SET_set(&loops, (unsigned)st.loop, st.on);
    }
}

bool Lane::logged(const std::string &text) const
{
    for (const std::string &m : messages)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}
