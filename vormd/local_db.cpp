/*
 * Passes the result of the reopen check through unchanged and raises the signal only when it is 1.
 */
#include "local_db.h"

#include "db/sql.h"
#include "runtime/eventsrv.h"
#include "vormd_main.h"

int LOCAL_DB_follow(ZV_SQL *sql)
{
    int rc = ZV_SQL_reopen_if_replaced(sql);
    if (rc == 1)
        EVENTSRV_vsignal(&thread_eventsrv, VSIG_LOCAL_DB_REOPENED);
    return rc;
}
