// A hub that has stopped reading, for the field tools that feed its raw POS
// port (udpbridge, serialpipe, zvethdump playback): a stand-in on port 9162
// takes the tool's connection and reads nothing, with the kernel's TCP
// buffers kept small, and the tool is fed until its link's queue is full and
// it has stopped taking input. Tests and the benchmark then count what the
// tool costs while it waits, and let the hub read again to see that every
// byte still arrives, in order. Fixed port and TCP settings: in a private
// namespace only.
//
//   STALLEDHUB s;
//   ASSERT_EQ(0, STALLEDHUB_start(&s, "serialpipe"));
//   STALLEDHUB_COST c = STALLEDHUB_measure(&s, 2000);     // wake-ups, CPU seconds
//   EXPECT_LT(c.wakeups, STALLEDHUB_ASLEEP);
//   EXPECT_TRUE(STALLEDHUB_release(&s, 15000));           // every byte, in order
#pragma once

#include <string>

#include "support/child.h"
#include "support/ptypair.h"
#include "support/tcpbuffers.h"

// Wake-ups in 2 s below which a waiting tool counts as asleep: one that
// looks for room every 5 ms wakes 400 times.
constexpr long STALLEDHUB_ASLEEP = 40;

struct STALLEDHUB {
    TCPBUFFERS_SMALL buffers;
    int listener = -1;
    int hub = -1; // the tool's connection, not read until released
    CHILD tool;
    PTYPAIR line;        // serialpipe's serial line
    std::string capture; // zvethdump's capture file
    size_t fed = 0;      // bytes the tool was given

    STALLEDHUB() = default;
    STALLEDHUB(const STALLEDHUB &) = delete;
    STALLEDHUB &operator=(const STALLEDHUB &) = delete;
    ~STALLEDHUB();
};

struct STALLEDHUB_COST {
    long wakeups;   // voluntary context switches of the tool
    double cpu_sec; // its running time
};

// Starts tool against the stand-in, feeds it, and returns once the tool's
// connection holds still (the stand-in's socket fills no more): 0, or -1
// (the reason on standard error).
int STALLEDHUB_start(STALLEDHUB *s, const std::string &tool);
// What the tool spends over the next ms (its running time to the nanosecond).
STALLEDHUB_COST STALLEDHUB_measure(STALLEDHUB *s, int ms);
// The stand-in reads again, until the bytes fed have come or nothing came
// for timeout_ms: whether every byte came, in order (the bytes fed each tell
// where they are, so a lost or moved byte shows).
bool STALLEDHUB_release(STALLEDHUB *s, int timeout_ms);
