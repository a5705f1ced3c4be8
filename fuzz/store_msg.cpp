// Fuzzes the store-data service's receive path: the bytes a peer sends on a
// connection (length words, bodies, trailers, the handshake and the
// requests), fed over a socket in chunks whose size the first input byte
// sets, against a small local database. Every connection must end, with
// everything it held released, once the peer closes its side.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "db/schema.h"
#include "db/sql.h"
#include "runtime/itc.h"
#include "store_service.h"

namespace {

const char *const ROWS = "INSERT INTO visit_tbl (id, begin_time, is_driveoff, duration_dsec) VALUES"
                         " (1, '2026-01-01 00:00:00', 0, 100), (2, '2026-01-01 00:10:00', 1, NULL);"
                         "INSERT INTO event_tbl (visit_id, eventType_id, begin_dsec, duration_dsec) VALUES"
                         " (1, 2, 0, 10), (2, 5, 5, 20);"
                         "INSERT INTO order_tbl (id, begin_time, is_void, duration_dsec, order_no, order_total,"
                         " amt_tendered) VALUES (1, '2026-01-01 00:05:00', 0, 30, 4, 500, 1000);";

void setup()
{
    static bool ready = false;
    if (ready)
        return;
    static ZV_SQL sql;
    if (!ITC_initialize() || !ZV_SQL_constructor(&sql, ":memory:") ||
        ZV_SQL_query(&sql, nullptr, nullptr, "%s", ZVDB_SCHEMA_SQL) != 0 ||
        ZV_SQL_query(&sql, nullptr, nullptr, "%s", ROWS) != 0)
        abort();
    const STORE_LIMITS limits = {8, 60.0, 4096, 60.0, 16u << 20};
    if (STORE_SERVICE_start(&sql, 7, 0, &limits, nullptr) != 0)
        abort();
    ready = true;
}

void serve(int peer)
{
    struct timeval zero = {0, 0};
    char sink[65536];
    for (int i = 0; i < 4; i++) {
        EVENTSRV_run_once(&thread_eventsrv, &zero);
        while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    setup();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        abort();
    STORE_SERVICE_accept(sv[0]);
    size_t chunk = data[0] % 32 + 1;
    for (size_t off = 1; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        if (send(sv[1], data + off, n, MSG_NOSIGNAL) < 0)
            break; // the service closed the connection
        serve(sv[1]);
    }
    shutdown(sv[1], SHUT_WR);
    for (int i = 0; i < 100 && STORE_SERVICE_connections() > 0; i++)
        serve(sv[1]);
    if (STORE_SERVICE_connections() != 0)
        abort();
    close(sv[1]);
    return 0;
}
