/*
 * Builds, reads and transfers length-prefixed messages held in one growable buffer. The body
 * length is stored in the buffer's first four bytes, so a send passes the buffer out as it stands.
 * Appenders get their space from append_room(), and the front readers that take fixed-size fields
 * use take(). A receive runs in two steps, the length word and then the body, tied together by an
 * OOMSG_XFER that lives until its completion or failure callback. A failed transfer marks the
 * message, and later appends and reads are refused.
 */
#include "oomsg.h"

#include <stdlib.h>
#include <string.h>

#include "oosock.h"
#include "runtime/errlog.h"

namespace {

// The length word counts the body alone, so buffer sizes and offsets add these 4 bytes.
constexpr uint32_t LEN_SIZE = 4;
// Capacity never grows past this (well above any message a peer accepts).
constexpr uint64_t MAX_CAPACITY = 1u << 30;

// Assembled byte by byte, so the host's byte order does not matter: 10 27 00 00 (hex) is 10000.
// The top byte is widened first, as shifting a value of 128 or more by 24 would overflow an int.
uint32_t get_u32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void put_u32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

void set_count(OOMSG *msg, uint32_t n) { put_u32(msg->buf, n); }

// Capacity for at least need bytes (length word included), in whole blocks.
// A message built by appends at least doubles each time it grows, so a
// large reply is not copied over and over.
int assureBufSize(OOMSG *msg, uint64_t need)
{
    if (need <= msg->capacity)
        return 0;
    // With 32768 bytes held, a need of 32769 doubles to 65536, while a need of 100000 exceeds the
    // double and is rounded up to four blocks, 131072.
    uint64_t want = need > 2ull * msg->capacity ? need : 2ull * msg->capacity;
    // Near the limit doubling would overshoot, so just the needed size is taken. The limit is
    // itself a whole number of blocks, so rounding cannot push a permitted need past it.
    if (want > MAX_CAPACITY && need <= MAX_CAPACITY)
        want = need;
    uint64_t cap = (want + OOMSG_BLOCK - 1) / OOMSG_BLOCK * OOMSG_BLOCK;
    if (cap > MAX_CAPACITY)
        return -1;
    // On failure the old buffer and its contents stay valid. On success the data may have moved,
    // so earlier pointers into the body no longer hold.
    auto *grown = (unsigned char *)realloc(msg->buf, cap);
    if (!grown)
        return -1;
    msg->buf = grown;
    msg->capacity = (uint32_t)cap;
    return 0;
}

// Room for n more body bytes at the end: the place to write them, or null.
unsigned char *append_room(OOMSG *msg, uint32_t n)
{
    if (msg->flags & OOMSG_FAILED_FLG)
        return nullptr;
    // The body is discarded at the first append after queuing, not at queuing itself. An append
    // while a transfer is still queued would therefore alter the buffer given to the socket.
    if (msg->flags & OOMSG_NEW_FLG) {
        set_count(msg, 0);
        msg->rpos = 0;
        msg->flags &= ~OOMSG_NEW_FLG;
    }
    uint32_t count = OOMSG_count(msg);
    // Added in 64 bits, so a large n cannot wrap round to a small need.
    if (assureBufSize(msg, (uint64_t)count + n + LEN_SIZE) != 0) {
        ERRLOG_REPORT("assureBufSize() failed");
        return nullptr;
    }
    // The new bytes count as body at once; the caller must fill all n of them.
    set_count(msg, count + n);
    return msg->buf + LEN_SIZE + count;
}

// The next n body bytes from the read position, or null.
const unsigned char *take(OOMSG *msg, uint32_t n)
{
    if (msg->flags & OOMSG_FAILED_FLG)
        return nullptr;
    uint32_t count = OOMSG_count(msg);
    // The first test keeps the subtraction from wrapping. With count 10 and rpos 8, a request for
    // 4 finds 2 left and fails without moving rpos.
    if (msg->rpos > count || count - msg->rpos < n)
        return nullptr;
    const unsigned char *p = msg->buf + LEN_SIZE + msg->rpos;
    msg->rpos += n;
    return p;
}

uint64_t get_u64(const unsigned char *p) { return get_u32(p) | (uint64_t)get_u32(p + 4) << 32; }

// One queued transfer of a whole message.
struct OOMSG_XFER {
    OOMSG *msg;
    OOSOCK *sock;
    // Null until the socket takes the request; for a receive it is first the length word's
    // request, then the body's.
    OOSOCK_REQUEST *req;
    OOMSG_callback completion, failure;
    void *user;
};

OOMSG_XFER *xfer_new(OOMSG *msg, OOSOCK *sock, OOMSG_callback completion, OOMSG_callback failure, void *user)
{
    // The list is made at the first transfer, so messages that are never queued do without it.
    if (!(msg->flags & OOMSG_XFERS_FLG)) {
        if (!PTRVEC_constructor(&msg->xfers, 2)) {
            ERRLOG_REPORT("PTRVEC_constructor() failed");
            return nullptr;
        }
        msg->flags |= OOMSG_XFERS_FLG;
    }
    auto *x = (OOMSG_XFER *)calloc(1, sizeof(OOMSG_XFER));
    if (!x) {
        ERRLOG_REPORT("REQUEST_create() failed");
        return nullptr;
    }
    *x = {msg, sock, nullptr, completion, failure, user};
    if (!PTRVEC_addTail(&msg->xfers, x)) {
        ERRLOG_REPORT("PTRVEC_addTail() failed");
        free(x);
        return nullptr;
    }
    return x;
}

// Removes the transfer from its message and frees it; calls cb(msg, user) last.
void xfer_end(OOMSG_XFER *x, OOMSG_callback cb)
{
    // Both values are copied because x is freed before the callback. The callback may free the
    // message as well, so nothing may follow it.
    OOMSG *msg = x->msg;
    void *user = x->user;
    PTRVEC_removeItem(&msg->xfers, x);
    free(x);
    if (cb)
        cb(msg, user);
}

void xfer_failed(void *arg)
{
    auto *x = (OOMSG_XFER *)arg;
    x->msg->flags |= OOMSG_FAILED_FLG;
    xfer_end(x, x->failure);
}

void xfer_done(void *arg)
{
    auto *x = (OOMSG_XFER *)arg;
    x->msg->rpos = 0;
    xfer_end(x, x->completion);
}

// The length word is in: check it, make room, and ask for the body.
void length_done(void *arg)
{
    auto *x = (OOMSG_XFER *)arg;
    OOMSG *msg = x->msg;
    uint32_t n = OOMSG_count(msg);
    // Checked before the buffer grows, so a peer's announced length cannot force a large
    // allocation. A length equal to the limit is accepted.
    uint32_t limit = msg->max_body ? msg->max_body : OOMSG_MAX_SIZE;
    if (n > limit) {
        ERRLOG_REPORT("OOMSG_count() > OOMSG_MAX_SIZE: %lu bytes announced by %s, at most %lu accepted",
                      (unsigned long)n, x->sock->peer_text, (unsigned long)limit);
        xfer_failed(x);
        return;
    }
    if (assureBufSize(msg, (uint64_t)n + LEN_SIZE) != 0) {
        ERRLOG_REPORT("assureBufSize() failed");
        xfer_failed(x);
        return;
    }
    // The same transfer carries on with a second request. The caller was told 0 long ago, so from
    // here errors reach it through the failure callback.
    x->req = OOSOCK_request(x->sock, OOSOCK_RCV, msg->buf + LEN_SIZE, n, xfer_done, xfer_failed, x);
    if (!x->req) {
        ERRLOG_REPORT("OOSOCK_rcv() failed");
        xfer_failed(x);
    }
}

int queue(OOMSG *msg, OOSOCK *sock, int kind, OOMSG_callback completion, OOMSG_callback failure, void *user)
{
    OOMSG_XFER *x = xfer_new(msg, sock, completion, failure, user);
    if (!x)
        return -1;
    // A send is one request for length word and body together. This relies on the socket not
    // calling back before it returns, since the callbacks may free x while x->req is still to be
    // stored.
    if (kind == OOSOCK_SEND)
        x->req = OOSOCK_request(sock, OOSOCK_SEND, msg->buf, OOMSG_count(msg) + LEN_SIZE, xfer_done, xfer_failed, x);
    else
        x->req = OOSOCK_request(sock, OOSOCK_RCV, msg->buf, LEN_SIZE, length_done, xfer_failed, x);
    // No callback runs in this case: the caller gets -1 and still owns the message.
    if (!x->req) {
        ERRLOG_REPORT(kind == OOSOCK_SEND ? "OOSOCK_snd() failed" : "OOSOCK_rcv() failed");
        PTRVEC_removeItem(&msg->xfers, x);
        free(x);
        return -1;
    }
    msg->flags |= OOMSG_NEW_FLG;
    return 0;
}

} // namespace

