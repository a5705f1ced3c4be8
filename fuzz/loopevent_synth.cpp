// The detector interface's synthesizer argument (-s) on arbitrary text: the
// text up to the first NUL is the argument, the bytes after it are detector
// samples played through a synthesizer that parsed.
#include <cstdint>
#include <cstdio>
#include <string>

#include "synth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = fopen("/dev/null", "w");
    std::string input(reinterpret_cast<const char *>(data), size);
    std::string spec = input.c_str();
    SYNTH s;
    if (SYNTH_constructor(&s, spec.c_str())) {
        SYNTH_print(&s, devnull);
        uint8_t prev = 0xFF;
        // Each sample byte is played 4 times so that delays run out.
        for (size_t i = spec.size() + 1; i < size; i++) {
            for (int k = 0; k < 4; k++) {
                prev = SYNTH_tick(&s, prev, data[i]);
                if (s.runs.size() > SYNTH_RUNS_MAX)
                    __builtin_trap();
            }
        }
    }
    SYNTH_destructor(&s);
    return 0;
}
