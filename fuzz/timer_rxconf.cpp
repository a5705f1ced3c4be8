// The timer's rx.conf values (program keys, day parts, stations) on
// arbitrary key = value lines, then a few detector events through the lane.
#include <cstdint>
#include <cstring>
#include <string>

#include "msg.h"
#include "runtime/config_dict.h"
#include "station_group.h"
#include "timer_conf.h"

// Splits the input into lines to fill a config dictionary, then builds the settings, day parts and
// station group from it. If the group can be created, it is ticked under a virtual clock while
// pads switch on and off.
static void quiet(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = [] {
        MSG_set_print_sink(quiet);
        MSG_set_error_sink(quiet);
        MSG_set_warning_sink(quiet);
        return true;
    }();
    (void)init;
    CFG_DICT cfg;
    if (!CFG_DICT_constructor_nofile(&cfg))
        return 0;
    std::string text((const char *)data, size);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // For "key = 5" the key ends at 3 and the value starts at 6, after the run of blanks and
        // equals signs. A line that begins with either one has an empty key and is dropped below.
        size_t k = line.find_first_of(" =");
        std::string key = line.substr(0, k);
        std::string value = k == std::string::npos ? ""
                                                   : line.substr(line.find_first_not_of(" =", k) == std::string::npos
                                                                     ? line.size()
                                                                     : line.find_first_not_of(" =", k));
        // The value goes in as a C string, so an embedded NUL would cut it short.
        if (!key.empty() && key.find('\0') == std::string::npos && value.find('\0') == std::string::npos)
            CFG_DICT_add(&cfg, key.c_str(), (int)key.size(), value.c_str());
    }
    // timer_settings outlives the call, so it is reset before this input's keys are read.
    TIMER_settings_defaults();
    timer_settings.fast = 1;
    TIMER_set_virtual(1700000000LL * TIMER_USEC_PER_SEC);
    TIMER_CONF_read_program_keys(&cfg);
    DAYSEG_DICT dayparts;
    LOOP_SET loops;
    STATION_GROUP group;
    DAYSEG_DICT_create(&dayparts, &cfg);
    LOOP_SET_constructor(&loops);
    if (STATION_GROUP_create_from_config(&group, &loops, &dayparts, &cfg)) {
        for (unsigned i = 0; i < 40; i++) {
            TIMER_set_virtual(TIMER_now() + TIMER_USEC_PER_SEC * (i % 7));
            // Pads come in the order 1, 3, 5, 2, 4. Five steps is odd, so each pad flips state on
            // its next turn: pad 1 is off at i = 0 and on at i = 5.
            LOOP_SET_set(&loops, 1 + (i * 7 % 5), (int)(i & 1));
            STATION_GROUP_tick(&group);
        }
        STATION_GROUP_destructor(&group);
    }
    LOOP_SET_destructor(&loops);
    DAYSEG_DICT_destructor(&dayparts);
    CFG_DICT_destructor(&cfg);
    return 0;
}
