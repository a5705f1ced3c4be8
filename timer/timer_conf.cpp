/*
 * Turns the text keys of the configuration into the program settings, the day parts and the
 * station group. Errors are treated in two ways: a refused program or station value makes the
 * reader return failure, while a bad day part value is logged and reading goes on.
 * STATION_GROUP_create_from_config runs STATION_CONF_read for each station type and builds the
 * group only when none of them failed. The range helpers log a refusal themselves, so their
 * callers only pass the failure on.
 */
#include "timer_conf.h"

#include <cstdio>
#include <string>

#include "msg.h"
#include "runtime/config_dict.h"

// Longest time any timer setting may name: a day.
static const unsigned DAY_SECS = 86400;

// The getters' message for a value they refuse, and the range it must be in.
static int refuse(CFG_DICT *cfg, const char *key, const char *what, const std::string &range)
{
    // A missing key gives null, which must not reach %s. The constant result 1 lets the range
    // helpers return this call directly.
    const char *value = CFG_DICT_query_last(cfg, key);
    MSG_print("ERROR: \"%s = %s\" is not a valid %s.", key, value ? value : "", what);
    MSG_print("%s must be %s.", key, range.c_str());
    return 1;
}

// An unsigned key (the only value) from lo to hi. 0, or 1 when refused (logged).
static int query_uint_range(CFG_DICT *cfg, unsigned *out, unsigned def, const std::string &key, unsigned lo,
                            unsigned hi)
{
    if (CFG_DICT_query_uint(cfg, out, def, key.c_str()))
        return 1;
    // Both ends are allowed. With a range from 1 to 86400 and a default of 400, a value of 0 puts
    // 400 back in *out and still returns 1.
    if (*out >= lo && *out <= hi)
        return 0;
    *out = def;
    return refuse(cfg, key.c_str(), "unsigned integer specifier",
                  "from " + std::to_string(lo) + " to " + std::to_string(hi));
}

// Seconds (the last value) from lo to hi; above_lo: lo itself is refused.
// NaN and infinities are refused. 0, or 1 when refused (logged).
static int query_secs_range(CFG_DICT *cfg, double *out, double def, const std::string &key, double lo, bool above_lo,
                            double hi)
{
    if (CFG_DICT_query_last_dbl(cfg, out, def, key.c_str()))
        return 1;
    double v = *out;
    // NaN is the only value unequal to itself, and an infinity fails one of the two bounds. With
    // lo 0, slowpoke sets above_lo and so refuses 0, while drivebyThreshold accepts it.
    if (v == v && v <= hi && (above_lo ? v > lo : v >= lo))
        return 0;
    *out = def;
    char range[64];
    // For slowpoke this gives "more than 0 and at most 86400 seconds".
    snprintf(range, sizeof range, "%s %g and at most %g seconds", above_lo ? "more than" : "at least", lo, hi);
    return refuse(cfg, key.c_str(), "floating point specification", range);
}

int TIMER_CONF_read_program_keys(CFG_DICT *cfg)
{
    double slowpoke;
    // Reading stops at the first refused key, and the settings read before it keep their new
    // values. slowpoke goes through a local because the setting is in microseconds: 60.0 becomes
    // 60000000.
    if (CFG_DICT_query_last_bool(cfg, &timer_settings.sendORXMessages, 1, "sendORXMessages") ||
        CFG_DICT_query_last_bool(cfg, &timer_settings.showTimeInSeconds, 0, "showTimeInSeconds") ||
        CFG_DICT_query_last_bool(cfg, &timer_settings.beginTimingAtOrderExit, 0, "beginTimingAtOrderExit") ||
        query_secs_range(cfg, &slowpoke, 60.0, "slowpoke", 0, true, DAY_SECS))
        return 1;
    timer_settings.slowpoke = TIMER_from_double(slowpoke);
    return 0;
}

