// Installing and checking the local database's schema.
#include "db/schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "db/dbfield_type.h"
#include "runtime/errlog.h"

// Runs the schema script on an open, empty database.
static int schema_install(ZV_SQL *sql)
{
    // The script is passed as an argument to "%s" because ZV_SQL_query formats its text: a percent
    // sign in the script itself would be read as a conversion.
    return ZV_SQL_RUN(ZV_SQL_query, sql, nullptr, nullptr, "%s", ZVDB_SCHEMA_SQL);
}

// Creates one level only: for "/a/b/local.db" it makes "/a/b" and fails when "/a" does not exist.
static int make_parent_dir(const char *path)
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    dir.resize(slash);
    if (mkdir(dir.c_str(), 0750) == 0) {
        chmod(dir.c_str(), 0750); // whatever the umask
        return 0;
    }
    // Whatever already stands at that name is accepted; if it is no directory, the open that
    // follows fails and logs.
    if (errno == EEXIST)
        return 0;
    ERRLOG_REPORT_ERRNO("mkdir(\"%s\") failed", dir.c_str());
    return -1;
}

int ZVDB_schema_create_file(const char *path)
{
    if (make_parent_dir(path) != 0)
        return -1;
    // O_EXCL fails on any existing name, so the unlink calls on the later error paths remove a
    // file created by this call.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("open(\"%s\") failed", path);
        return -1;
    }
    // The umask may have cut the mode given to open; fchmod sets the full 0660.
    int rc = fchmod(fd, 0660);
    close(fd);
    if (rc != 0) {
        ERRLOG_REPORT_ERRNO("fchmod(\"%s\") failed", path);
        unlink(path);
        return -1;
    }
    ZV_SQL sql;
    // SQLite takes the empty file just made as a new, empty database.
    if (!ZV_SQL_constructor(&sql, path)) {
        ERRLOG_REPORT("ZV_SQL_constructor failed.");
        unlink(path);
        return -1;
    }
    rc = schema_install(&sql);
    // The connection is closed before rc is tested, so it is released on both outcomes and before
    // the file is unlinked.
    ZV_SQL_destructor(&sql);
    if (rc != 0) {
        unlink(path);
        return -1;
    }
    return 0;
}

struct Column {
    std::string name, type;
    int pk;
};

static int column_row(void *user, int, char **values, char **)
{
    // table_info: cid, name, type, notnull, dflt_value, pk
    static_cast<std::vector<Column> *>(user)->push_back(
        {values[1] ? values[1] : "", values[2] ? values[2] : "", values[5] ? atoi(values[5]) : 0});
    return 0;
}

int ZVDB_schema_check(ZV_SQL *sql, const char *table, const DbField *fields)
{
    std::vector<Column> cols;
    // %Q quotes the name as an SQL string. An unknown table yields no rows rather than an error,
    // so each field is then reported missing.
    if (ZV_SQL_query(sql, column_row, &cols, "PRAGMA table_info(%Q);", table) != 0)
        return -1;
    int bad = 0;
    size_t i = 0;
    // Fields and columns are paired by position. With fields a, b and columns a, x, b, index 1 is
    // logged as x where b is expected, and the last b as extra.
    for (const DbField *f = fields; f->name; f++, i++) {
        if (i >= cols.size()) {
            ERRLOG_REPORT("%s: column %s missing", table, f->name);
            bad = 1;
            continue;
        }
        const Column &c = cols[i];
        if (c.name != f->name) {
            ERRLOG_REPORT("%s: column %zu is %s, expected %s", table, i, c.name.c_str(), f->name);
            bad = 1;
        }
        const char *storage = DbField_type_info(f->type)->storage;
        if (strcasecmp(c.type.c_str(), storage) != 0) {
            ERRLOG_REPORT("%s.%s: type %s, expected %s", table, f->name, c.type.c_str(), storage);
            bad = 1;
        }
        // Fails both ways: a key field on an ordinary column, and an ordinary field on the key
        // column.
        if ((f->type == DBFIELD_KEY) != (c.pk == 1)) {
            ERRLOG_REPORT("%s.%s: primary key does not match", table, f->name);
            bad = 1;
        }
    }
    for (; i < cols.size(); i++) {
        ERRLOG_REPORT("%s: extra column %s", table, cols[i].name.c_str());
        bad = 1;
    }
    return bad ? -1 : 0;
}
