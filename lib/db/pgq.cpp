/*
 * Builds the parameter arrays that PQexecParams() wants, runs one statement and decodes its binary
 * result. The append functions encode a value and add it at the next slot of the parallel arrays
 * types, values and lengths, which grow together. PGQ_exec() sends those arrays and keeps the
 * PGresult, from which the getters read through checked_value(). Parameters survive a run, so
 * PGQ_reset() has to come before a new set is bound. Pointers handed out by the text, bytea and
 * raw getters lead into the held result and die at the next run, reset or destruction.
 */
#include "db/pgq.h"

#include <endian.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/errlog.h"
#include "runtime/julian.h"

// PQexecParams() reads one entry per parameter from this array. It is only lengthened, by
// PGQ_constructor() and grow_if_needed(), and each new entry is 1, so queries of one thread can
// share it whatever their sizes. A query has to run in a thread where the array covers its
// parameter count.
thread_local std::vector<int> PGQ_binary_formats;

namespace {

// Built-in type OIDs as PostgreSQL's catalog names them.
enum : Oid {
    BOOLOID = 16,
    BYTEAOID = 17,
    NAMEOID = 19,
    INT8OID = 20,
    INT2OID = 21,
    INT4OID = 23,
    TEXTOID = 25,
    FLOAT4OID = 700,
    FLOAT8OID = 701,
    BPCHAROID = 1042,
    VARCHAROID = 1043,
    DATEOID = 1082,
    TIMEOID = 1083,
    TIMESTAMPOID = 1114,
    TIMESTAMPTZOID = 1184,
};

// Types created in a database (enums among them) get OIDs from here on.
const Oid FIRST_NORMAL_OID = 16384;

// Seconds from 1970-01-01 to 2000-01-01, PostgreSQL's epoch.
const int64_t PG_EPOCH_UNIX = 946684800;
const int64_t USEC_PER_SEC = 1000000;

struct TypeName {
    Oid oid;
    const char *name;
};

// Used only for messages and PGQ_print_params(); a type absent here can still be bound or read.
const TypeName type_names[] = {
    {16, "BOOLOID"},
    {17, "BYTEAOID"},
    {18, "CHAROID"},
    {19, "NAMEOID"},
    {20, "INT8OID"},
    {21, "INT2OID"},
    {22, "INT2VECTOROID"},
    {23, "INT4OID"},
    {24, "REGPROCOID"},
    {25, "TEXTOID"},
    {26, "OIDOID"},
    {27, "TIDOID"},
    {28, "XIDOID"},
    {29, "CIDOID"},
    {30, "OIDVECTOROID"},
    {114, "JSONOID"},
    {142, "XMLOID"},
    {194, "PG_NODE_TREEOID"},
    {600, "POINTOID"},
    {601, "LSEGOID"},
    {602, "PATHOID"},
    {603, "BOXOID"},
    {604, "POLYGONOID"},
    {628, "LINEOID"},
    {650, "CIDROID"},
    {700, "FLOAT4OID"},
    {701, "FLOAT8OID"},
    {705, "UNKNOWNOID"},
    {718, "CIRCLEOID"},
    {774, "MACADDR8OID"},
    {790, "MONEYOID"},
    {829, "MACADDROID"},
    {869, "INETOID"},
    {1033, "ACLITEMOID"},
    {1042, "BPCHAROID"},
    {1043, "VARCHAROID"},
    {1082, "DATEOID"},
    {1083, "TIMEOID"},
    {1114, "TIMESTAMPOID"},
    {1184, "TIMESTAMPTZOID"},
    {1186, "INTERVALOID"},
    {1266, "TIMETZOID"},
    {1560, "BITOID"},
    {1562, "VARBITOID"},
    {1700, "NUMERICOID"},
    {1790, "REFCURSOROID"},
    {2202, "REGPROCEDUREOID"},
    {2203, "REGOPEROID"},
    {2204, "REGOPERATOROID"},
    {2205, "REGCLASSOID"},
    {2206, "REGTYPEOID"},
    {2249, "RECORDOID"},
    {2275, "CSTRINGOID"},
    {2276, "ANYOID"},
    {2277, "ANYARRAYOID"},
    {2278, "VOIDOID"},
    {2279, "TRIGGEROID"},
    {2950, "UUIDOID"},
    {3220, "PG_LSNOID"},
    {3614, "TSVECTOROID"},
    {3615, "TSQUERYOID"},
    {3802, "JSONBOID"},
    {4089, "REGNAMESPACEOID"},
    {4096, "REGROLEOID"},
    {5069, "XID8OID"},
};

// PostgreSQL's name for a built-in type OID ("INT4OID"), or "--unknown--".
const char *type_name(Oid oid)
{
    for (const TypeName &t : type_names) {
        if (t.oid == oid)
            return t.name;
    }
    return "--unknown--";
}

// Tells whether a value lies in data. Text has its own heap block and bytea belongs to the caller,
// so neither moves when data is replaced.
bool is_fixed_size(Oid type) { return type != TEXTOID && type != BYTEAOID; }

// Makes room for one more parameter: the capacity doubles when the next
// parameter would fill the last slot, so data (8 bytes per slot) never
// overflows. Fixed-size values are re-pointed into the new data.
int grow_if_needed(PGQ *pgq)
{
    // With 30 slots the first 29 parameters pass here; adding the 30th, at nparams 29, raises the
    // capacity to 60.
    if (pgq->nparams + 1 < pgq->capacity)
        return 0;
    int32_t cap = pgq->capacity * 2;
    // A fresh block rather than realloc(), because the old address is still needed below to work
    // out each value's offset.
    char *data = (char *)malloc((size_t)cap * 8);
    Oid *types = (Oid *)realloc(pgq->types, (size_t)cap * sizeof *types);
    // A successful realloc() has already released the old block, so each new pointer is stored at
    // once, even if another allocation fails. The capacity stays as it was in that case, and the
    // larger arrays do no harm.
    if (types)
        pgq->types = types;
    const char **values = (const char **)realloc(pgq->values, (size_t)cap * sizeof *values);
    if (values)
        pgq->values = values;
    int *lengths = (int *)realloc(pgq->lengths, (size_t)cap * sizeof *lengths);
    if (lengths)
        pgq->lengths = lengths;
    if (!data || !types || !values || !lengths) {
        free(data);
        ERRLOG_report_at(__FILE__, __LINE__, "cannot grow the query parameters past %d.", pgq->capacity);
        return pgq->nparams < pgq->capacity - 1 ? 0 : -1;
    }
    memcpy(data, pgq->data, (size_t)pgq->used);
    for (int i = 0; i < pgq->nparams; i++) {
        // Keeps the offset and changes the base: a value 12 bytes into the old data is 12 bytes
        // into the new one. NULL parameters have no pointer to move. This must happen before the
        // old data is freed.
        if (pgq->values[i] && is_fixed_size(pgq->types[i]))
            pgq->values[i] = data + (pgq->values[i] - pgq->data);
    }
    free(pgq->data);
    pgq->data = data;
    pgq->capacity = cap;
    // The format array has to keep up with the capacity, or PQexecParams() would read past its
    // end.
    if (PGQ_binary_formats.size() < (size_t)cap)
        PGQ_binary_formats.resize((size_t)cap, 1);
    return 0;
}

// Adds a value of at most 8 bytes that is already big-endian. Growing comes first, since it may
// replace data and all three arrays; slot pointers taken earlier would be stale.
int append_fixed(PGQ *pgq, Oid type, const void *be_bytes, int length, int is_null)
{
    if (grow_if_needed(pgq) != 0)
        return -1;
    int i = pgq->nparams++;
    pgq->types[i] = type;
    // A NULL takes a parameter slot but no bytes of data. Its type is still recorded, so the
    // server knows what kind of NULL it is.
    if (is_null) {
        pgq->values[i] = nullptr;
        pgq->lengths[i] = 0;
        return 0;
    }
    // Values are packed without padding: a bool followed by an int32 puts the int32 at offset 1.
    // They may therefore be misaligned and are accessed through memcpy(). As no value exceeds 8
    // bytes, used stays within 8 times nparams.
    char *slot = pgq->data + pgq->used;
    memcpy(slot, be_bytes, (size_t)length);
    pgq->used += length;
    pgq->values[i] = slot;
    pgq->lengths[i] = length;
    return 0;
}

int append_u32(PGQ *pgq, Oid type, uint32_t v, int is_null)
{
    uint32_t be = htobe32(v);
    return append_fixed(pgq, type, &be, 4, is_null);
}

int append_u64(PGQ *pgq, Oid type, uint64_t v, int is_null)
{
    uint64_t be = htobe64(v);
    return append_fixed(pgq, type, &be, 8, is_null);
}

// Copies before swapping because p may have any alignment, both in data and in a PGresult.
uint32_t read_u32(const char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return be32toh(v);
}

uint64_t read_u64(const char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return be64toh(v);
}

// For these types the binary form is simply the characters, so one getter can serve them all. Any
// type with an OID of 16384 or more is accepted, not only enums.
bool is_text_type(Oid type)
{
    // Enum labels travel as text; enums are types made in the database.
    return type == TEXTOID || type == VARCHAROID || type == BPCHAROID || type == NAMEOID || type >= FIRST_NORMAL_OID;
}

// The value at (row, column) when it is not NULL and its column has one of
// the expected types and the value the expected length (-1: any). Returns 0
// with *value set, 1 for NULL, -1 for a type or length that does not fit.
int checked_value(const PGQ *pgq, const char *getter, int row, int column, Oid t1, Oid t2, int length,
                  const char **value)
{
    // libpq also reports NULL for a row or column out of range, so the calls below only see an
    // existing value.
    if (PQgetisnull(pgq->result, row, column))
        return 1;
    Oid type = PQftype(pgq->result, column);
    int len = PQgetlength(pgq->result, row, column);
    // t2 is an optional second type, with 0 for none. Asking for TEXTOID widens the check to
    // everything is_text_type() accepts.
    bool type_ok = type == t1 || (t2 != 0 && type == t2) || (t1 == TEXTOID && is_text_type(type));
    // The format is checked as well as the length, because the text "1234" of an int4 column is
    // also 4 bytes long and would decode to a wrong number.
    if (!type_ok || (length >= 0 && len != length) || PQfformat(pgq->result, column) != 1) {
        ERRLOG_report_at(__FILE__, __LINE__, "%s(): column \"%s\" row %d holds %s of %d bytes, not %s%s.", getter,
                         PQfname(pgq->result, column), row, type_name(type), len, type_name(t1),
                         PQfformat(pgq->result, column) != 1 ? " in binary" : "");
        return -1;
    }
    *value = PQgetvalue(pgq->result, row, column);
    return 0;
}

} // namespace

