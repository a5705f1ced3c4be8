// The local database as the end-to-end tests read it: a read-only
// connection of its own, like any other reader of the file.
#pragma once

#include <sqlite3.h>

#include <string>

inline const char LOCAL_DB[] = "/var/zv/data.sqlite3";

// The rows of a query, columns joined by "|" (NULL as "NULL"); empty when
// the database cannot be read.
inline std::string query(const std::string &sql)
{
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open_v2(LOCAL_DB, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        auto cb = [](void *user, int n, char **v, char **) -> int {
            auto *s = static_cast<std::string *>(user);
            for (int i = 0; i < n; i++) {
                if (!s->empty())
                    *s += "|";
                *s += v[i] ? v[i] : "NULL";
            }
            return 0;
        };
        sqlite3_exec(db, sql.c_str(), cb, &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}