// The order matters: the index is also the weekday number given to DAYSEG_defaults, with Sunday as
// 0.
static const char *const weekdays[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// A day part's threshold: seconds up to a day, or a percentage up to 100. A
// value that is not an integer in range keeps the default (logged).
static void read_threshold(CFG_DICT *cfg, const std::string &prefix, const char *name, unsigned *value, unsigned most)
{
    std::string key = prefix + name;
    const char *text = CFG_DICT_query_last(cfg, key.c_str());
    // An absent key leaves *value as it was, so the caller must have filled in the defaults first.
    if (!text)
        return;
    long long v;
    char extra;
    // %c catches anything after the number: "45" converts one item and is accepted, "45s" converts
    // two and "abc" none. The signed type lets -5 be seen as negative instead of wrapping to a
    // large unsigned value.
    bool integer = sscanf(text, "%lld%c", &v, &extra) == 1;
    if (!integer || v < 0 || v > most) {
        MSG_print("\"%s\" is not an integer.", text);
        if (integer)
            MSG_print("%s must be from 0 to %u.", key.c_str(), most);
        return;
    }
    *value = (unsigned)v;
}

DAYSEG_DICT *DAYSEG_DICT_create(DAYSEG_DICT *dict, CFG_DICT *cfg)
{
    if (!DAYSEG_DICT_constructor(dict))
        return nullptr;
    for (unsigned wday = 0; wday < 7; wday++) {
        // Numbering starts at 1 and must have no gaps: with sunday_daypart1 and sunday_daypart3
        // but no sunday_daypart2, the loop ends at 2 and the third is not read.
        for (unsigned n = 1;; n++) {
            std::string key = std::string(weekdays[wday]) + "_daypart" + std::to_string(n);
            const char *start = CFG_DICT_query_single(cfg, key.c_str());
            if (!start)
                break;
            unsigned hour, min;
            if (DAYSEG_parse_start(start, &hour, &min)) {
                MSG_error("\"%s\" is not of the required form: hhmm", start);
                // A malformed start drops only this day part, along with its thresholds; the next
                // number is still tried.
                continue;
            }
            DAYSEG seg;
            DAYSEG_defaults(&seg, wday, hour, min);
            std::string prefix = key + "_";
            // The presence of the key alone sets the flag; its value is not looked at.
            if (CFG_DICT_find(cfg, (prefix + "closed").c_str()))
                seg.flags |= DAYSEG_CLOSED_FLG;
            read_threshold(cfg, prefix, "current_time_yellow", &seg.current_time_yellow, DAY_SECS);
            read_threshold(cfg, prefix, "current_time_red", &seg.current_time_red, DAY_SECS);
            read_threshold(cfg, prefix, "average_time_yellow", &seg.average_time_yellow, DAY_SECS);
            read_threshold(cfg, prefix, "average_time_red", &seg.average_time_red, DAY_SECS);
            read_threshold(cfg, prefix, "percent_goal_met_yellow", &seg.percent_goal_met_yellow, 100);
            read_threshold(cfg, prefix, "percent_goal_met_red", &seg.percent_goal_met_red, 100);
            if (DAYSEG_DICT_add(dict, &seg))
                MSG_print("DAYSEG_DICT_add() failed.");
        }
    }
    return dict;
}

int STATION_CONF_read(STATION_CONF *conf, CFG_DICT *cfg, unsigned type)
{
    std::string kind = std::string(STATION_name(type)) + "Pad";
    const char *pad = CFG_DICT_query_single(cfg, kind.c_str());
    if (!pad)
        return 0;
    unsigned loop;
    int r = STATION_parse_loop(pad, &loop);
    // A positive result counts as no station, just like an absent key; only a negative one is an
    // error. In both cases conf has not been touched.
    if (r != 0)
        return r < 0 ? -1 : 0;
    STATION_CONF_defaults(conf, loop);
    double driveby;
    // The keys extend the pad key, as in orderPad_maxWaitSecs. The first refused value ends the
    // chain and leaves conf partly filled, so conf is usable only when 1 is returned.
    if (query_uint_range(cfg, &conf->maxWaitSecs, 400, kind + "_maxWaitSecs", 1, DAY_SECS) ||
        query_uint_range(cfg, &conf->maxCarsInQueue, 5, kind + "_maxCarsInQueue", 1, STATION_QUEUE_MAX) ||
        query_secs_range(cfg, &driveby, 3.0, kind + "_drivebyThreshold", 0, false, STATION_DRIVEBY_MAX_SECS) ||
        query_uint_range(cfg, &conf->rollingAverageVehicles, 5, kind + "_rollingAverageVehicles", 0,
                         STATION_AVERAGE_MAX) ||
        query_uint_range(cfg, &conf->preServeThreshold, 30, kind + "_preServeThreshold", 0, DAY_SECS))
        return -1;
    conf->drivebyThreshold = driveby;
    return 1;
}

STATION_GROUP *STATION_GROUP_create_from_config(STATION_GROUP *g, LOOP_SET *loops, DAYSEG_DICT *dayparts, CFG_DICT *cfg)
{
    STATION_CONF confs[STATION_KINDS];
    // A null entry stands for a station the lane does not have. The other entries point into confs
    // on this stack frame, so they are valid only until this function returns.
    const STATION_CONF *use[STATION_KINDS] = {};
    for (unsigned type = 0; type < STATION_KINDS; type++) {
        int r = STATION_CONF_read(&confs[type], cfg, type);
        if (r < 0) {
            MSG_print("STATION_create() failed.");
            return nullptr;
        }
        if (r > 0)
            use[type] = &confs[type];
    }
    return STATION_GROUP_create(g, loops, dayparts, use);
}