// Returns null when given null or when an allocation fails; the object itself is the caller's
// memory and is not freed.
PGQ *PGQ_constructor(PGQ *pgq)
{
    if (!pgq)
        return nullptr;
    if (PGQ_binary_formats.size() < PGQ_INITIAL_CAPACITY)
        PGQ_binary_formats.resize(PGQ_INITIAL_CAPACITY, 1);
    // Zeroing first lets the destructor run after a partial failure, since the pointers not yet
    // allocated are null.
    memset(pgq, 0, sizeof *pgq);
    pgq->capacity = PGQ_INITIAL_CAPACITY;
    pgq->data = (char *)malloc((size_t)pgq->capacity * 8);
    pgq->types = (Oid *)malloc((size_t)pgq->capacity * sizeof *pgq->types);
    pgq->values = (const char **)malloc((size_t)pgq->capacity * sizeof *pgq->values);
    pgq->lengths = (int *)malloc((size_t)pgq->capacity * sizeof *pgq->lengths);
    if (!pgq->data || !pgq->types || !pgq->values || !pgq->lengths) {
        PGQ_destructor(pgq);
        return nullptr;
    }
    return pgq;
}

// Empties the object for the next query but keeps the arrays and their capacity. The callbacks and
// user are left alone.
void PGQ_reset(PGQ *pgq)
{
    for (int i = 0; i < pgq->nparams; i++) {
        // Only text parameters own heap memory; a NULL one holds a null pointer, which free()
        // accepts. The loop needs the old nparams, so the count is cleared after it.
        if (pgq->types[i] == TEXTOID)
            free((void *)pgq->values[i]);
    }
    pgq->nparams = 0;
    pgq->used = 0;
    PQclear(pgq->result);
    pgq->result = nullptr;
    free(pgq->text);
    pgq->text = nullptr;
}

