#include "translators/framework/old/config_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

int CONFIG_TABLE_set(CONFIG_TABLE *table, const char *name, int n, int i, const char *value)
{
    if (!table || !name || !value || n < 0 || i < 0)
        return 1;
    for (int k = 0; k < table->count; k++) {
        CONFIG_ENTRY *e = table->entries[k];
        if (strcmp(e->name, name) != 0 || n-- > 0)
            continue;
        if (i >= e->nvalues)
            return 1;
        char *copy = strdup(value);
        if (!copy)
            return 1;
        free(e->values[i]);
        e->values[i] = copy;
        return 0;
    }
    return 1;
}

int CONFIG_TABLE_write(const CONFIG_TABLE *table)
{
    std::string tmp = std::string(table->path) + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        ERRLOG_report_errno("could not open config file %s", table->path);
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
        return -1;
    }
    struct stat old;
    fchmod(fd, stat(table->path, &old) == 0 ? old.st_mode & 07777 : 0644);
    time_t now = time(nullptr);
    char when[32];
    if (!ctime_r(&now, when))
        snprintf(when, sizeof when, "\n");
    fprintf(f, "# This file was generated automagically.\n#\n# DO NOT EDIT!!!!!!!!!!!!\n#\n# %s", when);
    for (int k = 0; k < table->count; k++) {
        const CONFIG_ENTRY *e = table->entries[k];
        fprintf(f, "%s ", e->name);
        for (int v = 0; v < e->nvalues; v++)
            fprintf(f, strchr(e->values[v], ' ') ? "\"%s\" " : "%s ", e->values[v]);
        fputc('\n', f);
    }
    bool ok = fflush(f) == 0 && fsync(fd) == 0;
    ok = fclose(f) == 0 && ok;
    // The previous version stays beside it.
    std::string backup = std::string(table->path) + ".tmp";
    unlink(backup.c_str());
    if (ok && link(table->path, backup.c_str()) != 0 && errno != ENOENT)
        ERRLOG_report_errno("could not keep %s", backup.c_str());
    if (!ok || rename(tmp.c_str(), table->path) != 0) {
        ERRLOG_report_errno("could not open config file %s", table->path);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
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
