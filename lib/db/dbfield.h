// Column descriptors: a record in memory described column by column, from
// which the statements on its table are built. What each column type means
// to SQLite, PostgreSQL and the traces is the table of dbfield_type.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/cb.h"

enum DBFIELD_TYPE {
    DBFIELD_KEY = 0,        // i64
    DBFIELD_BOOLEAN = 1,    // i32 0 or 1
    DBFIELD_INTEGER = 2,    // i32
    DBFIELD_UINT = 3,       // u32
    DBFIELD_BIGINT = 4,     // i64
    DBFIELD_REAL = 5,       // float
    DBFIELD_DOUBLE = 6,     // double
    DBFIELD_TEXT = 7,       // char*, heap, owned by the record
    DBFIELD_ENUM = 8,       // char*, owned by the record; never stored locally
    DBFIELD_BYTEA = 9,      // void*, heap, owned; i32 byte count at aux
    DBFIELD_TIMESTAMP = 10, // struct timeval
    DBFIELD_DATE = 11,      // struct tm
    DBFIELD_TIME = 12,      // i64 microseconds since midnight
};

struct DbField {
    const char *name; // null ends a table
    int type;
    int offset;   // of the value inside the record
    int null_bit; // bit of the record's null mask set when the column is NULL
    int aux;      // DBFIELD_BYTEA: offset of the i32 byte count
};

#define DBFIELD(rec, member, type, bit)                   \
    {                                                     \
#member, type, (int)offsetof(rec, member), bit, 0 \
    }
#define DBFIELD_END         \
    {                       \
        nullptr, 0, 0, 0, 0 \
    }

const DbField *DbField_find_by_bit(const DbField *fields, int n);
const DbField *DbField_find_key(const DbField *fields);
int DbField_append_column_names(const DbField *fields, CB *cb);
int DbField_append_column_defs(const DbField *fields, CB *cb);
void DbField_print_value(const DbField *field, FILE *stream, const void *record, const uint64_t *null_mask);
void DbField_print(const DbField *fields, FILE *stream, const void *record, const uint64_t *null_mask);

// Access to a column's value inside a record.
template <typename T> T *DbField_ptr(const DbField *field, void *record)
{
    return reinterpret_cast<T *>(static_cast<char *>(record) + field->offset);
}
template <typename T> const T *DbField_ptr(const DbField *field, const void *record)
{
    return reinterpret_cast<const T *>(static_cast<const char *>(record) + field->offset);
}
inline bool DbField_is_null(const DbField *field, uint64_t null_mask) { return (null_mask >> field->null_bit) & 1; }
inline void DbField_set_null(const DbField *field, uint64_t *null_mask, bool null)
{
    uint64_t bit = (uint64_t)1 << field->null_bit;
    *null_mask = null ? *null_mask | bit : *null_mask & ~bit;
}