PGQ *PGQ_destructor(PGQ *pgq)
{
    // PGQ_reset() walks values, which is null after a failed construction or an earlier
    // destruction. The pointers are nulled below so that a second call finds nothing to free. The
    // object must be constructed again before further use.
    if (pgq->values)
        PGQ_reset(pgq);
    free(pgq->data);
    free(pgq->types);
    free(pgq->values);
    free(pgq->lengths);
    pgq->data = nullptr;
    pgq->types = nullptr;
    pgq->values = nullptr;
    pgq->lengths = nullptr;
    return pgq;
}

int PGQ_append_bool(PGQ *pgq, int value, int is_null)
{
    // The binary form of a bool is one byte, 0 or 1, so any non-zero value is reduced to 1.
    char b = value ? 1 : 0;
    return append_fixed(pgq, BOOLOID, &b, 1, is_null);
}

// Stores the caller's pointer without copying, so bytes must stay valid and unchanged through
// every run that uses this parameter. Nothing is taken from data.
int PGQ_append_blob(PGQ *pgq, const void *bytes, int length, int is_null)
{
    if (grow_if_needed(pgq) != 0)
        return -1;
    int i = pgq->nparams++;
    pgq->types[i] = BYTEAOID;
    pgq->values[i] = is_null ? nullptr : (const char *)bytes;
    pgq->lengths[i] = is_null ? 0 : length;
    return 0;
}

