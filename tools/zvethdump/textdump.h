#pragma once
// The text dump of zvethdump, one line per POS block or detector event, led
// by a time "%llu.%03llu" (seconds and milliseconds): a record's delay while
// capturing live, the playback time while playing back. The loop reports
// read its event lines.
//
//   0.000 'ABC<0x0d>'            POS data, plain
//   1.500 Event: Loop#1 ON       detector event
//   2.000 POS cmd: "A\n\t\t\tB"   POS data, Texas Digital view (one command)
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t TEXTDUMP_COMMAND_MAX = 4096;

// Texas Digital view: bytes 1 and 2 start a command, 3 and 4 end one; the
// bytes of a command are gathered and printed as one line when it ends.
// One state per live connection and per played file.
struct TEXTDUMP_TEXAS {
    char command[TEXTDUMP_COMMAND_MAX];
    size_t length;
    int in_command;
    uint64_t start_ms; // time of the block in which the command began
};

void TEXTDUMP_texas_reset(TEXTDUMP_TEXAS *t);

// Each returns 0, or -1 when the line could not be written.
int TEXTDUMP_pos(FILE *out, uint64_t ms, const uint8_t *data, size_t n);
int TEXTDUMP_event(FILE *out, uint64_t ms, uint32_t code);
// Prints what the block completes and flushes out; problems go to messages.
int TEXTDUMP_texas(FILE *out, FILE *messages, TEXTDUMP_TEXAS *t, uint64_t ms, const uint8_t *data, size_t n);
