/*
 * Runs a message protocol over one socket. setup() queues a receive; rcvCompleted() strips the
 * trailer, hands the message to the service callback or to the receipt with its id, then queues
 * the next receive. Outgoing messages go through send_with_trailer(), which takes ownership of
 * them. Errors of the socket, a transfer or the protocol meet in fail(), which calls the owner at
 * most once. Since an owner may destroy the MSGR inside a callback, code that runs after one must
 * first know whether it still exists.
 */
#include "msgr.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "runtime/errlog.h"

namespace {

// Shared by all messengers of the process, hence atomic.
std::atomic<uint32_t> last_request_id{0};

// The owner hears of a failure once.
void fail(MSGR *msgr)
{
    if (msgr->flags & (MSGR_FAILED_FLG | MSGR_DESTROYED_FLG))
        return;
    // Set before the call, because the callback may destroy the MSGR; nothing here touches it
    // afterwards.
    msgr->flags |= MSGR_FAILED_FLG;
    if (msgr->failure)
        msgr->failure(msgr, msgr->failure_user);
}

void sock_failed(void *user) { fail((MSGR *)user); }

void rcv_failed(OOMSG *, void *user) { fail((MSGR *)user); }

void rcvCompleted(OOMSG *msg, void *user);

int queue_receive(MSGR *msgr) { return OOMSG_ttl_rcv(&msgr->rcv, 0, &msgr->sock, rcvCompleted, rcv_failed, msgr); }

// Unlinks the receipt with this id, searching from the oldest, and gives it to the caller to free.
// Null when no request with that id is waiting.
MSGR_RECEIPT *take_receipt(MSGR *msgr, uint32_t id)
{
    for (uint32_t i = 0; i < msgr->pending.count; i++) {
        auto *r = (MSGR_RECEIPT *)PTRVEC_at(&msgr->pending, i);
        if (r->id == id) {
            PTRVEC_removeItem(&msgr->pending, r);
            return r;
        }
    }
    return nullptr;
}

void rcvCompleted(OOMSG *msg, void *user)
{
    MSGR *msgr = (MSGR *)user;
    // Raised through the destruction list if a callback destroys the MSGR. The notice points at
    // this stack variable, so each return with the MSGR still alive must unregister it.
    int gone = 0;
    DESTNOTIFY_ENTRY *notice = DESTNOTIFY_register(&msgr->dn, DESTNOTIFY_set_flag, &gone);
    uint32_t id, kind;
    // The id comes off first because it was appended last. A 12-byte body gives its id from bytes
    // 8 to 11 and its kind from bytes 4 to 7, leaving 4 bytes for the callback.
    if (OOMSG_edq_uint4(msg, &id) != 0 || OOMSG_edq_uint4(msg, &kind) != 0) {
        ERRLOG_REPORT("OOMSG_edq_uint4() failed: a message of %lu bytes from %s is shorter than its trailer",
                      (unsigned long)OOMSG_count(msg), msgr->sock.peer_text);
        // Unregistered before fail(), whose callback may destroy the MSGR and the list with it.
        DESTNOTIFY_unregister(&msgr->dn, notice);
        fail(msgr);
        return;
    }
    if (kind & MSGR_KIND_REPLY) {
        // A reply nobody asked for means the two sides no longer agree, so it ends the messenger
        // like a transfer error.
        MSGR_RECEIPT *r = take_receipt(msgr, id);
        if (!r) {
            ERRLOG_REPORT("missing RECEIPT %lu", (unsigned long)id);
            DESTNOTIFY_unregister(&msgr->dn, notice);
            fail(msgr);
            return;
        }
        // Copied out so that the receipt is freed before the callback, which may destroy the MSGR
        // or send new requests.
        MSGR_service_cb cb = r->reply;
        void *cb_user = r->user;
        free(r);
        if (cb)
            cb(kind, id, msg, msgr, cb_user);
    } else if (msgr->service) {
        msgr->service(kind, id, msg, msgr, msgr->service_user);
    }
    // msg is a member of the MSGR, so neither may be touched once it is gone.
    if (gone)
        return;
    // Queued only now, because the next receive reuses the buffer the callback was reading.
    if (queue_receive(msgr) != 0) {
        ERRLOG_REPORT("OOMSG_ttl_rcv() failed");
        DESTNOTIFY_unregister(&msgr->dn, notice);
        fail(msgr);
        return;
    }
    OOSOCK_yield(&msgr->sock); // the next message waits for the next read event
    DESTNOTIFY_unregister(&msgr->dn, notice);
}

void sent(OOMSG *msg, void *) { OOMSG_free(msg); }

void send_failed(OOMSG *msg, void *user)
{
    OOMSG_free(msg);
    fail((MSGR *)user); // not while the MSGR is being destroyed
}

// Appends the trailer and queues the send; the message is the MSGR's from here.
int send_with_trailer(MSGR *msgr, OOMSG *msg, uint32_t kind, uint32_t id)
{
    // Kind goes before id, the reverse of how rcvCompleted() takes them off. On failure the
    // message is freed here, and fail() may destroy the MSGR, so a caller that gets 1 must not
    // assume either still exists.
    if (OOMSG_q_uint4(msg, kind) != 0 || OOMSG_q_uint4(msg, id) != 0 ||
        OOMSG_ttl_snd(msg, 0, &msgr->sock, sent, send_failed, msgr) != 0) {
        OOMSG_free(msg);
        fail(msgr);
        return 1;
    }
    return 0;
}

MSGR *setup(MSGR *msgr, uint32_t max_body)
{
    // The socket is already constructed, so it is flagged first: the destructor then closes it
    // whichever later step fails.
    msgr->flags |= MSGR_SOCK_FLG;
    if (DESTNOTIFY_constructor(&msgr->dn) == 0)
        msgr->flags |= MSGR_DN_FLG;
    if (PTRVEC_constructor(&msgr->pending, 4))
        msgr->flags |= MSGR_PENDING_FLG;
    if (!(msgr->flags & MSGR_DN_FLG) || !(msgr->flags & MSGR_PENDING_FLG)) {
        ERRLOG_REPORT("PTRVEC_constructor() failed.");
        MSGR_destructor(msgr);
        return nullptr;
    }
    if (!OOMSG_constructor(&msgr->rcv)) {
        ERRLOG_REPORT("OOMSG_constructor() failed");
        MSGR_destructor(msgr);
        return nullptr;
    }
    msgr->flags |= MSGR_RCV_FLG;
    msgr->rcv.max_body = max_body;
    if (queue_receive(msgr) != 0) {
        ERRLOG_REPORT("OOMSG_ttl_rcv() failed.");
        MSGR_destructor(msgr);
        return nullptr;
    }
    return msgr;
}

void init(MSGR *msgr, MSGR_service_cb service, void *service_user, MSGR_failure_cb failure, void *failure_user)
{
    // Clears the flags too, so a failed socket constructor leaves no part marked as built.
    memset(msgr, 0, sizeof *msgr);
    MSGR_set_callbacks(msgr, service, service_user, failure, failure_user);
}

} // namespace

