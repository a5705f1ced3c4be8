// The older translators' configuration table: a file of any bytes read and
// every entry looked up by name, order and value position.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "translators/framework/old/config_table.h"

static char path[] = "/tmp/zv_fuzz_table_XXXXXX";
static int fd = -1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fd < 0) {
        fd = mkstemp(path);
        if (fd < 0)
            abort();
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        abort();
    CONFIG_TABLE *t = CONFIG_TABLE_new(path);
    if (!t)
        abort(); // the slot of the last run was not given back
    CONFIG_TABLE_read(t);
    for (int k = 0; k < t->count; k++) {
        const CONFIG_ENTRY *e = t->entries[k];
        for (int i = 0; i <= e->nvalues; i++) {
            const char *v = CONFIG_TABLE_lookup(t, e->name, 0, i);
            if (v && std::strlen(v) >= CONFIG_TABLE_LINE)
                abort();
        }
    }
    CONFIG_TABLE_lookup(t, "cod_com_port", 1, 0);
    CONFIG_TABLE_free(t);
    return 0;
}