int PGQ_append_int64(PGQ *pgq, int64_t value, int is_null)
{
    return append_u64(pgq, INT8OID, (uint64_t)value, is_null);
}

int PGQ_append_int32(PGQ *pgq, int32_t value, int is_null)
{
    return append_u32(pgq, INT4OID, (uint32_t)value, is_null);
}

// Bound as a signed int4 with the same bits: 4294967295 reaches the server as -1, and
// PGQ_get_uint32() turns it back.
int PGQ_append_uint32(PGQ *pgq, uint32_t value, int is_null) { return append_u32(pgq, INT4OID, value, is_null); }

// Copies before growing, so that a failure of either step leaves the parameter list unchanged.
// text is not read when is_null is set and may then be null.
int PGQ_append_text(PGQ *pgq, const char *text, int is_null)
{
    char *copy = nullptr;
    if (!is_null) {
        copy = strdup(text);
        if (!copy) {
            ERRLOG_report_at(__FILE__, __LINE__, "strdup() failed.");
            return -1;
        }
    }
    if (grow_if_needed(pgq) != 0) {
        free(copy);
        return -1;
    }
    int i = pgq->nparams++;
    pgq->types[i] = TEXTOID;
    pgq->values[i] = copy;
    // The length excludes the terminating zero; the server takes exactly this many bytes.
    pgq->lengths[i] = copy ? (int)strlen(copy) : 0;
    return 0;
}

int PGQ_append_float(PGQ *pgq, float value, int is_null)
{
    // Moves the IEEE 754 bits unchanged into an integer so that they can be byte-swapped; a cast
    // would convert the number instead.
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return append_u32(pgq, FLOAT4OID, bits, is_null);
}

int PGQ_append_double(PGQ *pgq, double value, int is_null)
{
    uint64_t bits;
    memcpy(&bits, &value, 8);
    return append_u64(pgq, FLOAT8OID, bits, is_null);
}

int PGQ_append_date(PGQ *pgq, const struct tm *date, int is_null)
{
    // PostgreSQL sends a date as days from 2000-01-01, so 2000-01-02 is 1 and 1999-12-31 is -1.
    // struct tm counts years from 1900 and months from 0, hence the + 1900 and + 1.
    int32_t days = 0;
    if (!is_null)
        days = (int32_t)((int64_t)JULIAN_from_date(date->tm_year + 1900, date->tm_mon + 1, date->tm_mday) -
                         (int64_t)JULIAN_DAY_2000);
    return append_u32(pgq, DATEOID, (uint32_t)days, is_null);
}

int PGQ_append_time(PGQ *pgq, int64_t usec_since_midnight, int is_null)
{
    return append_u64(pgq, TIMEOID, (uint64_t)usec_since_midnight, is_null);
}

