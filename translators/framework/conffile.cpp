/*
 * Splits each line of a text file in place into a key and a value and hands both to a callback,
 * which must copy what it wants to keep because the next line overwrites the buffer.
 */
#include "translators/framework/conffile.h"

#include <cstdio>
#include <cstring>

#include "runtime/init.h"

int XLT_conf_read(const char *path, void (*entry)(char *key, char *value, void *user), void *user)
{
    FILE *f = INIT_fopen_regular(path);
    if (!f)
        return -1;
    char line[200];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#')
            continue;
        char *save = nullptr;
        char *key = strtok_r(line, "=\t :;\n\r", &save);
        char *rest = key ? strtok_r(nullptr, "\n\r", &save) : nullptr;
        if (!rest)
            continue;
        // From port = "a b" # x the rest is = "a b" # x, and the value is a b.
        char *quote = strchr(rest, '"');
        char *value = quote ? strtok_r(quote + 1, "#\"\n\r", &save) : strtok_r(rest, "# =;\n\t\r", &save);
        if (value)
            entry(key, value, user);
    }
    fclose(f);
    return 0;
}
