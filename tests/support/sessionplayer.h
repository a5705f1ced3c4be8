// Translator sessions: the player's state and the calls its two halves
// share (sessionplay.cpp: start-up, input, the program; sessionsteps.cpp:
// the steps and benchmark rounds). Only they include it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/hubstrip.h"
#include "support/etherlink.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/ptypair.h"
#include "support/sessionplay.h"
#include "support/testclock.h"
#include "support/udpsend.h"

struct FRAMER;

struct RECORD {
    ZV_HDR h;
    std::string data;
    int64_t at_ns; // when it was read
};

struct PLAYER {
    const SESSION *s = nullptr;
    SESSION_OPTIONS o;
    std::string *report = nullptr;
    bool failed = false;

    std::string dir;
    std::vector<std::pair<std::string, std::string>> vars;
    std::vector<std::string> argv;

    std::unique_ptr<HUBTEST_HUB> hub;
    int sub_fd = -1, tap_fd = -1, pos_fd = -1;
    FRAMER *sub_framer = nullptr;
    std::vector<RECORD> records;
    size_t next_record = 0;
    long broadcasts = 0; // hub broadcasts seen by the subscriber
    HUBSTRIP tap_strip{}, sent_strip{}, reply_strip{};
    long tap_bytes = 0, sent_bytes = 0; // POS bytes relayed by the hub, and sent (broadcast frames not counted)

    PTYPAIR pty;
    UDPSEND udp;
    ETHERLINK ether;
    std::string road_path;
    std::string replies;
    size_t next_reply = 0;

    CHILD proc;     // the program, its standard output and error together
    pid_t pid = -1; // while it runs
    bool started = false;
    int status = -1;         // once ended: the code, or 128 + signal
    bool end_caused = false; // a step signalled it or stopped the hub
    bool exit_checked = false;
    size_t output_at = 0;

    int64_t t0_ms = TESTCLOCK_now_ms();
    bool start_step = false; // the session starts the program itself
};

int64_t PLAYER_now_ns();
// Adds a line to the report and marks the session failed: -1.
int PLAYER_fail(PLAYER *p, const std::string &text);
// "FILE:LINE: " of a step.
std::string PLAYER_where(PLAYER *p, const SESSION_STEP &st);
// "status 139 (signal SEGV)".
std::string PLAYER_status_text(int status);
std::string PLAYER_program_output(PLAYER *p);
// Whether the program still runs (its status is taken when it ended).
bool PLAYER_running(PLAYER *p);
// Bytes without the hub's broadcast frames.
std::string PLAYER_strip(HUBSTRIP *s, const char *bytes, size_t n);
void PLAYER_close_fd(int *fd);
// Reads whatever arrives within timeout_ms on every connection and road.
void PLAYER_pump(PLAYER *p, int timeout_ms);
// Waits until done() holds: true, or false after the session's time-out, or
// soon after the program ended when ends_wait is set.
bool PLAYER_wait_for(PLAYER *p, const std::function<bool()> &done, bool ends_wait = true);
// Why a wait ended: the program's status, or the time-out.
std::string PLAYER_timeout_text(PLAYER *p);
int PLAYER_expand(PLAYER *p, const std::string &text, int line, std::string *out);
int PLAYER_start_program(PLAYER *p, int line);

// Runs steps [from, to): 0, or -1 at the first that does not hold.
int PLAYER_run_steps(PLAYER *p, size_t from, size_t to);
// The bench block's steps [begin, end); none: begin == end.
void PLAYER_bench_block(const SESSION *s, size_t *begin, size_t *end);
// Benchmark rounds over the bench block, after it was played once.
int PLAYER_bench_rounds(PLAYER *p, size_t begin, size_t end);