int PGQ_append_dateTime(PGQ *pgq, const struct timeval *tv, int is_null)
{
    // Microseconds from 2000-01-01: tv_sec 946684801 with tv_usec 500000 gives 1500000. The type
    // is timestamp without time zone, so the column holds the UTC clock reading.
    int64_t usec = 0;
    if (!is_null)
        usec = ((int64_t)tv->tv_sec - PG_EPOCH_UNIX) * USEC_PER_SEC + (int64_t)tv->tv_usec;
    return append_u64(pgq, TIMESTAMPOID, (uint64_t)usec, is_null);
}

int PGQ_exec(PGQ *pgq, PGconn *conn, const char *fmt, ...)
{
    char text[PGQ_MAX_QUERY];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // vsnprintf() returns the length the whole text needs, so 4096 or more means it was cut. A cut
    // statement is refused before anything is sent, and the previous result is still held.
    if (n < 0 || n >= (int)sizeof text) {
        ERRLOG_report_at(__FILE__, __LINE__, "buffer overflow.");
        return -1;
    }
    // Frees the previous result, including any text or bytea a getter pointed into.
    PQclear(pgq->result);
    pgq->result =
        PQexecParams(conn, text, pgq->nparams, pgq->types, pgq->values, pgq->lengths, PGQ_binary_formats.data(), 1);
    if (!pgq->result) {
        ERRLOG_report_at(__FILE__, __LINE__, "PQexecParams() failed: %s", PQerrorMessage(conn));
        return -1;
    }
    ExecStatusType st = PQresultStatus(pgq->result);
    // A failed statement also yields a result, which is kept so that PGQ_errmsg() can report the
    // server's message. It is not logged here.
    return st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK ? 0 : -1;
}

int PGQ_ntuples(const PGQ *pgq) { return PQntuples(pgq->result); }

// Gives -1 for an unknown column. libpq folds a name without double quotes to lower case, as SQL
// does.
int PGQ_fnumber(const PGQ *pgq, const char *name) { return PQfnumber(pgq->result, name); }

int PGQ_getisnull(const PGQ *pgq, int row, int column) { return PQgetisnull(pgq->result, row, column); }

// Gives the raw bytes, big-endian for numbers. A NULL value yields an empty string, not a null
// pointer, so only PGQ_getisnull() tells the two apart.
char *PGQ_getvalue(const PGQ *pgq, int row, int column) { return PQgetvalue(pgq->result, row, column); }

int PGQ_get_raw(const PGQ *pgq, char **out, int row, int column)
{
    *out = PQgetvalue(pgq->result, row, column);
    // No type, length or NULL check is made, so 0 says nothing about the value.
    return 0;
}

int PGQ_getlength(const PGQ *pgq, int row, int column) { return PQgetlength(pgq->result, row, column); }

const char *PGQ_errmsg(const PGQ *pgq)
{
    // The text is empty when the held result is not an error.
    return pgq->result ? PQresultErrorMessage(pgq->result) : "No result on which to report";
}

// Like the other typed getters, hands on the code from checked_value() and writes out only when it
// is 0.
int PGQ_get_bool(const PGQ *pgq, int *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, BOOLOID, 0, 1, &v);
    if (rc == 0)
        *out = v[0] != 0;
    return rc;
}

int PGQ_get_int32(const PGQ *pgq, int32_t *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, INT4OID, 0, 4, &v);
    if (rc == 0)
        *out = (int32_t)read_u32(v);
    return rc;
}

int PGQ_get_uint32(const PGQ *pgq, uint32_t *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, INT4OID, 0, 4, &v);
    if (rc == 0)
        *out = read_u32(v);
    return rc;
}

int PGQ_get_int64(const PGQ *pgq, int64_t *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, INT8OID, 0, 8, &v);
    if (rc == 0)
        *out = (int64_t)read_u64(v);
    return rc;
}

int PGQ_get_float(const PGQ *pgq, float *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, FLOAT4OID, 0, 4, &v);
    if (rc == 0) {
        uint32_t bits = read_u32(v);
        memcpy(out, &bits, 4);
    }
    return rc;
}

