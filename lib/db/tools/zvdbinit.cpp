// zvdbinit: installs the local database from the built-in schema.
//   zvdbinit [PATH]     (default /var/zv/data.sqlite3)
// The file is created with mode 0660 (its directory, when missing, with
// 0750); an existing file is left alone and the command fails.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "db/schema.h"
#include "runtime/errlog.h"

int main(int argc, char **argv)
{
    const char *path = "/var/zv/data.sqlite3";
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        fprintf(stderr, "usage: %s [database path]\n", argv[0]);
        return 2;
    }
    if (argc == 2)
        path = argv[1];
    debug_mode = 1; // messages to standard error
    ERRLOG_open(argv[0], LOG_PID, LOG_LOCAL1);
    if (ZVDB_schema_create_file(path) != 0) {
        fprintf(stderr, "%s: could not create %s\n", argv[0], path);
        return 1;
    }
    printf("created %s\n", path);
    return 0;
}
