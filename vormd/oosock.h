// OOSOCK: a non-blocking TCP socket on the thread's event server that carries
// out queued requests to send or receive byte ranges. Requests of each kind
// are served strictly in queue order, sends and receives independently. The
// first transfer that fails marks the socket dead: the request's failure
// callback runs, then the socket's; the owner then destroys it. Destroying an
// OOSOCK from inside any of its callbacks is safe.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "destnotify.h"
#include "runtime/eventsrv.h"
#include "runtime/ptrvec.h"

enum {
    OOSOCK_SEND = 0,
    OOSOCK_RCV = 1,
};

enum {
    OOSOCK_DESTROYED_FLG = 0x1,
    OOSOCK_OWNS_FD_FLG = 0x2, // the socket is closed at destruction
    OOSOCK_DEAD_FLG = 0x4,    // a transfer failed
    OOSOCK_DN_FLG = 0x8,      // the destruction list exists
    OOSOCK_YIELD_FLG = 0x10,  // the current pass ends after the running callback
};

typedef void (*OOSOCK_callback)(void *user);

struct OOSOCK_REQUEST {
    int kind; // OOSOCK_SEND or OOSOCK_RCV
    unsigned char *start;
    uint32_t size;
    uint32_t done; // bytes moved so far
    OOSOCK_callback completion;
    OOSOCK_callback failure;
    void *user;
};

struct OOSOCK {
    uint32_t flags;
    int fd;
    EVENTSRV_HANDLER *read_h, *write_h, *except_h;
    uint32_t peer_addr;                  // IPv4, host byte order
    char peer_text[INET_ADDRSTRLEN + 6]; // "a.b.c.d:port"
    PTRVEC requests;                     // OOSOCK_REQUEST*, in the order queued
    int last_errno;
    uint64_t sent; // bytes written so far
    OOSOCK_callback failure;
    void *user;
    DESTNOTIFY dn;
};

// Wraps a connected socket (it becomes the OOSOCK's and is closed with it,
// also when the constructor fails). Null (logged) on failure.
OOSOCK *OOSOCK_constructor(OOSOCK *sock, int fd, OOSOCK_callback failure, void *user);
// Connects to host:port, blocking, then as OOSOCK_constructor (the side that asks).
OOSOCK *OOSOCK_connectConstructor(OOSOCK *sock, const char *host, int port, OOSOCK_callback failure, void *user);
// Calls the destruction list, removes the watches, closes the socket, and
// calls the failure callback of every request still queued.
OOSOCK *OOSOCK_destructor(OOSOCK *sock);

// Queues a transfer of size bytes at start; null when the socket is dead or
// the request cannot be made.
OOSOCK_REQUEST *OOSOCK_request(OOSOCK *sock, int kind, void *start, uint32_t size, OOSOCK_callback completion,
                               OOSOCK_callback failure, void *user);
// Withdraws a queued request without calling its callbacks.
void OOSOCK_cancel(OOSOCK *sock, OOSOCK_REQUEST *req);
// Bytes of the queued send requests not yet written.
uint64_t OOSOCK_send_backlog(const OOSOCK *sock);
// Called from a completion callback: the requests left of that kind wait for
// the socket's next readiness, so that other handlers of the loop run first.
void OOSOCK_yield(OOSOCK *sock);
