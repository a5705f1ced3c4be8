// The column type table.
#include "db/dbfield_type.h"

#include <sys/time.h>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/errlog.h"

namespace {

// ---- SQLite binders -----------------------------------------------------------

// A value of the record's type T, bound through a binder taking V.
template <typename T, typename V, int (*APPEND)(ZV_QUERY *, V, int)>
int bind_value(ZV_QUERY *query, const DbField *f, const void *record, int is_null)
{
    // The cast lets the record's type differ from the binder's. DBFIELD_UINT reads a uint32_t but
    // binds it as int64_t, so 4000000000 reaches the binder as itself and not as a negative 32-bit
    // number.
    return APPEND(query, (V)*DbField_ptr<T>(f, record), is_null);
}

// A value bound through a binder that takes a pointer to it.
template <typename T, int (*APPEND)(ZV_QUERY *, const T *, int)>
int bind_pointer(ZV_QUERY *query, const DbField *f, const void *record, int is_null)
{
    // Passes the address of the field inside the record, so a struct timeval or struct tm is
    // handed over without a copy being made here.
    return APPEND(query, DbField_ptr<T>(f, record), is_null);
}

int bind_bool(ZV_QUERY *query, const DbField *f, const void *record, int is_null)
{
    // The record may hold any nonzero value for true; binding 1 for all of them keeps stored flags
    // comparable with each other.
    return ZV_QUERY_append_int32(query, *DbField_ptr<int32_t>(f, record) ? 1 : 0, is_null);
}

// A byte-array column takes two places in the record: a pointer at the field's own position and an
// int32_t length at byte offset aux. Binding, reading and printing all find the length through
// here, and the readers cast the const away to write it.
const int32_t *bytea_count(const DbField *f, const void *record)
{
    return reinterpret_cast<const int32_t *>(static_cast<const char *>(record) + f->aux);
}

int bind_bytea(ZV_QUERY *query, const DbField *f, const void *record, int is_null)
{
    return ZV_QUERY_append_blob(query, *DbField_ptr<void *>(f, record), *bytea_count(f, record), is_null);
}

// ---- SQLite column readers ----------------------------------------------------

template <typename T, int (*GET)(ZV_QUERY *, int, T *)>
int read_value(ZV_QUERY *query, int col, const DbField *f, void *record)
{
    // The getter's result is returned unchanged, so a getter named in the table must itself keep
    // to 0 for a value and 1 for NULL.
    return GET(query, col, DbField_ptr<T>(f, record));
}

// Replaces the record's heap copy in *slot by a copy of n bytes of src
// (NUL-terminated), or by null when src is null: 0 copied, 1 null.
int replace_copy(void **slot, const void *src, size_t n, const char *column)
{
    // The old copy goes first whatever follows, so on entry the slot must hold null or a malloc()
    // pointer, and src must not point into the old copy. A record therefore has to be initialised
    // before its first read.
    free(*slot);
    *slot = nullptr;
    if (!src)
        return 1;
    // The extra byte holds the terminator. It also gives an empty value (n = 0) a one-byte
    // allocation, so its pointer is non-null and stays distinct from NULL.
    char *copy = static_cast<char *>(malloc(n + 1));
    if (!copy) {
        ERRLOG_REPORT("malloc() failed for column \"%s\".", column);
        // Running out of memory gives the same 1 as a null source. pg_text and pg_bytea tell the
        // two apart by checking whether they had passed a source.
        return 1;
    }
    memcpy(copy, src, n);
    copy[n] = '\0';
    *slot = copy;
    return 0;
}

int read_text(ZV_QUERY *query, int col, const DbField *f, void *record)
{
    const char *text = nullptr;
    // The result is not checked here: text starts as null, and if it is still null afterwards the
    // column counts as NULL.
    ZV_QUERY_get_text(query, col, &text);
    return replace_copy(DbField_ptr<void *>(f, record), text, text ? strlen(text) : 0, f->name);
}

int read_bytea(ZV_QUERY *query, int col, const DbField *f, void *record)
{
    const void *bytes = nullptr;
    int len = 0;
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so the return code
    // has to separate the two.
    if (ZV_QUERY_get_blob(query, col, &len, &bytes) == 0 && !bytes)
        bytes = ""; // an empty blob is a value, not NULL
    // A negative length is taken as 0, since converting -1 to size_t would ask for a huge copy.
    // The record's length is written only after the copy has succeeded.
    if (replace_copy(DbField_ptr<void *>(f, record), bytes, len > 0 ? (size_t)len : 0, f->name) != 0)
        return 1;
    *const_cast<int32_t *>(bytea_count(f, record)) = len;
    return 0;
}

// ---- PostgreSQL binary readers --------------------------------------------------

template <typename T, int (*GET)(const PGQ *, T *, int, int)>
int pg_value(const PGQ *pgq, int row, int col, const DbField *f, void *record)
{
    // The PostgreSQL getters take the destination before row and col, unlike the ZV_QUERY getters
    // wrapped by read_value.
    return GET(pgq, DbField_ptr<T>(f, record), row, col);
}

int pg_text(const PGQ *pgq, int row, int col, const DbField *f, void *record)
{
    const char *text = nullptr;
    int rc = PGQ_get_text(pgq, &text, row, col);
    // An error returns before replace_copy(), so the record's earlier text survives; a NULL, by
    // contrast, frees it.
    if (rc < 0)
        return rc;
    // An ENUM that is NULL reads as the empty text and counts as present.
    if (rc == 1 && f->type == DBFIELD_ENUM)
        text = "";
    // With text set, a nonzero result means the allocation failed, which is an error (-1); with
    // text null it is an ordinary NULL (1).
    if (replace_copy(DbField_ptr<void *>(f, record), text, text ? strlen(text) : 0, f->name) != 0)
        return text ? -1 : 1;
    return 0;
}

int pg_bytea(const PGQ *pgq, int row, int col, const DbField *f, void *record)
{
    const char *bytes = nullptr;
    int len = 0;
    int rc = PGQ_get_bytea(pgq, &bytes, &len, row, col);
    if (rc < 0)
        return rc;
    // A positive rc is passed on as a null source, so the old bytes are freed and 1 is returned.
    // With rc 0, a copy that could not be made is -1.
    if (replace_copy(DbField_ptr<void *>(f, record), rc == 0 ? bytes : nullptr, len > 0 ? (size_t)len : 0, f->name) !=
        0)
        return rc == 0 ? -1 : 1;
    *const_cast<int32_t *>(bytea_count(f, record)) = len;
    return 0;
}

// ---- Trace printers ---------------------------------------------------------------

void print_int64(FILE *s, const DbField *f, const void *r)
{
    // The cast makes the argument match %lld on platforms where int64_t is long.
    fprintf(s, "%lld", (long long)*DbField_ptr<int64_t>(f, r));
}

void print_bool(FILE *s, const DbField *f, const void *r)
{
    fprintf(s, "'%c'", *DbField_ptr<int32_t>(f, r) ? 't' : 'f');
}

void print_int32(FILE *s, const DbField *f, const void *r) { fprintf(s, "%d", *DbField_ptr<int32_t>(f, r)); }

void print_uint32(FILE *s, const DbField *f, const void *r) { fprintf(s, "%u", *DbField_ptr<uint32_t>(f, r)); }

void print_float(FILE *s, const DbField *f, const void *r) { fprintf(s, "%f", (double)*DbField_ptr<float>(f, r)); }

void print_double(FILE *s, const DbField *f, const void *r) { fprintf(s, "%f", *DbField_ptr<double>(f, r)); }

void print_text(FILE *s, const DbField *f, const void *r)
{
    const char *text = *DbField_ptr<char *>(f, r);
    fprintf(s, "'%s'", text ? text : "");
}

void print_bytea(FILE *s, const DbField *f, const void *r) { fprintf(s, "(%u bytes)", (unsigned)*bytea_count(f, r)); }

void print_timestamp(FILE *s, const DbField *f, const void *r)
{
    char text[64];
    time_t sec = DbField_ptr<struct timeval>(f, r)->tv_sec;
    struct tm tm;
    // The time is printed in UTC without its microseconds. When strftime() returns 0 the buffer's
    // contents are undefined, so it is emptied before printing.
    if (!gmtime_r(&sec, &tm) || strftime(text, sizeof text, "%F %T", &tm) == 0)
        text[0] = '\0';
    fprintf(s, "'%s'", text);
}

void print_date(FILE *s, const DbField *f, const void *r)
{
    char text[64];
    // The record already holds broken-down date fields, so no conversion from seconds is needed as
    // in print_timestamp.
    if (strftime(text, sizeof text, "%F", DbField_ptr<struct tm>(f, r)) == 0)
        text[0] = '\0';
    fprintf(s, "'%s'", text);
}

// Hours, minutes and seconds; the seconds rounded up from five tenths.
void print_time(FILE *s, const DbField *f, const void *r)
{
    long long usec = *DbField_ptr<int64_t>(f, r);
    long long sec = usec / 1000000;
    // The first decimal of the second decides. For 3675500000 microseconds, sec is 3675 and the
    // digit is 5, so sec becomes 3676 and prints as 01:01:16. Rounding before the split lets 59.5
    // seconds carry into the minutes.
    if ((usec % 1000000) / 100000 >= 5)
        sec++;
    fprintf(s, "%02lld:%02lld:%2lld", sec / 3600, (sec / 60) % 60, sec % 60);
}

// ---- The table ------------------------------------------------------------------

const DBFIELD_TYPE_INFO TYPES[] = {
    // DBFIELD_KEY
    {"BIGINT", "INTEGER", "ZV_QUERY_append_int64", false, bind_value<int64_t, int64_t, ZV_QUERY_append_int64>,
     read_value<int64_t, ZV_QUERY_get_int64>, pg_value<int64_t, PGQ_get_int64>, print_int64},
    // DBFIELD_BOOLEAN
    {"BOOLEAN", "INTEGER", "ZV_QUERY_append_bool", false, bind_bool, read_value<int32_t, ZV_QUERY_get_int32>,
     pg_value<int, PGQ_get_bool>, print_bool},
    // DBFIELD_INTEGER
    {"INTEGER", "INTEGER", "ZV_QUERY_append_int32", false, bind_value<int32_t, int32_t, ZV_QUERY_append_int32>,
     read_value<uint32_t, ZV_QUERY_get_uint32>, pg_value<int32_t, PGQ_get_int32>, print_int32},
    // DBFIELD_UINT
    {"INTEGER", "INTEGER", "ZV_QUERY_append_uint32", false, bind_value<uint32_t, int64_t, ZV_QUERY_append_int64>,
     read_value<uint32_t, ZV_QUERY_get_uint32>, pg_value<uint32_t, PGQ_get_uint32>, print_uint32},
    // DBFIELD_BIGINT
    {"BIGINT", "INTEGER", "ZV_QUERY_append_int64", false, bind_value<int64_t, int64_t, ZV_QUERY_append_int64>,
     read_value<int64_t, ZV_QUERY_get_int64>, pg_value<int64_t, PGQ_get_int64>, print_int64},
    // DBFIELD_REAL
    {"REAL", "REAL", "ZV_QUERY_append_float", false, bind_value<float, double, ZV_QUERY_append_double>,
     read_value<float, ZV_QUERY_get_float>, pg_value<float, PGQ_get_float>, print_float},
    // DBFIELD_DOUBLE
    {"DOUBLE", "REAL", "ZV_QUERY_append_double", false, bind_value<double, double, ZV_QUERY_append_double>,
     read_value<double, ZV_QUERY_get_double>, pg_value<double, PGQ_get_double>, print_double},
    // DBFIELD_TEXT
    {"TEXT", "TEXT", "ZV_QUERY_append_text", false, bind_value<char *, const char *, ZV_QUERY_append_text>, read_text,
     pg_text, print_text},
    // DBFIELD_ENUM: read only from PostgreSQL, never stored locally
    {"ENUM", "", nullptr, false, nullptr, nullptr, pg_text, print_text},
    // DBFIELD_BYTEA
    {"BYTEA", "BLOB", "ZV_QUERY_append_blob", false, bind_bytea, read_bytea, pg_bytea, print_bytea},
    // DBFIELD_TIMESTAMP
    {"TIMESTAMP", "TEXT", "ZV_QUERY_append_dateTime", true, bind_pointer<struct timeval, ZV_QUERY_append_dateTime>,
     read_value<struct timeval, ZV_QUERY_get_dateTime>, pg_value<struct timeval, PGQ_get_dateTime>, print_timestamp},
    // DBFIELD_DATE
    {"DATE", "INTEGER", "ZV_QUERY_append_date", false, bind_pointer<struct tm, ZV_QUERY_append_date>,
     read_value<struct tm, ZV_QUERY_get_date>, pg_value<struct tm, PGQ_get_date>, print_date},
    // DBFIELD_TIME
    {"TIME WITHOUT TIME ZONE", "INTEGER", "ZV_QUERY_append_int64", false,
     bind_value<int64_t, int64_t, ZV_QUERY_append_int64>, read_value<int64_t, ZV_QUERY_get_int64>,
     pg_value<int64_t, PGQ_get_time>, print_time},
};
// This catches a missing or extra row, but not two rows in the wrong order; a new code needs its
// row at the matching position.
static_assert(sizeof TYPES / sizeof TYPES[0] == DBFIELD_TIME + 1, "one row per DBFIELD_TYPE code, in code order");

// Its null bind makes DbField_is_local() false, so a field with an unknown code is treated as not
// stored locally.
const DBFIELD_TYPE_INFO UNKNOWN = {"--unknown--", "", nullptr, false, nullptr, nullptr, nullptr, nullptr};

} // namespace

const DBFIELD_TYPE_INFO *DbField_type_info(int type)
{
    // The code is used directly as the index, so both ends are checked first. The result is never
    // null and points to static data, but its function pointers can be null, as bind and read are
    // for ENUM.
    return type >= DBFIELD_KEY && type <= DBFIELD_TIME ? &TYPES[type] : &UNKNOWN;
}
