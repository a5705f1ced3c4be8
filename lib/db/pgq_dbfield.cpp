// Filling a described record from a binary PostgreSQL result row.
#include "db/dbfield.h"
#include "db/dbfield_type.h"
#include "db/pgq.h"
#include "runtime/errlog.h"

int PGQ_DbField_set(PGQ *pgq, void *record, uint64_t *null_mask, const DbField *fields, int row)
{
    // Walks the descriptors, not the result's columns, so extra columns and their order do not
    // matter.
    for (const DbField *f = fields; f->name; f++) {
        int col = PGQ_fnumber(pgq, f->name);
        if (col < 0) {
            ERRLOG_report_at(__FILE__, __LINE__, "ERROR: cannot find column \"%s\"", f->name);
            return -1;
        }
        const DBFIELD_TYPE_INFO *type = DbField_type_info(f->type);
        // A type without a PostgreSQL reader counts as NULL; its field is not written.
        int rc = type->pg_read ? type->pg_read(pgq, row, col, f, record) : 1;
        if (rc < 0) {
            ERRLOG_report_at(__FILE__, __LINE__, "ERROR: column \"%s\" cannot be read as %s.", f->name, type->name);
            return -1;
        }
        // Runs for non-NULL values too, so the mask follows this row and not an earlier one.
        DbField_set_null(f, null_mask, rc == 1);
    }
    return 0;
}