OOMSG *OOMSG_constructor(OOMSG *msg)
{
    memset(msg, 0, sizeof *msg);
    // Zeroed memory makes the length word 0, so a new message is a valid empty one.
    msg->buf = (unsigned char *)calloc(1, OOMSG_BLOCK);
    if (!msg->buf)
        return nullptr;
    msg->capacity = OOMSG_BLOCK;
    return msg;
}

OOMSG *OOMSG_destructor(OOMSG *msg)
{
    msg->flags |= OOMSG_DESTROYED_FLG;
    if (msg->flags & OOMSG_XFERS_FLG) {
        while (msg->xfers.count > 0) {
            auto *x = (OOMSG_XFER *)PTRVEC_removeHead(&msg->xfers);
            // Withdrawn before the buffer is freed, because the request points into it.
            if (x->req)
                OOSOCK_cancel(x->sock, x->req);
            free(x);
        }
        PTRVEC_destructor(&msg->xfers);
        msg->flags &= ~OOMSG_XFERS_FLG;
    }
    free(msg->buf);
    msg->buf = nullptr;
    msg->capacity = 0;
    return msg;
}

OOMSG *OOMSG_create(void)
{
    auto *msg = (OOMSG *)malloc(sizeof(OOMSG));
    if (msg && !OOMSG_constructor(msg)) {
        free(msg);
        msg = nullptr;
    }
    if (!msg)
        ERRLOG_REPORT("OOMSG_constructor() failed");
    return msg;
}

