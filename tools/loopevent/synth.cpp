/*
 * Turns a trigger and a list of delayed events into a byte filter that runs once per detector
 * sample. The constructor splits the argument into the trigger and the steps, which stay fixed
 * from then on; SYNTH_tick() looks for the trigger's edge, starts a run on it, and passes the byte
 * through each live run in turn. A run keeps its own place in the shared steps, so several can
 * overlap.
 */
#include "synth.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "runtime/errlog.h"

namespace {

const char *const on_names[] = {"on1", "on2", "on3", "on4", "on5"};
const char *const off_names[] = {"off1", "off2", "off3", "off4", "off5"};

const char *event_name(int32_t event)
{
    for (int i = 0; i < 5; i++) {
        if (event == (SYNTH_ON_FLAG | (1 << i)))
            return on_names[i];
        if (event == (1 << i))
            return off_names[i];
    }
    return "--unknown--";
}

// A delay is a whole decimal number of samples, never negative: a negative
// delay would make a run that never ends.
bool parse_delay(const char *text, int32_t *out)
{
    char *end = nullptr;
    // strtol() sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > INT32_MAX)
        return false;
    *out = (int32_t)v;
    return true;
}

SYNTH *reject(SYNTH *synth, const char *arg)
{
    ERRLOG_report("invalid -s argument \"%s\". example: \"off2:3,on4,1,off4", arg);
    SYNTH_destructor(synth);
    return nullptr;
}

} // namespace

int32_t SYNTH_event_value(const char *name)
{
    for (int i = 0; i < 5; i++) {
        if (strcasecmp(name, on_names[i]) == 0)
            return SYNTH_ON_FLAG | (1 << i);
        if (strcasecmp(name, off_names[i]) == 0)
            return 1 << i;
    }
    return -1;
}

SYNTH *SYNTH_constructor(SYNTH *synth, const char *arg)
{
    synth->trigger_event = -1;
    synth->dropped = 0;
    synth->steps.clear();
    synth->runs.clear();
    synth->steps.reserve(10);
    synth->runs.reserve(10);

    // strtok_r() writes terminators into its text, so it works on a copy and arg stays whole for
    // the error message.
    std::string copy(arg ? arg : "");
    char *save = nullptr;
    char *tok = strtok_r(copy.data(), ": ", &save);
    if (!tok || (synth->trigger_event = SYNTH_event_value(tok)) == -1)
        return reject(synth, arg ? arg : "");

    bool want_delay = true;
    while ((tok = strtok_r(nullptr, ", ", &save)) != nullptr) {
        if (want_delay) {
            SYNTH_STEP step = {0, -1};
            if (!parse_delay(tok, &step.delay))
                return reject(synth, arg);
            synth->steps.push_back(step);
        } else {
            int32_t ev = SYNTH_event_value(tok);
            if (ev == -1)
                return reject(synth, arg);
            // A delay token has just pushed a step, so back() exists here. If the list ends on a
            // delay, that step keeps event -1.
            synth->steps.back().event = ev;
        }
        want_delay = !want_delay;
    }
    return synth;
}

void SYNTH_destructor(SYNTH *synth)
{
    synth->steps.clear();
    synth->steps.shrink_to_fit();
    synth->runs.clear();
    synth->runs.shrink_to_fit();
}

static uint8_t apply(int32_t held, uint8_t byte)
{
    if (held == 0 || held == -1)
        return byte;
    // Inputs are active-low: on4 held over 0xFF clears bit 3 and gives 0xF7.
    uint8_t bits = (uint8_t)(held & 0xFF);
    return (held & SYNTH_ON_FLAG) ? (uint8_t)(byte & ~bits) : (uint8_t)(byte | bits);
}

// Advances one run by a sample. Returns false when the run has ended.
static bool advance(const SYNTH *synth, SYNTH_RUN *run, uint8_t *byte)
{
    for (;;) {
        if (run->step >= synth->steps.size())
            return false;
        const SYNTH_STEP &step = synth->steps[run->step];
        // A step's delay counts the samples for which the previous event is held. With
        // 3,on4,1,off4 the trigger sample and the two after it count up to 3, the next holds on4,
        // and the one after ends the run, so off4 is never applied. A delay of 0 moves on within
        // the same sample.
        if (run->count == step.delay) {
            run->step++;
            if (run->step >= synth->steps.size())
                return false;
            run->count = 0;
            run->held = step.event;
            continue;
        }
        run->count++;
        *byte = apply(run->held, *byte);
        return true;
    }
}

uint8_t SYNTH_tick(SYNTH *synth, uint8_t prev, uint8_t cur)
{
    uint8_t mask = (uint8_t)(synth->trigger_event & 0xFF);
    if ((prev ^ cur) & mask) {
        bool now_on = (cur & mask) == 0;
        bool trigger_on = (synth->trigger_event & SYNTH_ON_FLAG) != 0;
        if (now_on == trigger_on && synth->runs.size() >= SYNTH_RUNS_MAX) {
            if (synth->dropped++ == 0)
                ERRLOG_report_at(__FILE__, __LINE__, "synthesizer %s: %u runs going on; further triggers are dropped.",
                                 event_name(synth->trigger_event), SYNTH_RUNS_MAX);
        } else if (now_on == trigger_on) {
            if (debug_mode)
                ERRLOG_report_at(__FILE__, __LINE__, "Event triggered.");
            // Pushed before the loop below, so that a first delay of 0 takes effect in the trigger
            // sample itself.
            synth->runs.push_back(SYNTH_RUN{0, 0, 0});
        }
    }
    // Ended runs are squeezed out in place. Older runs go first and each gets the byte the last
    // one left, so the newest wins when two force the same bit.
    size_t kept = 0;
    for (size_t i = 0; i < synth->runs.size(); i++) {
        SYNTH_RUN run = synth->runs[i];
        if (advance(synth, &run, &cur))
            synth->runs[kept++] = run;
    }
    synth->runs.resize(kept);
    return cur;
}

const char *SYNTH_trigger_name(const SYNTH *synth) { return event_name(synth->trigger_event); }

void SYNTH_print(const SYNTH *synth, FILE *out)
{
    std::fprintf(out, "SYNTH {trigger_event= %s\n", event_name(synth->trigger_event));
    for (const SYNTH_STEP &step : synth->steps)
        std::fprintf(out, "\t%d, %s\n", step.delay, event_name(step.event));
    std::fprintf(out, "}\n");
}
