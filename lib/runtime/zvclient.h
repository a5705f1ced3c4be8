// ZVCLIENT: the one hub link of every program.
//
// Connects to the hub (TCP, or the hub's unix socket) without blocking the
// program, registers with its name and the OR of its subscriptions' class ids
// (and the extra mask bits it asks for), and hands every hub message to each
// subscription whose class id and type match (-1 matches any). Runs on the
// calling thread's event server. A program that reads the raw POS stream
// (class 0x1000) gets the bytes through its raw callback instead, with the
// hub's broadcast frames taken out (HUBSTRIP).
//
// What the link does when the hub cannot be reached at start, or goes away
// later, is the program's own rule, passed in ZVCLIENT_CONF: retry every 3 s
// (logging the program's message), run on without a link, or end the program
// with its exit status (through ZVPROG_quit; the library itself never exits).
//
// Incoming frames are checked before anything is dispatched: a frame must
// start with "{", its len must fit the hub's largest frame and "}~" must sit
// right after the data; anything else is skipped and the reader
// resynchronises at the next "{". A frame of a record type whose len is not
// the record's size is logged and skipped.
//
// Outgoing frames go out whole: ZVCLIENT_send queues what the non-blocking
// socket does not take at once (up to the queue's cap) and writes it when the
// socket is writable, so a frame is never left half-written. TCP links have
// TCP_NODELAY set; every socket is close-on-exec.
#pragma once

#include <stdint.h>

#include "runtime/eventsrv.h"
#include "runtime/hubstrip.h"
#include "runtime/loglimit.h"
#include "runtime/ptrvec.h"
#include "runtime/zvwire.h"

// msg addresses the 36-byte header (decode it with zvwire_hdr_decode) with
// the len data bytes right after it; valid only during the call.
typedef void (*ZVCLIENT_MSG_CB)(const unsigned char *msg, void *user);
typedef void (*ZVCLIENT_CONN_CB)(void *user);
// Raw POS bytes as the hub relayed them (broadcast frames taken out).
typedef void (*ZVCLIENT_RAW_CB)(const unsigned char *bytes, int n, void *user);

struct ZVCLIENT_SUB {
    int32_t id;   // class id to match, OR-ed into the registration; -1 any
    int32_t type; // message type to match; -1 any
    ZVCLIENT_MSG_CB callback;
    void *user;
    int removed; // unsubscribed while messages were being dispatched
};

// Rules for a hub that cannot be reached (ZVCLIENT_CONF::on_start_fail,
// ::on_lost); a value of 0 or more is the exit status the program ends with.
enum {
    ZVCLIENT_RETRY = -1,       // try again every retry_ms, for ever
    ZVCLIENT_RUN_WITHOUT = -2, // at start only: run on without a link, never retry
};

struct ZVCLIENT_CONF {
    const char *name;          // registration name; null: the link never registers
    int32_t reg_id;            // id field of the registration
    int32_t reg_mask;          // class bits wanted beyond the subscriptions' (ZV_POS_DATA for raw readers)
    const char *host;          // dotted IPv4 address; null: "127.0.0.1"
    uint16_t port;             // 0: 10162
    const char *unix_path;     // the hub's unix socket instead of TCP
    ZVCLIENT_RAW_CB raw;       // raw POS stream mode (no frames are cut)
    int on_start_fail;         // ZVCLIENT_RETRY, ZVCLIENT_RUN_WITHOUT or an exit status
    int on_lost;               // ZVCLIENT_RETRY or an exit status
    const char *lost_message;  // logged when an established link ends; null: none
    const char *retry_message; // logged before each retry; null: none
    const char *closed_message; // logged when the hub ends the link (end of stream); null: a debug trace
    // Logged with the system error when an attempt fails: a format with the
    // host (or socket path) and the port; null: "connect(\"%s:%hu\") failed";
    // "": not logged (the program traces it).
    const char *connect_failed_line;
    int retry_ms; // 0: 3000
    int tx_max;   // queued output cap in bytes; 0: ZVCLIENT_TX_MAX
    ZVCLIENT_CONN_CB on_connect;
    ZVCLIENT_CONN_CB on_disconnect;
    void *user; // argument of on_connect, on_disconnect, raw and the written callback
};

enum {
    ZVCLIENT_REG_PENDING_FLG = 0x1, // a registration must be sent once connected
    ZVCLIENT_PRUNE_FLG = 0x2,       // subscriptions were removed during a dispatch
    ZVCLIENT_CORKED_FLG = 0x4,      // output is held back until ZVCLIENT_cork(.., 0)
    ZVCLIENT_GAVE_UP_FLG = 0x8,     // no link and no retry (run without, or the program ends)
    ZVCLIENT_ATTACHED_FLG = 0x10,   // made over a given descriptor: nothing to reconnect to
    ZVCLIENT_HELD_FLG = 0x20,       // the program takes no input for now (ZVCLIENT_hold_input)
};

constexpr int ZVCLIENT_RX_SIZE = 8192;
constexpr int ZVCLIENT_TX_MAX = 256 * 1024; // default cap of queued output
constexpr int ZVCLIENT_RETRY_SEC = 3;

