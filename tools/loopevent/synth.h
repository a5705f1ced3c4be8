#pragma once
// Event synthesizer: when a named detector input makes a named transition,
// force chosen inputs of the detector state byte on or off for a number of
// samples, after given delays. Used where a lane lacks a detector.
//
// Argument: trigger:delay1,event1,delay2,event2,...  e.g. off2:3,on4,1,off4
// Event names on1..on5 / off1..off5 (any case) name loops 1-4 and the greet
// input; "on" means occupied (the active-low bit cleared).
#include <cstdint>
#include <cstdio>
#include <vector>

#define SYNTH_ON_FLAG ((int32_t)0x80000000)

struct SYNTH_STEP {
    int32_t delay; // samples of 100 ms
    int32_t event; // event value, -1 when none
};

struct SYNTH_RUN {
    uint32_t step; // index of the current step
    int32_t count; // samples counted in the current step
    int32_t held;  // event value applied while this step runs; 0 = nothing
};

// Runs one synthesizer keeps at once. A synthesizer that forces its own
// trigger input can fire on every sample; past this many runs a trigger is
// dropped (and counted) instead of starting one more.
#define SYNTH_RUNS_MAX 32u

struct SYNTH {
    int32_t trigger_event = -1;
    std::vector<SYNTH_STEP> steps;
    std::vector<SYNTH_RUN> runs;
    uint64_t dropped = 0; // triggers dropped at the run limit
};

// Event value of a name, -1 when the name is not an event.
int32_t SYNTH_event_value(const char *name);

// Parses arg into synth. Returns synth, or null (after logging
// "invalid -s argument ...") when the arg is not valid.
SYNTH *SYNTH_constructor(SYNTH *synth, const char *arg);
void SYNTH_destructor(SYNTH *synth);

// One sample: prev is the previous sample's final byte, cur the current byte
// as left by the synthesizers before this one. Returns cur with this
// synthesizer's forced bits applied. A trigger while SYNTH_RUNS_MAX runs are
// going on starts none; the first such drop is logged.
uint8_t SYNTH_tick(SYNTH *synth, uint8_t prev, uint8_t cur);

void SYNTH_print(const SYNTH *synth, FILE *out);
// The name of the trigger event, as SYNTH_print writes it.
const char *SYNTH_trigger_name(const SYNTH *synth);
