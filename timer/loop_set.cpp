/*
 * Keeps one on/off bit per loop and a flat list of heap-allocated handlers, each tying a loop
 * number to a callback and a station. LOOP_SET_set records the new state and then runs
 * LOOP_SET_fire, which walks the list in subscription order and calls the handlers whose loop
 * matches. The set owns the handler records but not the stations, so a station must be taken out
 * with LOOP_SET_remove_station before it is freed.
 */
#include "loop_set.h"

#include <cstddef>
#include <new>

#include "msg.h"

LOOP_SET *LOOP_SET_constructor(LOOP_SET *loops)
{
    if (!loops)
        return nullptr;
    loops->state = 0;
    loops->handlers.clear();
    loops->handlers.reserve(10);
    return loops;
}

LOOP_SET *LOOP_SET_destructor(LOOP_SET *loops)
{
    if (!loops)
        return nullptr;
    for (LOOP_HANDLER *h : loops->handlers)
        delete h;
    loops->handlers.clear();
    return loops;
}

int LOOP_SET_valid(unsigned loop) { return loop >= LOOP_SET_FIRST && loop <= LOOP_SET_LAST; }

int LOOP_SET_parse(const char *text, unsigned *loop)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    unsigned value = 0;
    bool digits = false, too_big = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        digits = true;
        // Digits stop being added once value is past 5, so it reaches 59 at most and cannot wrap:
        // "123" goes 1, 12, then sets too_big at the 3.
        if (value > LOOP_SET_LAST)
            too_big = true;
        else
            value = value * 10 + (unsigned)(*p - '0');
    }
    while (*p == ' ' || *p == '\t' || *p == '\r')
        p++;
    if (!digits || *p)
        return -1;
    if (too_big || !LOOP_SET_valid(value))
        return 1;
    *loop = value;
    return 0;
}

LOOP_HANDLER *LOOP_SET_add_handler(LOOP_SET *loops, unsigned loop, LOOP_CALLBACK cb, STATION *station)
{
    if (!LOOP_SET_valid(loop))
        return nullptr;
    LOOP_HANDLER *h = new (std::nothrow) LOOP_HANDLER{loop, station, cb};
    if (h)
        loops->handlers.push_back(h);
    return h;
}

void LOOP_SET_remove_station(LOOP_SET *loops, const STATION *station)
{
    auto &hs = loops->handlers;
    // The index stays put after an erase because the next handler slides into slot i. An order
    // station has two handlers, loop and greet, and loses both here.
    for (size_t i = 0; i < hs.size();) {
        if (hs[i]->station == station) {
            delete hs[i];
            hs.erase(hs.begin() + (long)i);
        } else {
            i++;
        }
    }
}

int LOOP_SET_fire(LOOP_SET *loops, unsigned loop, int on)
{
    if (!LOOP_SET_valid(loop))
        return -1;
    // Index walk: a handler may not add or remove handlers, but be safe anyway.
    for (size_t i = 0; i < loops->handlers.size(); i++) {
        LOOP_HANDLER *h = loops->handlers[i];
        if (h->loop == loop)
            h->callback(on, h->station);
    }
    return 0;
}

int LOOP_SET_set(LOOP_SET *loops, unsigned loop, int on)
{
    if (!LOOP_SET_valid(loop)) {
        MSG_print("loop %u is not a detector loop (1 to 5); event skipped", loop);
        return -1;
    }
    // The bit changes before the handlers run, so a callback that asks LOOP_SET_is_on sees the new
    // state. Loop 3 uses mask 0x8; bit 0 stays unused.
    if (on)
        loops->state |= 1u << loop;
    else
        loops->state &= ~(1u << loop);
    return LOOP_SET_fire(loops, loop, on);
}

int LOOP_SET_is_on(const LOOP_SET *loops, unsigned loop)
{
    return LOOP_SET_valid(loop) && (loops->state & (1u << loop)) != 0;
}
