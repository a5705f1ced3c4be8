#pragma once
// What udpbridge lets through: the registers chosen with -r (read from the
// packet's text after "regNo") and the senders allowed with -s.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/netallow.h"

constexpr int UDPFILTER_MAX_REGISTERS = 20;

struct UDPFILTER {
    std::vector<int32_t> registers; // empty: every register
    NETALLOW senders;               // no networks: every sender
};

// Adds a -r list ("3,7"); a trailing comma ends it. -1 after printing why to
// err: a field that is not a number (the rest of the list is left), or a
// number past the twentieth (not stored).
int UDPFILTER_add_registers(UDPFILTER *f, const char *list, FILE *err);
// Adds a -s list of addresses or networks ("10.0.0.5,10.1.2.0/24"): 0, or -1
// after printing why to err.
int UDPFILTER_add_senders(UDPFILTER *f, const char *list, FILE *err);

enum {
    UDPFILTER_PASS = 0,
    UDPFILTER_NOT_LISTED = 1, // a register not chosen: dropped silently
    UDPFILTER_NO_REGNO = 2,   // no "regNo", or no ">" after it
    UDPFILTER_BAD_REGNO = 3,  // no number after the ">"
};
// Judges a packet by its register: text is NUL-terminated (the search ends
// at the first NUL byte).
int UDPFILTER_register(const UDPFILTER *f, const char *text);

// Whether a sender (host order) may send; a refused one is logged the first
// time it is seen.
bool UDPFILTER_sender_allowed(UDPFILTER *f, uint32_t addr);
