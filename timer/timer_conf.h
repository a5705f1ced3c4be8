#pragma once
// Reading the timer configuration file (rx.conf) into the settings, the day
// parts and the station group.
#include "day_segment.h"
#include "station_group.h"

struct CFG_DICT;

// sendORXMessages, showTimeInSeconds, beginTimingAtOrderExit and slowpoke
// into timer_settings. 0, or 1 when a value is refused (logged).
int TIMER_CONF_read_program_keys(CFG_DICT *cfg);
// The weekday day parts; bad values are logged and dropped or defaulted.
// Null only when dict is null.
DAYSEG_DICT *DAYSEG_DICT_create(DAYSEG_DICT *dict, CFG_DICT *cfg);
// The settings of the station of that type: 1 when its "<kind>Pad" key is
// set, 0 when the lane has no such station, -1 on a bad value (logged).
int STATION_CONF_read(STATION_CONF *conf, CFG_DICT *cfg, unsigned type);
// The group of every configured station. Null on a bad value (logged).
STATION_GROUP *STATION_GROUP_create_from_config(STATION_GROUP *g, LOOP_SET *loops, DAYSEG_DICT *dayparts,
                                                CFG_DICT *cfg);
