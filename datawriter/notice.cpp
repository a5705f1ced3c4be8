// The database change notice: every row the data writer changes is
// announced on the hub once it is committed, so the head-office forwarder
// wakes at once instead of polling.
#include <sqlite3.h>

#include "runtime/errlog.h"
#include "zvdata.h"

void ZVDATA_db_update_hook(void *user, int op, const char *db, const char *table, int64_t rowid)
{
    auto *zd = static_cast<ZVDATA *>(user);
    if (!zd->connected)
        return; // changes made while the hub is away are never announced
    int32_t change;
    switch (op) {
    case SQLITE_INSERT:
        change = ZV_DB_INSERT;
        break;
    case SQLITE_DELETE:
        change = ZV_DB_DELETE;
        break;
    case SQLITE_UPDATE:
        change = ZV_DB_UPDATE;
        break;
    default:
        return;
    }
    ZV_DB_CHANGE notice;
    zvwire_db_change_set(&notice, change, db, table, rowid);
    uint8_t data[ZV_DB_CHANGE_SIZE];
    zvwire_db_change_encode(&notice, data);
    if (ZVCLIENT_send(&zd->client, ZV_MSG_DB_CHANGE, ZV_ID_DATABASE, 0, "zvdata:443", data, (int32_t)sizeof data) != 0)
        ERRLOG_REPORT("send_zvmsgx() failed.");
}
