#include "translators/framework/old/config_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/strutil.h"

namespace {

CONFIG_TABLE slots[CONFIG_TABLE_SLOTS];
int last_slot = CONFIG_TABLE_SLOTS - 1;

void free_entry(CONFIG_ENTRY *e)
{
    if (!e)
        return;
    for (int i = 0; i < e->nvalues; i++)
        free(e->values[i]);
    free(e->values);
    free(e->name);
    free(e);
}

// An entry from a line's words (name first); null when memory runs out.
CONFIG_ENTRY *new_entry(char **words, int n)
{
    CONFIG_ENTRY *e = static_cast<CONFIG_ENTRY *>(calloc(1, sizeof *e));
    if (!e)
        return nullptr;
    e->name = strdup(words[0]);
    e->values = static_cast<char **>(calloc(size_t(n - 1), sizeof *e->values));
    if (!e->name || !e->values) {
        free_entry(e);
        return nullptr;
    }
    for (int i = 1; i < n; i++) {
        if (!(e->values[i - 1] = strdup(words[i]))) {
            free_entry(e);
            return nullptr;
        }
        e->nvalues = i;
    }
    return e;
}

int append(CONFIG_TABLE *t, CONFIG_ENTRY *e)
{
    if (t->count == t->capacity) {
        int cap = t->capacity ? t->capacity * 2 : 16;
        void *grown = realloc(t->entries, size_t(cap) * sizeof *t->entries);
        if (!grown)
            return -1;
        t->entries = static_cast<CONFIG_ENTRY **>(grown);
        t->capacity = cap;
    }
    t->entries[t->count++] = e;
    return 0;
}

} // namespace

CONFIG_TABLE *CONFIG_TABLE_new(const char *path)
{
    for (int k = 1; k <= CONFIG_TABLE_SLOTS; k++) {
        int s = (last_slot + k) % CONFIG_TABLE_SLOTS;
        if (slots[s].path)
            continue;
        char *copy = strdup(path ? path : "");
        if (!copy)
            return nullptr;
        memset(&slots[s], 0, sizeof slots[s]);
        slots[s].path = copy;
        last_slot = s;
        return &slots[s];
    }
    return nullptr;
}

int CONFIG_TABLE_read(CONFIG_TABLE *table)
{
    CONFIG_TABLE_clear(table);
    FILE *f = INIT_fopen_regular(table->path);
    if (!f) {
        ERRLOG_report_errno("could not open config file %s", table->path);
        return -1;
    }
    // One pass: a file that grows while it is read only adds entries.
    char line[CONFIG_TABLE_LINE];
    int rc = 0;
    size_t bytes = 0;
    while (rc == 0 && fgets(line, sizeof line, f)) {
        if ((bytes += strlen(line)) > CONFIG_TABLE_MAX_BYTES) {
            ERRLOG_report("config file %s is larger than %zu bytes: the rest is not read", table->path,
                          CONFIG_TABLE_MAX_BYTES);
            break;
        }
        int n = 0;
        char **words = str_tokenize(line, " \t=\n\r", &n);
        if (n < 2)
            continue;
        CONFIG_ENTRY *e = new_entry(words, n);
        if (!e || append(table, e) != 0) {
            free_entry(e);
            rc = -1;
        }
    }
    fclose(f);
    return rc;
}

const char *CONFIG_TABLE_lookup(const CONFIG_TABLE *table, const char *name, int n, int i)
{
    if (!table || !name || n < 0 || i < 0)
        return nullptr;
    for (int k = 0; k < table->count; k++) {
        const CONFIG_ENTRY *e = table->entries[k];
        if (strcmp(e->name, name) != 0 || n-- > 0)
            continue;
        return i < e->nvalues ? e->values[i] : nullptr;
    }
    return nullptr;
}

void CONFIG_TABLE_clear(CONFIG_TABLE *table)
{
    for (int k = 0; k < table->count; k++)
        free_entry(table->entries[k]);
    free(table->entries);
    table->entries = nullptr;
    table->count = table->capacity = 0;
}

void CONFIG_TABLE_free(CONFIG_TABLE *table)
{
    if (!table)
        return;
    CONFIG_TABLE_clear(table);
    free(table->path);
    table->path = nullptr;
}