struct ZVCLIENT {
    uint32_t flags;
    EVENTSRV_HANDLER *connect_h; // reconnect timer, then the connect watch; null when connected
    EVENTSRV_HANDLER *read_h;
    EVENTSRV_HANDLER *reg_h;   // write watch that sends the registration
    EVENTSRV_HANDLER *write_h; // write watch that drains the output queue
    EVENTSRV_HANDLER *strip_h; // flushes bytes HUBSTRIP held back once no more come
    EVENTSRV *srv;             // the event server of the thread that made the link
    int fd;                    // -1 when closed
    int established;           // the connection was up (lost, not merely refused, when it ends)
    char *host;                // dotted IPv4 address
    char *unix_path;
    char *name; // registration name, may be null
    uint16_t port;
    ZVCLIENT_CONF conf; // the program's rules (strings point at the copies above)
    PTRVEC subs;        // ZVCLIENT_SUB pointers in subscription order
    int dispatching;
    // Counts the link's reads: the frames handed to the callbacks from one
    // read see one count (a program can tell one wake-up's frames).
    uint64_t reads;
    HUBSTRIP strip;
    // A peer that sends garbage sends it on: its bytes skipped and its
    // frames of a wrong size are logged once a second at most.
    LOGLIMIT skipped_log;
    LOGLIMIT bad_size_log;
    // A program that sends more than the hub takes is told so once a second.
    LOGLIMIT full_log;
    int rx_len;
    unsigned char rx_buf[ZVCLIENT_RX_SIZE]; // framed mode: starts at a frame boundary
    unsigned char *tx_buf;                  // bytes of whole frames not yet written
    int tx_len;
    int tx_cap;
    ZVCLIENT_CONN_CB written; // see ZVCLIENT_on_written
};

// Opens the link with the program's rules and makes the first attempt. With
// an on_start_fail other than ZVCLIENT_RETRY the attempt's outcome is known
// on return (loopback connects are decided at once; others get 2 s). Null
// when the configuration is bad or the hub cannot be reached and the rule is
// an exit status (logged; the caller ends with that status); a link that runs
// without a hub is returned with fd -1.
ZVCLIENT *ZVCLIENT_open(ZVCLIENT *client, const ZVCLIENT_CONF *conf);
// A link over a stream socket that is already connected (a test's socket
// pair, a descriptor handed over): the client owns fd from now on and treats
// its end as a lost hub under conf's rule. Null when conf is bad.
ZVCLIENT *ZVCLIENT_attach(ZVCLIENT *client, int fd, const ZVCLIENT_CONF *conf);
// A TCP link that retries every 3 s, for ever (the database programs' rule).
ZVCLIENT *ZVCLIENT_constructor(ZVCLIENT *client, const char *name, const char *host, uint16_t port,
                               ZVCLIENT_CONN_CB on_connect, ZVCLIENT_CONN_CB on_disconnect, void *user);
ZVCLIENT *ZVCLIENT_destructor(ZVCLIENT *client);
ZVCLIENT_SUB *ZVCLIENT_subscribe(ZVCLIENT *client, int32_t id, int32_t type, ZVCLIENT_MSG_CB callback, void *user);
void ZVCLIENT_unsubscribe(ZVCLIENT *client, ZVCLIENT_SUB *sub);

// 1 while the connection is up.
int ZVCLIENT_connected(const ZVCLIENT *client);

// Sends one hub message (tag cut to 20 characters, null = zero bytes): 0 when
// it was written or queued whole, -1 when not connected, the queue is full,
// the frame is malformed or the socket failed (the connection then ends).
int ZVCLIENT_send(ZVCLIENT *client, int32_t type, int32_t id, int32_t flags, const char *tag, const void *data,
                  int32_t len);
// Sends one COD record (type 1, class 8) with the given header flags and tag.
int ZVCLIENT_send_cod(ZVCLIENT *client, int32_t flags, const char *tag, const ZV_COD *cod);
// Sends bytes as they are (raw POS data to the hub's POS port), whole or not at all.
int ZVCLIENT_send_bytes(ZVCLIENT *client, const void *bytes, int n);
// While corked, what is sent is gathered and leaves in as few segments as
// possible once uncorked (the records of one POS read).
void ZVCLIENT_cork(ZVCLIENT *client, int on);
// Calls written (with conf.user) each time the socket, found writable, has
// taken queued bytes (tx_len is then smaller), so that a program that holds
// its input back while the queue is full, or waits for it to empty, is woken
// when that changes instead of looking again and again; null: no call. Set
// after the link is opened; kept across reconnections.
void ZVCLIENT_on_written(ZVCLIENT *client, ZVCLIENT_CONN_CB written);

// Bytes the output queue can still take. When fewer than want are free while
// corked, what was gathered is written first (the socket takes what it can).
int ZVCLIENT_room(ZVCLIENT *client, int want);
// While on, the link reads nothing from the hub (what the hub sends waits in
// the socket), so a program whose output queue is full holds its input back
// until the written callback finds room.
void ZVCLIENT_hold_input(ZVCLIENT *client, int on);

// Internal steps, exposed for the event server and the frame fuzzer.
void ZVCLIENT_connect(ZVCLIENT *client);
void ZVCLIENT_disconnect(ZVCLIENT *client);
// Dispatches the whole frames at the start of rx_buf, skips what is not a
// frame (resynchronising at the next "{") and keeps an unfinished frame.
// Returns the number of bytes skipped.
int ZVCLIENT_take_frames(ZVCLIENT *client);