void OOMSG_free(OOMSG *msg)
{
    if (!msg)
        return;
    OOMSG_destructor(msg);
    free(msg);
}

uint32_t OOMSG_count(const OOMSG *msg) { return get_u32(msg->buf); }

const unsigned char *OOMSG_body(const OOMSG *msg) { return msg->buf + LEN_SIZE; }

int OOMSG_q_uint2(OOMSG *msg, uint16_t v)
{
    unsigned char *p = append_room(msg, 2);
    if (!p)
        return -1;
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    return 0;
}

int OOMSG_q_int2(OOMSG *msg, int16_t v) { return OOMSG_q_uint2(msg, (uint16_t)v); }

int OOMSG_q_uint4(OOMSG *msg, uint32_t v)
{
    unsigned char *p = append_room(msg, 4);
    if (!p)
        return -1;
    put_u32(p, v);
    return 0;
}

int OOMSG_q_int8(OOMSG *msg, int64_t v)
{
    unsigned char *p = append_room(msg, 8);
    if (!p)
        return -1;
    // Low word first: -2 is sent as FFFFFFFE, then FFFFFFFF.
    put_u32(p, (uint32_t)(uint64_t)v);
    put_u32(p + 4, (uint32_t)((uint64_t)v >> 32));
    return 0;
}

int OOMSG_q_cstr(OOMSG *msg, const char *s)
{
    // The NUL is sent too, as readers find the end by it. The bound keeps the cast to 32 bits
    // exact.
    size_t n = strlen(s) + 1;
    if (n > UINT32_MAX / 2)
        return -1;
    return OOMSG_q_bytes(msg, s, (uint32_t)n);
}

int OOMSG_q_bytes(OOMSG *msg, const void *bytes, uint32_t n)
{
    unsigned char *p = append_room(msg, n);
    if (!p)
        return -1;
    // With n 0 the source pointer may be null, which memcpy() does not allow.
    if (n)
        memcpy(p, bytes, n);
    return 0;
}

int OOMSG_dq_uint2(OOMSG *msg, uint16_t *out)
{
    const unsigned char *p = take(msg, 2);
    if (!p)
        return -1;
    *out = (uint16_t)(p[0] | p[1] << 8);
    return 0;
}

int OOMSG_dq_int2(OOMSG *msg, int16_t *out)
{
    uint16_t v;
    if (OOMSG_dq_uint2(msg, &v) != 0)
        return -1;
    *out = (int16_t)v;
    return 0;
}

int OOMSG_dq_uint4(OOMSG *msg, uint32_t *out)
{
    const unsigned char *p = take(msg, 4);
    if (!p)
        return -1;
    *out = get_u32(p);
    return 0;
}

int OOMSG_dq_int8(OOMSG *msg, int64_t *out)
{
    const unsigned char *p = take(msg, 8);
    if (!p)
        return -1;
    *out = (int64_t)get_u64(p);
    return 0;
}

int OOMSG_dq_cstr(OOMSG *msg, const char **out)
{
    if (msg->flags & OOMSG_FAILED_FLG)
        return -1;
    uint32_t count = OOMSG_count(msg);
    // Even an empty string needs one byte for its NUL.
    if (msg->rpos >= count)
        return -1;
    const unsigned char *start = msg->buf + LEN_SIZE + msg->rpos;
    // The search stops at the end of the body. Without a NUL there the read fails and rpos stays
    // put.
    const void *nul = memchr(start, '\0', count - msg->rpos);
    if (!nul)
        return -1;
    *out = (const char *)start;
    // Steps past the NUL: "abc" read at rpos 4 leaves it at 8.
    msg->rpos += (uint32_t)((const unsigned char *)nul - start) + 1;
    return 0;
}

int OOMSG_edq_uint4(OOMSG *msg, uint32_t *out)
{
    if (msg->flags & OOMSG_FAILED_FLG)
        return -1;
    uint32_t count = OOMSG_count(msg);
    // Fields already read from the front cannot be taken again as a trailer.
    if (msg->rpos > count || count - msg->rpos < 4)
        return -1;
    *out = get_u32(msg->buf + LEN_SIZE + count - 4);
    // Only the count shrinks and rpos stays, so a second call takes the 4 bytes before these.
    set_count(msg, count - 4);
    return 0;
}

int OOMSG_ttl_snd(OOMSG *msg, int flags, OOSOCK *sock, OOMSG_callback completion, OOMSG_callback failure, void *user)
{
    (void)flags;
    return queue(msg, sock, OOSOCK_SEND, completion, failure, user);
}

int OOMSG_ttl_rcv(OOMSG *msg, int flags, OOSOCK *sock, OOMSG_callback completion, OOMSG_callback failure, void *user)
{
    (void)flags;
    return queue(msg, sock, OOSOCK_RCV, completion, failure, user);
}