MSGR *MSGR_create(MSGR *msgr, int fd, uint32_t max_body, MSGR_service_cb service, void *service_user,
                  MSGR_failure_cb failure, void *failure_user)
{
    init(msgr, service, service_user, failure, failure_user);
    if (!OOSOCK_constructor(&msgr->sock, fd, sock_failed, msgr)) {
        ERRLOG_REPORT("OOSOCK_constructor() failed.");
        return nullptr;
    }
    return setup(msgr, max_body);
}

MSGR *MSGR_connect(MSGR *msgr, const char *host, int port, uint32_t max_body, MSGR_service_cb service,
                   void *service_user, MSGR_failure_cb failure, void *failure_user)
{
    init(msgr, service, service_user, failure, failure_user);
    if (!OOSOCK_connectConstructor(&msgr->sock, host, port, sock_failed, msgr)) {
        ERRLOG_REPORT("OOSOCK_connectConstructor() failed.");
        return nullptr;
    }
    return setup(msgr, max_body);
}

void MSGR_set_callbacks(MSGR *msgr, MSGR_service_cb service, void *service_user, MSGR_failure_cb failure,
                        void *failure_user)
{
    msgr->service = service;
    msgr->service_user = service_user;
    msgr->failure = failure;
    msgr->failure_user = failure_user;
}

