// Store-data service: head office (or any peer that proves it speaks the
// protocol) asks over TCP 10161 for this PC's clock, or for the visits
// (with their events and the event types) or the orders of a time range,
// read from the local database.
//
// Every message is an OOMSG with the MSGR trailer; its first field is the
// service number (uint2):
//   CONNECT       0  uint4 STORE_HANDSHAKE, uint4 the peer's guid
//   CONNECT reply 1  uint4 this PC's guid
//   return code   2  int2 code; when not 0, cstr text
//   clock         3
//   clock reply   4  int8 milliseconds since 1970-01-01 00:00 UTC
//   table fetch   6  cstr table, int8 from, int8 to (UTC seconds, [from, to))
//   table reply   7  uint2 blocks, then the blocks
// A block: cstr table; when it has rows, uint2 columns, cstr per column
// name, uint4 rows, then each row as one cstr per column (SQLite's text
// form; NULL as ""). visit_tbl gives three blocks (visit_tbl, eventType_tbl,
// event_tbl) or none; order_tbl one or none.
//
// A connection's first message must be a CONNECT with the handshake
// constant; anything else closes it without a reply. After it, a request the
// service cannot serve (an unknown service, a second CONNECT, a fetch with a
// field missing, a table not served) gets a return code of -1 with a text.
// Only the peers allowed connect at all; a client that leaves its replies
// unread past a cap, or sends no whole request for a while, is closed.
#pragma once

#include <stdint.h>

#include "runtime/netallow.h"

struct ZV_SQL;

constexpr int STORE_PORT = 10161;
constexpr uint32_t STORE_HANDSHAKE = 0x5A561016;

enum {
    STORE_SVC_CONNECT = 0,
    STORE_SVC_CONNECT_REPLY = 1,
    STORE_SVC_RTN_CODE = 2,
    STORE_SVC_CLOCK = 3,
    STORE_SVC_CLOCK_REPLY = 4,
    STORE_SVC_TABLE_FETCH = 6,
    STORE_SVC_TABLE_REPLY = 7,
};

// Return codes of a refused request.
enum {
    STORE_RTN_ERROR = -1,     // "Unimplemented table fetch", "Cannot read service number."
    STORE_RTN_TOO_LARGE = -2, // the reply would pass the receiver's OOMSG_MAX_SIZE: ask for a shorter range
};

struct STORE_LIMITS {
    int max_connections;   // connections open at once, handshakes included
    double handshake_secs; // time a new connection has for its CONNECT
    uint32_t max_request;  // largest request body accepted
    double idle_secs;      // time a client has for each whole request (while it
                           // takes no reply bytes)
    uint64_t max_queued;   // reply bytes a client may leave unread
};
// 256, 10 s, 4096 bytes, 120 s, 16 MB
extern const STORE_LIMITS STORE_LIMITS_DEFAULT;

// Who may connect, and where the service listens.
struct STORE_ACCESS {
    uint32_t bind_addr = 0; // host order; 0 (INADDR_ANY): every local address
    NETALLOW allow;         // no networks: every peer
    uint32_t head_office = 0; // host order; 0: none. Connects also to a full table
};

// vormd's start: the listener on STORE_PORT, tried at once and then every
// 3 s until it opens, with the default limits. 0, or -1 (logged).
int start_listen_mgr(ZV_SQL *sql, uint32_t guid, const STORE_ACCESS *access);
// The same on any port (0: a free one) and limits; access null: every peer
// on every address.
int STORE_SERVICE_start(ZV_SQL *sql, uint32_t guid, int port, const STORE_LIMITS *limits,
                        const STORE_ACCESS *access);
// The port listened on, -1 while the listener is not open.
int STORE_SERVICE_port(void);
// Connections open now, handshakes included.
int STORE_SERVICE_connections(void);
// Closes the listener and every connection (vormd's exit).
void stop_listen_mgr(void);
// Serves a connected socket as if it had just been accepted.
void STORE_SERVICE_accept(int fd);
