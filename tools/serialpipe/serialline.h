#pragma once
// The POS serial line: its parameters as written on the command line
// ("sss-dps", e.g. 9600-8N1) and the line opened raw with them.

struct SERIALLINE_PARAMS {
    int speed;     // baud
    int data_bits; // 7 or 8
    char parity;   // 'N', 'E' or 'O'
    int stop_bits; // 1 or 2
};

enum {
    SERIALLINE_OK = 0,
    SERIALLINE_INCOMPLETE = -1, // fewer than the four fields
    SERIALLINE_REFUSED = -2,    // a field with a value the line cannot take
};

// Reads "sss-dps": SERIALLINE_OK, SERIALLINE_INCOMPLETE or SERIALLINE_REFUSED.
int SERIALLINE_parse(const char *text, SERIALLINE_PARAMS *params);

// Opens the device non-blocking (never as the controlling terminal), sets it
// raw at the parameters with hardware flow control off, and returns the
// descriptor; -1 after logging which step failed.
int SERIALLINE_open(const char *path, const SERIALLINE_PARAMS *params);
