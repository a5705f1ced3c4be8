#include "timer_conf.h"

#include <cstdio>
#include <string>

#include "msg.h"
#include "runtime/config_dict.h"

int TIMER_CONF_read_program_keys(CFG_DICT *cfg)
{
    double slowpoke;
    if (CFG_DICT_query_last_bool(cfg, &timer_settings.sendORXMessages, 1, "sendORXMessages") ||
        CFG_DICT_query_last_bool(cfg, &timer_settings.showTimeInSeconds, 0, "showTimeInSeconds") ||
        CFG_DICT_query_last_bool(cfg, &timer_settings.beginTimingAtOrderExit, 0, "beginTimingAtOrderExit") ||
        CFG_DICT_query_last_dbl(cfg, &slowpoke, 60.0, "slowpoke"))
        return 1;
    timer_settings.slowpoke = TIMER_from_double(slowpoke);
    return 0;
}

static const char *const weekdays[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

static void read_threshold(CFG_DICT *cfg, const std::string &prefix, const char *name, unsigned *value)
{
    const char *text = CFG_DICT_query_last(cfg, (prefix + name).c_str());
    if (!text)
        return;
    int v;
    char extra;
    if (sscanf(text, "%d%c", &v, &extra) != 1) {
        MSG_print("\"%s\" is not an integer.", text);
        return;
    }
    *value = (unsigned)v;
}

DAYSEG_DICT *DAYSEG_DICT_create(DAYSEG_DICT *dict, CFG_DICT *cfg)
{
    if (!DAYSEG_DICT_constructor(dict))
        return nullptr;
    for (unsigned wday = 0; wday < 7; wday++) {
        for (unsigned n = 1;; n++) {
            std::string key = std::string(weekdays[wday]) + "_daypart" + std::to_string(n);
            const char *start = CFG_DICT_query_single(cfg, key.c_str());
            if (!start)
                break;
            unsigned hour, min;
            if (DAYSEG_parse_start(start, &hour, &min)) {
                MSG_error("\"%s\" is not of the required form: hhmm", start);
                continue;
            }
            DAYSEG seg;
            DAYSEG_defaults(&seg, wday, hour, min);
            std::string prefix = key + "_";
            if (CFG_DICT_find(cfg, (prefix + "closed").c_str()))
                seg.flags |= DAYSEG_CLOSED_FLG;
            read_threshold(cfg, prefix, "current_time_yellow", &seg.current_time_yellow);
            read_threshold(cfg, prefix, "current_time_red", &seg.current_time_red);
            read_threshold(cfg, prefix, "average_time_yellow", &seg.average_time_yellow);
            read_threshold(cfg, prefix, "average_time_red", &seg.average_time_red);
            read_threshold(cfg, prefix, "percent_goal_met_yellow", &seg.percent_goal_met_yellow);
            read_threshold(cfg, prefix, "percent_goal_met_red", &seg.percent_goal_met_red);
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
    if (r != 0)
        return r < 0 ? -1 : 0;
    STATION_CONF_defaults(conf, loop);
    double driveby;
    if (CFG_DICT_query_uint(cfg, &conf->maxWaitSecs, 400, (kind + "_maxWaitSecs").c_str()) ||
        CFG_DICT_query_uint(cfg, &conf->maxCarsInQueue, 5, (kind + "_maxCarsInQueue").c_str()) ||
        CFG_DICT_query_last_dbl(cfg, &driveby, 3.0, (kind + "_drivebyThreshold").c_str()) ||
        CFG_DICT_query_uint(cfg, &conf->rollingAverageVehicles, 5, (kind + "_rollingAverageVehicles").c_str()) ||
        CFG_DICT_query_uint(cfg, &conf->preServeThreshold, 30, (kind + "_preServeThreshold").c_str()))
        return -1;
    conf->drivebyThreshold = driveby;
    return 1;
}

STATION_GROUP *STATION_GROUP_create_from_config(STATION_GROUP *g, LOOP_SET *loops, DAYSEG_DICT *dayparts, CFG_DICT *cfg)
{
    STATION_CONF confs[STATION_KINDS];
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
