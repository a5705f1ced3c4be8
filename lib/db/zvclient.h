// ZVCLIENT: event-driven hub client of the long-running database programs.
//
// Connects to the hub over TCP without blocking, retries every 3 s while the
// hub is away, registers with the OR of its subscriptions' class ids, and
// hands every hub message to each subscription whose class id and type match
// (-1 matches any). Runs on the calling thread's event server.
//
// Incoming frames are checked before anything is dispatched: a frame must
// start with "{", its len must fit the hub's largest frame and "}~" must sit
// right after the data; anything else is garbage and ends the connection (a
// new one follows 3 s later). A frame of a record type whose len is not the
// record's size is logged and skipped.
//
// Outgoing frames go out whole: ZVCLIENT_send queues what a non-blocking
// socket does not take at once and writes it when the socket is writable, so
// a frame is never left half-written. Programs send through ZVCLIENT_send;
// writing client->fd directly is safe only while nothing is queued.
#pragma once

#include <stdint.h>

#include "runtime/eventsrv.h"
#include "runtime/ptrvec.h"

// msg addresses the 36-byte header (decode it with zvwire_hdr_decode) with
// the len data bytes right after it; valid only during the call.
typedef void (*ZVCLIENT_MSG_CB)(const unsigned char *msg, void *user);
typedef void (*ZVCLIENT_CONN_CB)(void *user);

struct ZVCLIENT_SUB {
    int32_t id;   // class id to match, OR-ed into the registration; -1 any
    int32_t type; // message type to match; -1 any
    ZVCLIENT_MSG_CB callback;
    void *user;
    int removed; // unsubscribed while messages were being dispatched
};

enum {
    ZVCLIENT_REG_PENDING_FLG = 0x1, // a registration must be sent once connected
    ZVCLIENT_PRUNE_FLG = 0x2,       // subscriptions were removed during a dispatch
};

constexpr int ZVCLIENT_RX_SIZE = 4096;
constexpr int ZVCLIENT_TX_MAX = 64 * 1024; // queued output beyond this is refused
constexpr int ZVCLIENT_RETRY_SEC = 3;

struct ZVCLIENT {
    uint32_t flags;
    EVENTSRV_HANDLER *connect_h; // reconnect timer, then the connect watch; null when connected
    EVENTSRV_HANDLER *read_h;
    EVENTSRV_HANDLER *reg_h;   // write watch that sends the registration
    EVENTSRV_HANDLER *write_h; // write watch that drains the output queue
    int fd;                    // -1 when closed
    char *host;                // dotted IPv4 address
    char *name;                // registration name, may be null
    uint16_t port;
    PTRVEC subs; // ZVCLIENT_SUB pointers in subscription order
    ZVCLIENT_CONN_CB on_connect;
    ZVCLIENT_CONN_CB on_disconnect;
    void *user;
    int dispatching;
    int rx_len;
    unsigned char rx_buf[ZVCLIENT_RX_SIZE]; // starts at a frame boundary
    unsigned char *tx_buf;                  // bytes of whole frames not yet written
    int tx_len;
    int tx_cap;
};

ZVCLIENT *ZVCLIENT_constructor(ZVCLIENT *client, const char *name, const char *host, uint16_t port,
                               ZVCLIENT_CONN_CB on_connect, ZVCLIENT_CONN_CB on_disconnect, void *user);
ZVCLIENT *ZVCLIENT_destructor(ZVCLIENT *client);
ZVCLIENT_SUB *ZVCLIENT_subscribe(ZVCLIENT *client, int32_t id, int32_t type, ZVCLIENT_MSG_CB callback, void *user);
void ZVCLIENT_unsubscribe(ZVCLIENT *client, ZVCLIENT_SUB *sub);

// Sends one hub message (tag cut to 20 characters, null = zero bytes): 0 when
// it was written or queued whole, -1 when not connected, the queue is full,
// the frame is malformed or the socket failed (the connection then ends).
int ZVCLIENT_send(ZVCLIENT *client, int32_t type, int32_t id, int32_t flags, const char *tag, const void *data,
                  int32_t len);

// Internal steps, exposed for the event server and the frame fuzzer.
void ZVCLIENT_connect(ZVCLIENT *client);
void ZVCLIENT_disconnect(ZVCLIENT *client);
// Dispatches the whole frames at the start of rx_buf and keeps the rest
// there: 0, or -1 when the bytes are not hub frames (the caller then ends
// the connection).
int ZVCLIENT_take_frames(ZVCLIENT *client);
