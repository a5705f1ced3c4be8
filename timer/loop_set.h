#pragma once
// Detector-loop state and the stations subscribed to each loop.
#include <vector>

struct STATION;

// Loops 1 to 4 are the detector loops, loop 5 the greet microphone.
#define LOOP_SET_FIRST 1u
#define LOOP_SET_LAST 5u

typedef int (*LOOP_CALLBACK)(int on, STATION *station);

struct LOOP_HANDLER {
    unsigned loop;
    STATION *station;
    LOOP_CALLBACK callback;
};

struct LOOP_SET {
    unsigned state;
    std::vector<LOOP_HANDLER *> handlers;
};

LOOP_SET *LOOP_SET_constructor(LOOP_SET *loops);
LOOP_SET *LOOP_SET_destructor(LOOP_SET *loops);
// Null for a loop outside 1..5.
LOOP_HANDLER *LOOP_SET_add_handler(LOOP_SET *loops, unsigned loop, LOOP_CALLBACK cb, STATION *station);
void LOOP_SET_remove_station(LOOP_SET *loops, const STATION *station);
int LOOP_SET_valid(unsigned loop);
// Reads a loop number written in decimal digits (blanks around them
// allowed): 0 with *loop for a loop from 1 to 5, 1 for any other number
// (however long: it never wraps round to a loop), -1 when text is not a
// decimal number.
int LOOP_SET_parse(const char *text, unsigned *loop);
// Sets or clears the loop's state bit, then calls its handlers. -1 (and
// nothing done) for a loop outside 1..5.
int LOOP_SET_set(LOOP_SET *loops, unsigned loop, int on);
// Calls the loop's handlers without touching the state.
int LOOP_SET_fire(LOOP_SET *loops, unsigned loop, int on);
int LOOP_SET_is_on(const LOOP_SET *loops, unsigned loop);
