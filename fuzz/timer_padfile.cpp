// The timer's pad-file reader on arbitrary bytes.
#include <cstdint>
#include <cstdio>

#include "msg.h"
#include "pad.h"

// Reads the input as a pad file held in memory, then traps if an event is earlier than the one
// before it or its pad fails LOOP_SET_valid.
static void quiet(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = [] {
        MSG_set_print_sink(quiet);
        return fopen("/dev/null", "w");
    }();
    if (size == 0)
        return 0;
    FILE *in = fmemopen((void *)data, size, "r");
    if (!in)
        return 0;
    PAD_EVENTS events;
    PAD_FILE_read_stream(&events, in, "fuzz", devnull);
    fclose(in);
    unsigned long long prev = 0;
    // Equal times are accepted; only a step backwards traps.
    for (const PAD_EVENT &e : events) {
        if (e.when < prev || !LOOP_SET_valid(e.pad))
            __builtin_trap();
        prev = e.when;
    }
    return 0;
}
