// Column descriptor operations: lookups, column lists and trace printing.
#include "db/dbfield.h"

#include "db/dbfield_type.h"

// Walks column tables that end at an entry with a null name, so callers must pass the table's
// first entry. Lookups return a pointer into that table, or null when nothing matches.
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

int DbField_append_column_names(const DbField *fields, CB *cb)
{
    // Comparing with the table's start keeps the separator off the first column: a and b give "a,
    // b".
    for (const DbField *f = fields; f->name; f++)
        if (CB_sprintf(cb, "%s%s", f == fields ? "" : ", ", f->name) < 0)
            return -1;
    return 0;
}

int DbField_append_column_defs(const DbField *fields, CB *cb)
{
    // A failed append returns at once, without taking back the columns already added.
    for (const DbField *f = fields; f->name; f++)
        if (CB_sprintf(cb, "%s%s %s", f == fields ? "" : ", ", f->name, DbField_type_info(f->type)->name) < 0)
            return -1;
    return 0;
}

void DbField_print_value(const DbField *f, FILE *stream, const void *record, const uint64_t *null_mask)
{
    fprintf(stream, "%s= ", f->name);
    // The mask is checked before the record is read: with null_bit 3, a mask of 8 prints NULL.
    if (DbField_is_null(f, *null_mask)) {
        fputs("NULL", stream);
        return;
    }
    const DBFIELD_TYPE_INFO *type = DbField_type_info(f->type);
    // A type without a print function leaves only the name and "= ".
    if (type->print)
        type->print(stream, f, record);
}

void DbField_print(const DbField *fields, FILE *stream, const void *record, const uint64_t *null_mask)
{
    for (const DbField *f = fields; f->name; f++) {
        if (f != fields)
            fputs(", ", stream);
        DbField_print_value(f, stream, record, null_mask);
    }
}