int PGQ_get_double(const PGQ *pgq, double *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, FLOAT8OID, 0, 8, &v);
    if (rc == 0) {
        uint64_t bits = read_u64(v);
        memcpy(out, &bits, 8);
    }
    return rc;
}

// libpq puts a zero byte after every value, so *out can be used as a C string. It is not a copy
// and must not be freed.
int PGQ_get_text(const PGQ *pgq, const char **out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, TEXTOID, 0, -1, &v);
    if (rc == 0)
        *out = v;
    return rc;
}

// The bytes may contain zeros, so *length is the only way to know where they end.
int PGQ_get_bytea(const PGQ *pgq, const char **out, int *length, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, BYTEAOID, 0, -1, &v);
    if (rc == 0) {
        *out = v;
        *length = PQgetlength(pgq->result, row, column);
    }
    return rc;
}

int PGQ_get_time(const PGQ *pgq, int64_t *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, TIMEOID, 0, 8, &v);
    if (rc == 0)
        *out = (int64_t)read_u64(v);
    return rc;
}

int PGQ_get_date(const PGQ *pgq, struct tm *out, int row, int column)
{
    const char *v;
    int rc = checked_value(pgq, __func__, row, column, DATEOID, 0, 4, &v);
    if (rc != 0)
        return rc;
    // 'infinity' and '-infinity' are the extremes of int32 and name no day.
    int32_t days = (int32_t)read_u32(v);
    // Widened to 64 bits so that the sum cannot overflow. A negative day number is refused because
    // JULIAN_to_date() is given an unsigned one.
    int64_t jdn = (int64_t)days + (int64_t)JULIAN_DAY_2000;
    if (days == INT32_MIN || days == INT32_MAX || jdn < 0) {
        ERRLOG_report_at(__FILE__, __LINE__, "PGQ_get_date(): row %d holds no calendar date.", row);
        return -1;
    }
    int y, m, d;
    JULIAN_to_date(&y, &m, &d, (uint32_t)jdn);
    // Clears the time of day. The weekday and day of the year are not computed and stay 0.
    memset(out, 0, sizeof *out);
    out->tm_year = y - 1900;
    out->tm_mon = m - 1;
    out->tm_mday = d;
    // A negative value leaves it to mktime() to find out whether daylight saving time applies.
    out->tm_isdst = -1;
    return 0;
}

int PGQ_get_dateTime(const PGQ *pgq, struct timeval *out, int row, int column)
{
    const char *v;
    // Both timestamp types use the same 8-byte count of microseconds from 2000-01-01.
    int rc = checked_value(pgq, __func__, row, column, TIMESTAMPOID, TIMESTAMPTZOID, 8, &v);
    if (rc != 0)
        return rc;
    int64_t usec = (int64_t)read_u64(v);
    int64_t sec = usec / USEC_PER_SEC, frac = usec % USEC_PER_SEC;
    // C++ division rounds towards zero: -1 gives sec 0 and frac -1, corrected here to -1 and
    // 999999, so tv_sec becomes 946684799.
    if (frac < 0) { // keep the microseconds in 0..999999
        sec -= 1;
        frac += USEC_PER_SEC;
    }
    out->tv_sec = (time_t)(sec + PG_EPOCH_UNIX);
    out->tv_usec = (suseconds_t)frac;
    return 0;
}

// Decodes int4 and text only; other types show just their length. An int4 is printed as signed
// even if it was added by PGQ_append_uint32().
void PGQ_print_params(const PGQ *pgq)
{
    for (int i = 0; i < pgq->nparams; i++) {
        Oid t = pgq->types[i];
        const char *name = type_name(t);
        int arg = i + 1; // as referred to in the text: $1, $2, ...
        if (!pgq->values[i])
            printf("\targ%d type= %s, 'NULL'\n", arg, name);
        else if (t == INT4OID)
            printf("\targ%d type= %s, '%d'\n", arg, name, (int32_t)read_u32(pgq->values[i]));
        else if (t == TEXTOID)
            printf("\targ%d type= %s, length= %d, \"%s\"\n", arg, name, pgq->lengths[i], pgq->values[i]);
        else
            printf("\targ%d type= %s, length= %d\n", arg, name, pgq->lengths[i]);
    }
}
