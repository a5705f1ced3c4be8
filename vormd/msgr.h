// MSGR: a messenger over one OOSOCK. It keeps one OOMSG receiving, tells
// requests from replies by the trailer every message ends with, hands each
// request to its owner's service callback and sends replies; the side that
// asks also sends requests and has each reply matched to its receipt.
//
// Trailer (the last 8 bytes of every body, counted in its length): uint4
// kind (MSGR_KIND_*), uint4 request id (in a reply: the id answered).
//
// A MSGR handles its peer's messages strictly one after another: the next
// is not read before the callback of the previous one has returned, and not
// in the same read event, so that a peer sending many at once cannot keep
// the loop's other handlers waiting. Any
// failure of a transfer reaches the owner's failure callback once; the owner
// then destroys the MSGR, which is safe from inside any of its callbacks.
#pragma once

#include <stdint.h>

#include "destnotify.h"
#include "oomsg.h"
#include "oosock.h"

enum {
    MSGR_KIND_MESSAGE = 0, // expects no reply
    MSGR_KIND_REQUEST = 1, // expects a reply
    MSGR_KIND_REPLY = 2,
};

enum {
    MSGR_DESTROYED_FLG = 0x1,
    MSGR_SOCK_FLG = 0x2,    // the OOSOCK is constructed
    MSGR_DN_FLG = 0x4,      // the destruction list exists
    MSGR_PENDING_FLG = 0x8, // the pending list exists
    MSGR_RCV_FLG = 0x10,    // the receive message is constructed
    MSGR_FAILED_FLG = 0x20, // the failure callback has run
};

struct MSGR;

// kind, request id, the received message (trailer removed, valid only during
// the call), the messenger, the user value.
typedef void (*MSGR_service_cb)(uint32_t kind, uint32_t id, OOMSG *msg, MSGR *msgr, void *user);
typedef void (*MSGR_failure_cb)(MSGR *msgr, void *user);

struct MSGR_RECEIPT {
    uint32_t id;
    MSGR_service_cb reply;
    void *user;
};

struct MSGR {
    uint32_t flags;
    OOSOCK sock;
    OOMSG rcv;
    PTRVEC pending; // MSGR_RECEIPT* of requests awaiting their reply
    MSGR_service_cb service;
    void *service_user;
    MSGR_failure_cb failure;
    void *failure_user;
    DESTNOTIFY dn;
};

// On an accepted socket (closed with the MSGR); the first receive is queued.
// max_body: the largest body accepted from the peer (0: OOMSG_MAX_SIZE).
// Null (logged) on failure, with the socket closed and nothing to destroy.
MSGR *MSGR_create(MSGR *msgr, int fd, uint32_t max_body, MSGR_service_cb service, void *service_user,
                  MSGR_failure_cb failure, void *failure_user);
// The side that asks: connects to host:port (blocking), then as MSGR_create.
MSGR *MSGR_connect(MSGR *msgr, const char *host, int port, uint32_t max_body, MSGR_service_cb service,
                   void *service_user, MSGR_failure_cb failure, void *failure_user);
// Hands the messenger to a new owner.
void MSGR_set_callbacks(MSGR *msgr, MSGR_service_cb service, void *service_user, MSGR_failure_cb failure,
                        void *failure_user);
// Closes the connection; pending receipts are dropped without a call.
MSGR *MSGR_destructor(MSGR *msgr);

// The sends take the message (OOMSG_create) and free it once it is sent or
// has failed. When the trailer or the send cannot be queued the failure
// callback runs and the result is 1; else 0.
int MSGR_reply(MSGR *msgr, OOMSG *msg, uint32_t id);
// A reply of uint2 2, int2 code and, when code is not 0, the text.
int MSGR_replyRtnCode(MSGR *msgr, uint32_t id, int code, const char *format, ...) __attribute__((format(printf, 4, 5)));
// A request: its reply goes to reply(kind, id, msg, msgr, user). *id_out (when
// not null) gets the request's number; numbers run from 1, process-wide.
int MSGR_request(MSGR *msgr, OOMSG *msg, MSGR_service_cb reply, void *user, uint32_t *id_out);
// A message that expects no reply.
int MSGR_send(MSGR *msgr, OOMSG *msg);
