// Shared fixture of the database tests: a fresh database file from the
// schema in a private temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/errlog.h"
#include "support/child.h"

class DbTest : public ::testing::Test {
protected:
    std::string dir;
    std::string path;
    ZV_SQL sql{};
    bool open = false;

    void SetUp() override
    {
        debug_mode = 1; // log lines to standard error, where tests can catch them
        char tmpl[] = "/tmp/zvdbtest.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        path = dir + "/data.sqlite3";
        ASSERT_EQ(0, ZVDB_schema_create_file(path.c_str()));
        ASSERT_NE(nullptr, ZV_SQL_constructor(&sql, path.c_str()));
        open = true;
    }

    void TearDown() override
    {
        if (open)
            ZV_SQL_destructor(&sql);
        std::filesystem::remove_all(dir);
    }

    // Result of a one-value query on the test's connection, as text.
    std::string scalar(const char *fmt, const char *arg = nullptr)
    {
        std::string out;
        auto cb = [](void *user, int, char **values, char **) -> int {
            *static_cast<std::string *>(user) = values[0] ? values[0] : "NULL";
            return 0;
        };
        EXPECT_EQ(0, ZV_SQL_query(&sql, cb, &out, fmt, arg));
        return out;
    }
};

inline struct timeval tv_utc(int y, int mo, int d, int h, int mi, int s, int usec = 0)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    struct timeval tv = {timegm(&tm), usec};
    return tv;
}

// A second process (db_lockholder) that runs sql on path, which should take
// a lock, and keeps it for hold_ms: 0 once the lock is held, else -1. The
// holder ends by itself; CHILD_wait waits for that.
inline int hold_lock(CHILD *holder, const std::string &path, const char *sql, int hold_ms)
{
    if (CHILD_start(holder, {ZV_DB_LOCKHOLDER, path, std::to_string(hold_ms), sql}) != 0)
        return -1;
    std::string line;
    return CHILD_read_line(holder, &line, 30000) == 0 && line == "locked" ? 0 : -1;
}
