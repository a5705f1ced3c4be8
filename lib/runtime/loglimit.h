#pragma once
// LOGLIMIT: one log line that bad input can repeat thousands of times a
// second, logged at most once a second. The first occurrence is logged at
// once; those within the second after it are only counted; the next one after
// that second is logged with the count appended:
//
//   ERROR: regNo not found in packet. (51276 more like this since the last one logged)
//
// LOGLIMIT_flush logs the last one counted (with the count of the others)
// when nothing more comes: call it when a program or a file ends.
//
//   static LOGLIMIT no_regno = {};
//   LOGLIMIT_REPORT(&no_regno, "ERROR: regNo not found in packet.");
//
// A record set to all zeroes ({} or memset) is ready: it logs to the error
// log on CLOCK_MONOTONIC time. One record per line of code (or per kind of
// trouble); records are not shared between threads.
#include <cstdint>
#include <cstdio>

constexpr int64_t LOGLIMIT_INTERVAL_MS = 1000;
constexpr int LOGLIMIT_TEXT_MAX = 512; // a longer line is cut

struct LOGLIMIT {
    FILE *to;                  // null: the error log; else "<file>:<line> <text>" lines on this stream
    int64_t (*clock_ms)(void); // null: CLOCK_MONOTONIC milliseconds
    bool logged;               // a line was logged at logged_ms
    int64_t logged_ms;
    long held;             // occurrences counted since, not logged
    const char *held_file; // the last of them, for LOGLIMIT_flush
    int held_line;
    char held_text[LOGLIMIT_TEXT_MAX];
};

// One occurrence of a line: logged now (with the count of those held back
// before it, if any), or counted. file may be null (no place in front).
void LOGLIMIT_report_at(LOGLIMIT *l, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Logs the last occurrence held back, with the count of the others; nothing
// when none is held. The next occurrence is then logged at once.
void LOGLIMIT_flush(LOGLIMIT *l);

// The usual way: the call site's file and line are put in front.
#define LOGLIMIT_REPORT(l, ...) LOGLIMIT_report_at(l, __FILE_NAME__, __LINE__, __VA_ARGS__)
