// Column descriptor operations: lookups, column lists and trace printing.
#include "db/dbfield.h"

#include <sys/time.h>
#include <ctime>

const DbField *DbField_find_by_bit(const DbField *fields, int n)
{
    for (const DbField *f = fields; f->name; f++)
        if (f->null_bit == n)
            return f;
    return nullptr;
}

const DbField *DbField_find_key(const DbField *fields)
{
    for (const DbField *f = fields; f->name; f++)
        if (f->type == DBFIELD_KEY)
            return f;
    return nullptr;
}

const char *DbField_type_name(int type)
{
    switch (type) {
    case DBFIELD_KEY:
    case DBFIELD_BIGINT:
        return "BIGINT";
    case DBFIELD_BOOLEAN:
        return "BOOLEAN";
    case DBFIELD_INTEGER:
    case DBFIELD_UINT:
        return "INTEGER";
    case DBFIELD_REAL:
        return "REAL";
    case DBFIELD_DOUBLE:
        return "DOUBLE";
    case DBFIELD_TEXT:
        return "TEXT";
    case DBFIELD_ENUM:
        return "ENUM";
    case DBFIELD_BYTEA:
        return "BYTEA";
    case DBFIELD_TIMESTAMP:
        return "TIMESTAMP";
    case DBFIELD_DATE:
        return "DATE";
    case DBFIELD_TIME:
        return "TIME WITHOUT TIME ZONE";
    default:
        return "--unknown--";
    }
}

int DbField_append_column_names(const DbField *fields, CB *cb)
{
    for (const DbField *f = fields; f->name; f++)
        if (CB_sprintf(cb, "%s%s", f == fields ? "" : ", ", f->name) < 0)
            return 1;
    return 0;
}

int DbField_append_column_defs(const DbField *fields, CB *cb)
{
    for (const DbField *f = fields; f->name; f++)
        if (CB_sprintf(cb, "%s%s %s", f == fields ? "" : ", ", f->name, DbField_type_name(f->type)) < 0)
            return 1;
    return 0;
}

void DbField_print_value(const DbField *f, FILE *stream, const void *record, const uint64_t *null_mask)
{
    fprintf(stream, "%s= ", f->name);
    if (DbField_is_null(f, *null_mask)) {
        fputs("NULL", stream);
        return;
    }
    char text[64];
    switch (f->type) {
    case DBFIELD_KEY:
    case DBFIELD_BIGINT:
        fprintf(stream, "%lld", (long long)*DbField_ptr<int64_t>(f, record));
        break;
    case DBFIELD_BOOLEAN:
        fprintf(stream, "'%c'", *DbField_ptr<int32_t>(f, record) ? 't' : 'f');
        break;
    case DBFIELD_INTEGER:
        fprintf(stream, "%d", *DbField_ptr<int32_t>(f, record));
        break;
    case DBFIELD_UINT:
        fprintf(stream, "%u", *DbField_ptr<uint32_t>(f, record));
        break;
    case DBFIELD_REAL:
        fprintf(stream, "%f", (double)*DbField_ptr<float>(f, record));
        break;
    case DBFIELD_DOUBLE:
        fprintf(stream, "%f", *DbField_ptr<double>(f, record));
        break;
    case DBFIELD_TEXT:
    case DBFIELD_ENUM: {
        const char *s = *DbField_ptr<char *>(f, record);
        fprintf(stream, "'%s'", s ? s : "");
        break;
    }
    case DBFIELD_BYTEA:
        fprintf(stream, "(%u bytes)",
                (unsigned)*reinterpret_cast<const int32_t *>(static_cast<const char *>(record) + f->aux));
        break;
    case DBFIELD_TIMESTAMP: {
        time_t sec = DbField_ptr<struct timeval>(f, record)->tv_sec;
        struct tm tm;
        if (!gmtime_r(&sec, &tm) || strftime(text, sizeof text, "%F %T", &tm) == 0)
            text[0] = '\0';
        fprintf(stream, "'%s'", text);
        break;
    }
    case DBFIELD_DATE:
        if (strftime(text, sizeof text, "%F", DbField_ptr<struct tm>(f, record)) == 0)
            text[0] = '\0';
        fprintf(stream, "'%s'", text);
        break;
    case DBFIELD_TIME: {
        long long usec = *DbField_ptr<int64_t>(f, record);
        long long sec = usec / 1000000;
        if ((usec % 1000000) / 100000 >= 5)
            sec++;
        fprintf(stream, "%02lld:%02lld:%2lld", sec / 3600, (sec / 60) % 60, sec % 60);
        break;
    }
    default:
        break;
    }
}

void DbField_print(const DbField *fields, FILE *stream, const void *record, const uint64_t *null_mask)
{
    for (const DbField *f = fields; f->name; f++) {
        if (f != fields)
            fputs(", ", stream);
        DbField_print_value(f, stream, record, null_mask);
    }
}
