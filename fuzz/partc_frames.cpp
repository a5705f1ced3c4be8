// zvpartc's frame parser, table downloads and order rebuilding: the input
// is a run of frames, each a two-byte length (little-endian) and its bytes
// (cut to 4096, as the socket receives them). No hub link: records are
// built and dropped; the table files go to a scratch folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "translators/framework/old/pos.h"
#include "translators/pos/par/partc.h"
#include "translators/pos/par/partc_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static LIST_NODE *order;
    static bool started;
    if (!started) {
        char dir[] = "/dev/shm/fuzz_partc.XXXXXX";
        partc_dir = mkdtemp(dir) ? dir : "/tmp";
        pos_init(&order);
        PARTC_CONFIG c = {{3, 4, 0, 0, 0}, true};
        partc_configure(&c);
        started = true;
    }
    partc_reset();
    partc_tables_reset();
    static uint8_t frame[PARTC_FRAME_MAX];
    while (size >= 2) {
        size_t n = data[0] | (data[1] << 8);
        data += 2;
        size -= 2;
        n = n < size ? n : size;
        size_t taken = n < sizeof frame ? n : sizeof frame;
        memset(frame, 0, sizeof frame);
        memcpy(frame, data, taken);
        Analyse(frame, int(taken));
        data += n;
        size -= n;
    }
    pos_clear_order(); // nothing of one run outlives it
    return 0;
}
