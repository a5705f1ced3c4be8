#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth.h"

namespace {

struct SpecCase {
    const char *spec;
    bool valid;
};

TEST(Synth, AcceptsAndRejectsSpecs)
{
    const SpecCase cases[] = {
        {"off2:3,on4,1,off4", true},
        {"off2:3,on4,1", true},
        {"ON1:0,off3,5", true},
        {"on1", true},
        {"off2 3 on4", true},
        {"off2:,,3,,on4", true},
        {"on6:1,off1", false},
        {"off2:x,on4", false},
        {"off2:-1,on4", false}, // a negative delay would never end
        {"off2:3,on9", false},
        {"", false},
        {":", false},
        {"off2:3x,on4", false},
    };
    for (const SpecCase &c : cases) {
        SYNTH s;
        EXPECT_EQ(SYNTH_constructor(&s, c.spec) != nullptr, c.valid) << c.spec;
        SYNTH_destructor(&s);
    }
}

// Runs the synthesizer over a sequence of raw detector bytes and returns the
// bytes it lets through.
std::vector<uint8_t> run(const char *spec, const std::vector<uint8_t> &raw)
{
    SYNTH s;
    EXPECT_NE(SYNTH_constructor(&s, spec), nullptr) << spec;
    std::vector<uint8_t> out;
    uint8_t prev = 0xFF;
    for (uint8_t b : raw) {
        prev = SYNTH_tick(&s, prev, b);
        out.push_back(prev);
    }
    SYNTH_destructor(&s);
    return out;
}

constexpr uint8_t IDLE = 0xFF;
constexpr uint8_t LOOP2_ON = 0xFD;

TEST(Synth, ForcesLoopFourOnForOneSampleThreeSamplesAfterLoopTwoClears)
{
    // Loop 2 occupied for two samples, then clear from sample 3 (the trigger).
    std::vector<uint8_t> raw = {LOOP2_ON, LOOP2_ON, IDLE, IDLE, IDLE, IDLE, IDLE, IDLE};
    std::vector<uint8_t> want = {LOOP2_ON, LOOP2_ON, IDLE, IDLE, IDLE, 0xF7, IDLE, IDLE};
    EXPECT_EQ(run("off2:3,on4,1,off4", raw), want);
    EXPECT_EQ(run("off2:3,on4,1", raw), want);
    EXPECT_EQ(run("off2:3,on4", raw), raw); // the only step's event is never held
    EXPECT_EQ(run("on1", raw), raw);
}

TEST(Synth, ZeroDelayHoldsFromTheTriggerSample)
{
    // Loop 1 occupied at sample 1; loop 3 forced off (its bit set) for five samples.
    std::vector<uint8_t> raw(8, 0xFA); // loops 1 and 3 occupied
    raw[0] = 0xFB;                     // only loop 3 occupied before the trigger
    std::vector<uint8_t> out = run("ON1:0,off3,5", raw);
    std::vector<uint8_t> want = {0xFB, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFA, 0xFA};
    EXPECT_EQ(out, want);
}

TEST(Synth, OverlappingRunsFromTwoTriggers)
{
    // Loop 2 clears at samples 1 and 3; each run holds loop 4 on at trigger + 1.
    std::vector<uint8_t> raw = {LOOP2_ON, IDLE, LOOP2_ON, IDLE, IDLE, IDLE};
    std::vector<uint8_t> want = {LOOP2_ON, IDLE, 0xF5, IDLE, 0xF7, IDLE};
    EXPECT_EQ(run("off2:1,on4,1", raw), want);
}

TEST(Synth, RunsOfOneSynthesizerAreBounded)
{
    // It forces its own trigger input off, so a loop held occupied fires it
    // again on every sample, each run lasting a long time.
    SYNTH s;
    ASSERT_NE(SYNTH_constructor(&s, "on1:0,off1,1000000"), nullptr);
    uint8_t prev = IDLE;
    for (int i = 0; i < 1000; i++) {
        prev = SYNTH_tick(&s, prev, 0xFE);
        ASSERT_LE(s.runs.size(), SYNTH_RUNS_MAX) << "sample " << i;
    }
    EXPECT_EQ(prev, IDLE) << "loop 1 still forced off";
    EXPECT_EQ(s.runs.size(), SYNTH_RUNS_MAX);
    EXPECT_EQ(s.dropped, 1000u - SYNTH_RUNS_MAX);
    SYNTH_destructor(&s);
}

TEST(Synth, PrintsTriggerAndSteps)
{
    SYNTH s;
    ASSERT_NE(SYNTH_constructor(&s, "OFF2:3,On4,1"), nullptr);
    char buf[256] = {};
    FILE *f = fmemopen(buf, sizeof buf, "w");
    SYNTH_print(&s, f);
    fclose(f);
    EXPECT_STREQ(buf, "SYNTH {trigger_event= off2\n\t3, on4\n\t1, --unknown--\n}\n");
    SYNTH_destructor(&s);
}

} // namespace
