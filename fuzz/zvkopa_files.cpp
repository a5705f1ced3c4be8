// The order display's hand-edited files on arbitrary bytes: the items file
// (first byte even) and its zv.conf keys (first byte odd).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "items_file.h"
#include "zvconf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int fd = memfd_create("zvkopa_fuzz", 0);
    if (fd < 0)
        return 0;
    // The first byte only picks the parser, so a one-byte input makes an empty file.
    if (write(fd, data + 1, size - 1) != (ssize_t)(size - 1)) {
        close(fd);
        return 0;
    }
    char path[64];
    // Opening this path gives a new file offset at 0, so the write above needs no rewind before
    // the parser reads.
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (data[0] % 2 == 0) {
        ITEMS_FILE items;
        if (ITEMS_FILE_constructor(&items, path)) {
            ITEMS_FILE_destructor(&items);
        }
    } else {
        ZVCONF cfg;
        if (ZVCONF_constructor(&cfg)) {
            ZVCONF_read(&cfg, path);
            // Walks the 4 by 4 lists: each entry the reader kept must have a graphic_fname, and
            // the trap ends the run so the fuzzer records the input.
            for (int t = 0; t < 4; t++)
                for (int p = 0; p < 4; p++)
                    for (uint32_t i = 0; i < cfg.pop[t][p].count; i++)
                        if (!static_cast<ZVCONF_POP *>(PTRVEC_at(&cfg.pop[t][p], i))->graphic_fname)
                            __builtin_trap();
            ZVCONF_destructor(&cfg);
        }
    }
    close(fd);
    return 0;
}