MSGR *MSGR_destructor(MSGR *msgr)
{
    // Set first, so that sends failing during the teardown free their messages without calling the
    // owner.
    msgr->flags |= MSGR_DESTROYED_FLG;
    if (msgr->flags & MSGR_DN_FLG) {
        msgr->flags &= ~MSGR_DN_FLG;
        // Tells a rcvCompleted() further up the stack that the MSGR is going away.
        DESTNOTIFY_destroy(&msgr->dn);
    }
    if (msgr->flags & MSGR_RCV_FLG) {
        msgr->flags &= ~MSGR_RCV_FLG;
        // Goes before the socket, because withdrawing the queued receive needs the socket it was
        // queued on.
        OOMSG_destructor(&msgr->rcv);
    }
    if (msgr->flags & MSGR_PENDING_FLG) {
        msgr->flags &= ~MSGR_PENDING_FLG;
        while (msgr->pending.count > 0)
            free(PTRVEC_removeHead(&msgr->pending));
        PTRVEC_destructor(&msgr->pending);
    }
    if (msgr->flags & MSGR_SOCK_FLG) {
        msgr->flags &= ~MSGR_SOCK_FLG;
        OOSOCK_destructor(&msgr->sock); // frees the replies still queued
    }
    return msgr;
}

int MSGR_reply(MSGR *msgr, OOMSG *msg, uint32_t id) { return send_with_trailer(msgr, msg, MSGR_KIND_REPLY, id); }

// Code 5 with the text "no such row" gives 2 + 2 + 12 body bytes, NUL included, before the 8-byte
// trailer. Code 0 sends no text and ignores format. The code has to fit in 16 bits, and the text
// is cut at 4095 characters. If the message cannot be built the result is 1 without the failure
// callback.
int MSGR_replyRtnCode(MSGR *msgr, uint32_t id, int code, const char *format, ...)
{
    OOMSG *msg = OOMSG_create();
    if (!msg)
        return 1;
    int bad = OOMSG_q_uint2(msg, 2) != 0 || OOMSG_q_int2(msg, (int16_t)code) != 0;
    if (bad) {
        ERRLOG_REPORT("OOMSG_q_xxx() failed.");
    } else if (code != 0) {
        char text[4096];
        va_list ap;
        va_start(ap, format);
        vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        if (OOMSG_q_cstr(msg, text) != 0) {
            ERRLOG_REPORT("OOMSG_q_cstr() failed.");
            bad = 1;
        }
    }
    if (bad) {
        OOMSG_free(msg);
        return 1;
    }
    if (MSGR_reply(msgr, msg, id) != 0) {
        ERRLOG_REPORT("MSGR_reply() failed");
        return 1;
    }
    return 0;
}

int MSGR_request(MSGR *msgr, OOMSG *msg, MSGR_service_cb reply, void *user, uint32_t *id_out)
{
    uint32_t id;
    // Skips 0 when the counter wraps from 4294967295; MSGR_send() uses 0 for messages without a
    // reply.
    do {
        id = ++last_request_id;
    } while (id == 0);
    // The receipt is in the list before the request is queued, so a reply finds it. If the send
    // fails it stays there until the destructor frees it.
    auto *r = (MSGR_RECEIPT *)malloc(sizeof(MSGR_RECEIPT));
    if (!r || !PTRVEC_addTail(&msgr->pending, r)) {
        ERRLOG_REPORT("PTRVEC_addTail() failed");
        free(r);
        OOMSG_free(msg);
        fail(msgr);
        return 1;
    }
    *r = {id, reply, user};
    if (id_out)
        *id_out = id;
    return send_with_trailer(msgr, msg, MSGR_KIND_REQUEST, id);
}

int MSGR_send(MSGR *msgr, OOMSG *msg) { return send_with_trailer(msgr, msg, MSGR_KIND_MESSAGE, 0); }
