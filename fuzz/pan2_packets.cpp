// zvpan2's packet checker over any stream, fed in chunks of varying size;
// the collector must stay within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "translators/pos/pan2/pan2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr; // the dumps
    (void)quiet;
    pan2_reset();
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + data[i] % 64;
        if (n > size - i)
            n = size - i;
        pan2_input(data + i, int(n));
        if (pan2_collected() > PAN2_COLLECT_MAX)
            abort();
        i += n;
    }
    pan2_reset();
    return 0;
}
