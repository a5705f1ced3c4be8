#pragma once
// The build stamp every program prints for -v: YYYY-MM-DD_HH:MM:SS.
const char *ZV_build_stamp(void);
