// Filling a described record from a binary PostgreSQL result row.
#include <stdlib.h>
#include <string.h>

#include "db/dbfield.h"
#include "db/pgq.h"
#include "runtime/errlog.h"

namespace {

char *copy_bytes(const char *src, int n)
{
    char *p = (char *)malloc(n > 0 ? (size_t)n + 1 : 1);
    if (p) {
        memcpy(p, src, (size_t)(n > 0 ? n : 0));
        p[n > 0 ? n : 0] = '\0';
    }
    return p;
}

// Decodes one column into the record: 0 value stored, 1 NULL, -1 refused.
int set_column(PGQ *pgq, void *record, const DbField *f, int row, int col)
{
    switch (f->type) {
    case DBFIELD_KEY:
    case DBFIELD_BIGINT:
        return PGQ_get_int64(pgq, DbField_ptr<int64_t>(f, record), row, col);
    case DBFIELD_TIME:
        return PGQ_get_time(pgq, DbField_ptr<int64_t>(f, record), row, col);
    case DBFIELD_BOOLEAN:
        return PGQ_get_bool(pgq, DbField_ptr<int32_t>(f, record), row, col);
    case DBFIELD_INTEGER:
        return PGQ_get_int32(pgq, DbField_ptr<int32_t>(f, record), row, col);
    case DBFIELD_UINT:
        return PGQ_get_uint32(pgq, DbField_ptr<uint32_t>(f, record), row, col);
    case DBFIELD_REAL:
        return PGQ_get_float(pgq, DbField_ptr<float>(f, record), row, col);
    case DBFIELD_DOUBLE:
        return PGQ_get_double(pgq, DbField_ptr<double>(f, record), row, col);
    case DBFIELD_TIMESTAMP:
        return PGQ_get_dateTime(pgq, DbField_ptr<struct timeval>(f, record), row, col);
    case DBFIELD_DATE:
        return PGQ_get_date(pgq, DbField_ptr<struct tm>(f, record), row, col);
    case DBFIELD_TEXT:
    case DBFIELD_ENUM: {
        const char *text = nullptr;
        int rc = PGQ_get_text(pgq, &text, row, col);
        if (rc < 0)
            return rc;
        char **slot = DbField_ptr<char *>(f, record);
        free(*slot);
        *slot = nullptr;
        if (rc == 1 && f->type == DBFIELD_TEXT)
            return 1;
        // An ENUM that is NULL reads as the empty text and counts as present.
        *slot = strdup(rc == 1 ? "" : text);
        if (!*slot) {
            ERRLOG_report_at(__FILE__, __LINE__, "strdup() failed.");
            return -1;
        }
        return 0;
    }
    case DBFIELD_BYTEA: {
        const char *bytes = nullptr;
        int n = 0;
        int rc = PGQ_get_bytea(pgq, &bytes, &n, row, col);
        if (rc < 0)
            return rc;
        void **slot = DbField_ptr<void *>(f, record);
        free(*slot);
        *slot = nullptr;
        if (rc == 1)
            return 1;
        *slot = copy_bytes(bytes, n);
        if (!*slot) {
            ERRLOG_report_at(__FILE__, __LINE__, "malloc() failed.");
            return -1;
        }
        int32_t count = n;
        memcpy((char *)record + f->aux, &count, sizeof count);
        return 0;
    }
    default:
        return 1;
    }
}

} // namespace

int PGQ_DbField_set(PGQ *pgq, void *record, uint64_t *null_mask, const DbField *fields, int row)
{
    for (const DbField *f = fields; f->name; f++) {
        int col = PGQ_fnumber(pgq, f->name);
        if (col < 0) {
            ERRLOG_report_at(__FILE__, __LINE__, "ERROR: cannot find column \"%s\"", f->name);
            return 1;
        }
        int rc = set_column(pgq, record, f, row, col);
        if (rc < 0) {
            ERRLOG_report_at(__FILE__, __LINE__, "ERROR: column \"%s\" cannot be read as %s.", f->name,
                             DbField_type_name(f->type));
            return 1;
        }
        uint64_t bit = (uint64_t)1 << f->null_bit;
        if (rc == 1)
            *null_mask |= bit;
        else
            *null_mask &= ~bit;
    }
    return 0;
}
