// A record of the database tests with one column of every column type.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "db/dbfield.h"

// Gives the tests one record and a descriptor table that maps its fields to columns, with text, en
// and blob as heap memory the record owns.
struct AllKinds {
    int64_t id;
    int32_t flag;
    int32_t i;
    uint32_t u;
    int64_t big;
    float r;
    double d;
    char *text;
    char *en;
    void *blob;
    int32_t blob_len;
    struct timeval ts;
    struct tm day;
    int64_t t;
    uint64_t null_mask;
};

// Null bits run from 0 for id to 12 for t, so an entry's index is also its bit. The blob entry
// also needs the offset of its length.
inline const DbField all_kinds_fields[] = {
    DBFIELD(AllKinds, id, DBFIELD_KEY, 0),
    DBFIELD(AllKinds, flag, DBFIELD_BOOLEAN, 1),
    DBFIELD(AllKinds, i, DBFIELD_INTEGER, 2),
    DBFIELD(AllKinds, u, DBFIELD_UINT, 3),
    DBFIELD(AllKinds, big, DBFIELD_BIGINT, 4),
    DBFIELD(AllKinds, r, DBFIELD_REAL, 5),
    DBFIELD(AllKinds, d, DBFIELD_DOUBLE, 6),
    DBFIELD(AllKinds, text, DBFIELD_TEXT, 7),
    DBFIELD(AllKinds, en, DBFIELD_ENUM, 8),
    {"blob", DBFIELD_BYTEA, (int)offsetof(AllKinds, blob), 9, (int)offsetof(AllKinds, blob_len)},
    DBFIELD(AllKinds, ts, DBFIELD_TIMESTAMP, 10),
    DBFIELD(AllKinds, day, DBFIELD_DATE, 11),
    DBFIELD(AllKinds, t, DBFIELD_TIME, 12),
    DBFIELD_END,
};

// The pointers stay set, so call it once per filled record.
inline void free_all_kinds(AllKinds *a)
{
    free(a->text);
    free(a->en);
    free(a->blob);
}
