#pragma once
// The order-list engine of the older translators for a fuzz target: started
// once, with no hub link (records are built, checked (cod_invariants.h) and
// dropped). Each run ends with OLD_fuzz_engine_clear(), so nothing of one run
// outlives it.
#include "fuzz/cod_invariants.h"
#include "translators/framework/old/oldinit.h"

inline void OLD_fuzz_engine_start(void)
{
    static LIST_NODE *order;
    static bool started;
    if (!started) {
        pos_init(&order);
        fuzz_check_records();
        started = true;
    }
}

inline void OLD_fuzz_engine_clear(void) { pos_clear_order(); }
