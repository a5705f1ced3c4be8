#pragma once
// The POS serial line: its settings as written on the command line
// ("sss-dps", e.g. 9600-8N1) and the line opened raw with them.
#include "runtime/serial.h"

enum {
    SERIALLINE_OK = 0,
    SERIALLINE_INCOMPLETE = -1, // fewer than the four fields
    SERIALLINE_REFUSED = -2,    // a field with a value the line cannot take
};

// Reads "sss-dps": SERIALLINE_OK, SERIALLINE_INCOMPLETE or SERIALLINE_REFUSED.
int SERIALLINE_parse(const char *text, SERIAL_SETTINGS *params);

// Opens the device non-blocking (never as the controlling terminal), sets it
// raw at the settings with hardware flow control off, keeping what the line
// already holds, and returns the descriptor; -1 after logging which step failed.
int SERIALLINE_open(const char *path, const SERIAL_SETTINGS *params);
