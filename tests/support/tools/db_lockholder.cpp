// db_lockholder PATH HOLD_MS SQL
// Opens PATH, runs SQL (which takes a lock), prints "locked", keeps the
// lock for HOLD_MS milliseconds, then commits and exits.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    sqlite3 *db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK || sqlite3_exec(db, argv[3], nullptr, nullptr, nullptr) != SQLITE_OK) {
        fprintf(stderr, "lockholder: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    printf("locked\n");
    fflush(stdout);
    usleep(atoi(argv[2]) * 1000);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
