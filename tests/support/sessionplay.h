// Translator sessions: the player. It runs what a session file (session.h)
// says, inside the caller's private namespace: the real hub (zvserver) with
// a subscriber for the records, the program under test in a scratch working
// directory with its zv.conf, and the session's road for the POS bytes; then
// it plays the steps in order and stops at the first one that does not hold.
//
//   SESSION s;
//   SESSION_load(path, &s, &err);
//   std::string report;
//   int rc = SESSION_play(&s, {}, &report);   // 0 passed; 1 failed, why in report
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/session.h"

// What the benchmark measures in the session's bench block: for each run of
// pos steps followed by record lines, the time from the last POS byte to
// the arrival of the last of those records at the subscriber.
struct SESSION_TIMES {
    std::vector<int64_t> ns; // one sample per timed run
    int records_per_run = 0; // record lines after each run of pos steps
};

struct SESSION_OPTIONS {
    int bench_rounds = 0;           // 0: the bench block is played once, as the test plays it
    bool verbose = false;           // each step and each record got, on standard output
    SESSION_TIMES *times = nullptr; // where bench rounds put their samples
    // When set: after the last step, with the hub still up, the player waits
    // (reading what comes) until it holds, even when the program has ended;
    // the session fails when it does not within the session's time-out.
    // until_text says what it waits for, for the report.
    std::function<bool()> until;
    std::string until_text;
    // When set, each record the subscriber gets goes to it and is not kept
    // (a long run counts what comes instead of holding it); record steps
    // then see none.
    std::function<void(const ZV_HDR &h, const std::string &data)> on_record;
};

// Plays the session: 0 when every step held, 1 when one did not (or the
// program could not be started); report holds the step, its file and line,
// what was expected and what came, and the end of the program's output.
int SESSION_play(const SESSION *s, const SESSION_OPTIONS &o, std::string *report);
