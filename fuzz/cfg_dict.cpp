// Configuration files: the reader and every getter on whatever it stored.
#include "runtime/config_dict.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Each input replaces the contents of one temporary file, which is parsed into a fresh dictionary
// whose keys then go through the typed getters; path and descriptor are kept between runs.
static char path[] = "/tmp/zv_fuzz_cfg_XXXXXX";
static int fd = -1;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Done once: mkstemp overwrites the X's in path, so a second call would fail on the used
    // template.
    if (fd < 0) {
        fd = mkstemp(path);
        if (fd < 0)
            abort();
    }
    // Without the truncation, a 10-byte input after a 50-byte one would keep 40 stale bytes.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        abort();

    CFG_DICT dict;
    if (!CFG_DICT_constructor_nofile(&dict))
        return 0;
    CFG_DICT_file_read(&dict, path);
    static const CFG_DICT_ENUM table[] = {{"a", 1}, {"b", 2}, {nullptr, 0}};
    for (unsigned i = 0; i < CFG_DICT_count(&dict); i++) {
        CFG_DICT_ENTRY *e = CFG_DICT_entry(&dict, i);
        const char *key = CFG_DICT_ENTRY_key(e);
        // 1023 characters pass, 1024 abort.
        for (unsigned j = 0; j < CFG_DICT_ENTRY_count(e); j++)
            if (std::strlen(CFG_DICT_ENTRY_value(e, j)) > 1023)
                abort();
        unsigned u;
        int n;
        double d;
        char *s = nullptr;
        CFG_DICT_query_uint(&dict, &u, 0, key);
        CFG_DICT_query_last_int(&dict, &n, 0, key);
        CFG_DICT_query_last_dbl(&dict, &d, 0, key);
        CFG_DICT_query_last_bool(&dict, &n, 0, key);
        CFG_DICT_query_last_tod(&dict, &u, 0, key);
        CFG_DICT_query_last_enum(&dict, &n, 0, key, table);
        CFG_DICT_query_last_string(&dict, &s, "", key);
        std::free(s);
        // Cleared because the old pointer is already freed: a query that stores nothing would
        // otherwise lead to a double free.
        s = nullptr;
        CFG_DICT_query_single_text(&dict, &s, key);
        std::free(s);
    }
    CFG_DICT_destructor(&dict);
    return 0;
}
