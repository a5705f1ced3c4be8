// PGQ: one PostgreSQL query with binary parameters and binary results.
//
// Parameters are added in the order they are referred to as $1, $2, ... and
// are held already encoded in PostgreSQL's binary wire format (big-endian).
// Fixed-size values live packed in one buffer, text is copied, bytea is
// passed by pointer (the caller keeps the bytes alive until the query ran).
// Results are requested in binary; every getter checks the column's type
// OID and the value's length before it decodes anything.
#pragma once

#include <libpq-fe.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <vector>

struct PGQ;
typedef void (*PGQ_callback)(void *user, void *conn, PGQ *pgq);

struct PGQ {
    int32_t nparams;     // parameters added so far
    int32_t used;        // bytes of data taken by fixed-size values
    int32_t capacity;    // parameter slots
    char *data;          // capacity x 8 bytes of fixed-size values
    Oid *types;          // type OID per slot
    const char **values; // into data, a heap copy (text), the caller's bytes (bytea), null for NULL
    int *lengths;        // byte length per slot, 0 for NULL
    PGresult *result;    // of the last query run with this object
    // Kept here for the connection that queues this query.
    PGQ_callback on_success;
    PGQ_callback on_failure;
    void *user;
    char *text; // heap copy of the queued query text
};

// Parameter-format array of this thread: one 1 (binary) per slot, at least
// as long as the capacity of every PGQ built in the thread.
extern thread_local std::vector<int> PGQ_binary_formats;

enum { PGQ_INITIAL_CAPACITY = 30, PGQ_MAX_QUERY = 4096 };

PGQ *PGQ_constructor(PGQ *pgq);
void PGQ_reset(PGQ *pgq);
PGQ *PGQ_destructor(PGQ *pgq);

// Binders: 0, or -1 when the parameter arrays cannot grow (nothing added).
// A non-zero is_null adds a NULL of the binder's type.
int PGQ_append_bool(PGQ *pgq, int value, int is_null);
int PGQ_append_blob(PGQ *pgq, const void *bytes, int length, int is_null);
int PGQ_append_int64(PGQ *pgq, int64_t value, int is_null);
int PGQ_append_int32(PGQ *pgq, int32_t value, int is_null);
int PGQ_append_uint32(PGQ *pgq, uint32_t value, int is_null);
int PGQ_append_text(PGQ *pgq, const char *text, int is_null);
int PGQ_append_float(PGQ *pgq, float value, int is_null);
int PGQ_append_double(PGQ *pgq, double value, int is_null);
int PGQ_append_date(PGQ *pgq, const struct tm *date, int is_null);
int PGQ_append_time(PGQ *pgq, int64_t usec_since_midnight, int is_null);
int PGQ_append_dateTime(PGQ *pgq, const struct timeval *tv, int is_null);

// Runs the query text formatted from fmt with the parameters, results in
// binary. 0 on PGRES_TUPLES_OK or PGRES_COMMAND_OK, else -1.
int PGQ_exec(PGQ *pgq, PGconn *conn, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Access to the held result; rows and columns count from 0.
int PGQ_ntuples(const PGQ *pgq);
int PGQ_fnumber(const PGQ *pgq, const char *name);
int PGQ_getisnull(const PGQ *pgq, int row, int column);
char *PGQ_getvalue(const PGQ *pgq, int row, int column);
int PGQ_get_raw(const PGQ *pgq, char **out, int row, int column);
int PGQ_getlength(const PGQ *pgq, int row, int column);
const char *PGQ_errmsg(const PGQ *pgq);

// Typed getters: 0 with out set; 1 when the value is NULL (or the row or
// column does not exist), out untouched; -1 when the column's type or the
// value's length is not the one the getter decodes (logged, out untouched).
int PGQ_get_bool(const PGQ *pgq, int *out, int row, int column);
int PGQ_get_int32(const PGQ *pgq, int32_t *out, int row, int column);
int PGQ_get_uint32(const PGQ *pgq, uint32_t *out, int row, int column);
int PGQ_get_int64(const PGQ *pgq, int64_t *out, int row, int column);
int PGQ_get_float(const PGQ *pgq, float *out, int row, int column);
int PGQ_get_double(const PGQ *pgq, double *out, int row, int column);
int PGQ_get_text(const PGQ *pgq, const char **out, int row, int column);
int PGQ_get_time(const PGQ *pgq, int64_t *out, int row, int column);
int PGQ_get_date(const PGQ *pgq, struct tm *out, int row, int column);
int PGQ_get_dateTime(const PGQ *pgq, struct timeval *out, int row, int column);
// bytea: *out points into the result, *length is its byte count.
int PGQ_get_bytea(const PGQ *pgq, const char **out, int *length, int row, int column);

struct DbField;
// Fills the record's columns from one result row, found by name. Returns 0,
// or -1 after logging when a column is missing or its type does not fit the
// descriptor (the columns before it stay set).
int PGQ_DbField_set(PGQ *pgq, void *record, uint64_t *null_mask, const DbField *fields, int row);

// Writes each parameter's type and value to standard output.
void PGQ_print_params(const PGQ *pgq);
