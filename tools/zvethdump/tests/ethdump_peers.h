#pragma once
// What the zvethdump tests share: a listener on the hub that timestamps what
// it receives (raw POS data and detector events) and capture files written
// from a list of records.
#include <cstdint>
#include <string>
#include <vector>

#include "capture.h"
#include "support/hubtest.h"

namespace ethtest {

// A fresh directory under /tmp.
std::string temp_dir();

// One record written into a test capture: a POS block, or an event code.
struct Rec {
    uint32_t delay;
    std::string pos; // used when code is 0
    uint32_t code;
};
void write_capture(const std::string &path, const std::vector<Rec> &records);

// What arrived at the hub's clients, with monotonic microseconds.
struct Arrival {
    int64_t us;
    bool event;
    ZV_HDR hdr;       // events
    std::string data; // POS bytes of one read
};

// Two clients of the hub, one registered for raw POS data (0x1000), one for
// detector events (0x4).
class Tap {
public:
    bool open(); // connects, registers and waits until the hub has both
    // Reads until pos_bytes POS bytes and events events have come, or ms passed.
    bool collect(size_t pos_bytes, size_t events, int ms);
    std::string pos_text() const; // every POS byte, in order
    void clear();                 // forgets what arrived
    std::vector<Arrival> arrivals;
    HUBTEST_PEER pos, events;
    HUBTEST_HUB *hub = nullptr; // when given, open waits until the hub has both

private:
    size_t pos_seen = 0, events_seen = 0;
    std::string event_buf;
};

int64_t now_us();

} // namespace ethtest
