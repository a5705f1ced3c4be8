#pragma once
// zvethdump's settings, read from its command line, and its two modes:
// live capture from the hub, and playback of capture files.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "textdump.h"

constexpr size_t ETHDUMP_ACK_MAX = 99;

// A window of playback time: begin <= T, and T <= end unless open.
struct ETHDUMP_WINDOW {
    uint64_t begin_ms;
    uint64_t end_ms;
    bool open_end;
};

struct ETHDUMP_OPTIONS {
    const char *pos_address = "127.0.0.1";   // -p
    const char *event_address = "127.0.0.1"; // -e
    const char *output = nullptr;            // -o
    bool answer = false;                     // -a enq,ack
    uint8_t enq = 0;
    uint8_t ack[ETHDUMP_ACK_MAX] = {};
    size_t ack_length = 0;
    bool texas = false;       // -t
    bool quiet = false;       // -q
    bool loop = false;        // -l
    bool raw = false;         // -r
    bool report_only = false; // -R
    bool capped = false;      // -f
    uint64_t cap_ms = 0;
    std::vector<ETHDUMP_WINDOW> windows; // -T
    std::vector<const char *> files;     // the operands
};

// Option values; each returns 0, or -1 when the text is not of its form
// (the caller prints the option's message).
// "begin[,end]" in seconds; an end of 0 leaves the window open.
int ETHDUMP_parse_window(const char *arg, ETHDUMP_WINDOW *w);
// Seconds as milliseconds: 1000 x |secs|, rounded.
int ETHDUMP_parse_seconds(const char *arg, uint64_t *ms);
// "enq,ack", both in C escapes: the first byte of enq, at most 99 of ack.
int ETHDUMP_parse_answer(const char *arg, ETHDUMP_OPTIONS *o);

// Prints a POS block in the chosen view, and an event line.
void ETHDUMP_print_pos(const ETHDUMP_OPTIONS *o, TEXTDUMP_TEXAS *texas, uint64_t ms, const uint8_t *data, size_t n);
void ETHDUMP_print_event(uint64_t ms, uint32_t code);

// The modes run on the start-up module's main loop: each sets itself up
// (0, or the exit status when it cannot start); the loop then runs it.
int LIVE_start(const ETHDUMP_OPTIONS *o);
int PLAYBACK_start(const ETHDUMP_OPTIONS *o);
// 1 while a playback has not finished (a stop signal then ends it early).
int PLAYBACK_unfinished(void);
