#pragma once
// NETALLOW: the IPv4 addresses and networks ("10.0.0.5", "10.1.2.0/24") a
// program accepts peers from. Each refused address is remembered, so that
// the program logs its refusal once.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

// Refused addresses remembered; past this many the rest are not logged.
constexpr size_t NETALLOW_REFUSED_MAX = 1024;

struct NETALLOW_NET {
    uint32_t addr; // host order, masked
    uint32_t mask;
};

struct NETALLOW {
    std::vector<NETALLOW_NET> nets; // empty: every address
    std::set<uint32_t> refused;     // addresses already logged
    bool refused_full_logged = false;
};

// One "a.b.c.d" or "a.b.c.d/bits" (0 to 32): 0, or -1.
int NETALLOW_parse(const char *text, NETALLOW_NET *net);
// Adds one address or network: 0, or -1 (nothing added).
int NETALLOW_add(NETALLOW *a, const char *text);

enum {
    NETALLOW_PASS = 0,
    NETALLOW_REFUSED_NEW = 1,  // refused, the first time for this address: log it
    NETALLOW_REFUSED = 2,      // refused, logged before
    NETALLOW_REFUSED_MANY = 3, // refused, the first past NETALLOW_REFUSED_MAX: say the rest are not logged
};
// Judges a peer's address (host order).
int NETALLOW_check(NETALLOW *a, uint32_t addr);
// An address (host order) as "a.b.c.d"; text holds at least 16 bytes.
const char *NETALLOW_text(uint32_t addr, char *text);
