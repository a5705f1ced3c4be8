/*
 * Moves bytes between a non-blocking stream socket and the buffers of queued requests, driven by
 * the thread's event loop. A readiness event enters read_h or write_h, and both hand over to
 * serve, which takes the oldest request of its kind, transfers what the kernel accepts and runs
 * the completion callback once the range is full. Sends and receives share one vector and are told
 * apart by kind. Because a callback may destroy the socket, serve and write_h each keep a stack
 * flag registered in the destruction list and look at it before touching the socket again.
 */
#include "oosock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/errlog.h"

namespace {

const int PRIORITY = 50;

int read_h(void *arg);
int write_h(void *arg);
int except_h(void *arg);

// Clearing the pointer makes a repeated call harmless: mark_dead and the destructor both go over
// the same three watches.
void remove_handler(EVENTSRV_HANDLER **h)
{
    if (*h) {
        EVENTSRV_remove_handler(&thread_eventsrv, *h);
        *h = nullptr;
    }
}

OOSOCK_REQUEST *first_of(OOSOCK *sock, int kind)
{
    for (uint32_t i = 0; i < sock->requests.count; i++) {
        auto *r = (OOSOCK_REQUEST *)PTRVEC_at(&sock->requests, i);
        if (r->kind == kind)
            return r;
    }
    return nullptr;
}

// The socket can move no more bytes: its watches go, so a peer that keeps
// sending cannot keep the loop busy until the owner destroys it.
void mark_dead(OOSOCK *sock)
{
    sock->flags |= OOSOCK_DEAD_FLG;
    remove_handler(&sock->read_h);
    remove_handler(&sock->write_h);
    remove_handler(&sock->except_h);
}

// The request failed: its failure callback, then the socket's. *gone is set
// when the socket was destroyed by one of them; nothing is touched after that.
void fail(OOSOCK *sock, OOSOCK_REQUEST *req, const int *gone)
{
    // Marked dead before any callback runs, so a callback that asks for another transfer gets null
    // from OOSOCK_request.
    mark_dead(sock);
    // The request is unlinked and freed before its callback. If the callback destroys the socket,
    // the destructor no longer finds it and cannot report the failure a second time.
    PTRVEC_removeItem(&sock->requests, req);
    OOSOCK_callback cb = req->failure;
    void *user = req->user;
    free(req);
    if (cb)
        cb(user);
    if (*gone)
        return;
    if (sock->failure)
        sock->failure(sock->user);
}

void complete(OOSOCK *sock, OOSOCK_REQUEST *req)
{
    // Out of the queue before the callback, which may then queue another request or destroy the
    // socket without meeting this one again.
    PTRVEC_removeItem(&sock->requests, req);
    OOSOCK_callback cb = req->completion;
    void *user = req->user;
    free(req);
    if (cb)
        cb(user);
}

// Moves bytes for the requests of one kind, in order, until one comes up short.
void serve(OOSOCK *sock, int kind)
{
    // The flag lives in this stack frame, so its entry must be unregistered on every return where
    // the socket still exists. Otherwise a later destruction would write to a frame that is gone.
    int gone = 0;
    DESTNOTIFY_ENTRY *notice = DESTNOTIFY_register(&sock->dn, DESTNOTIFY_set_flag, &gone);
    if (sock->flags & (OOSOCK_DESTROYED_FLG | OOSOCK_DEAD_FLG)) {
        ERRLOG_REPORT("Inappropriate function call");
        DESTNOTIFY_unregister(&sock->dn, notice);
        return;
    }
    OOSOCK_REQUEST *req;
    while ((req = first_of(sock, kind)) != nullptr) {
        // A request of size 0 skips the transfer and completes at once. A zero-length recv would
        // return 0 and look like a closed peer.
        if (req->done < req->size) {
            // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE
            // signal, which by default ends the process.
            ssize_t n = kind == OOSOCK_RCV
                            ? recv(sock->fd, req->start + req->done, req->size - req->done, 0)
                            : send(sock->fd, req->start + req->done, req->size - req->done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0) {
                // Stored before fail runs the callbacks, so they can read the cause. When the peer
                // closes, this stays 0.
                sock->last_errno = errno;
                ERRLOG_REPORT_ERRNO(kind == OOSOCK_RCV ? "read() error" : "write() error");
                fail(sock, req, &gone);
                if (!gone)
                    DESTNOTIFY_unregister(&sock->dn, notice);
                return;
            }
            if (n == 0) { // only a receive reads 0 bytes: the peer closed
                ERRLOG_DEBUG("socked closed.");
                fail(sock, req, &gone);
                if (!gone)
                    DESTNOTIFY_unregister(&sock->dn, notice);
                return;
            }
            req->done += (uint32_t)n;
            if (kind == OOSOCK_SEND)
                sock->sent += (uint64_t)n;
            // A short transfer means the kernel has no more data or room for now. With 600 of 1000
            // bytes moved, done is 600, and the next pass goes on at start + 600 with 400 left.
            if (req->done < req->size)
                break;
        }
        complete(sock, req); // may queue the next request, served in this pass
        if (gone)
            return;
        if (sock->flags & OOSOCK_YIELD_FLG) { // unless the callback yields
            // Cleared here, so one yield ends one pass. The flag is shared by both kinds: set
            // outside a completion callback, it ends whichever pass next completes a request.
            sock->flags &= ~OOSOCK_YIELD_FLG;
            break;
        }
    }
    DESTNOTIFY_unregister(&sock->dn, notice);
}

int read_h(void *arg)
{
    serve((OOSOCK *)arg, OOSOCK_RCV);
    return 0;
}

int write_h(void *arg)
{
    OOSOCK *sock = (OOSOCK *)arg;
    if (sock->flags & (OOSOCK_DESTROYED_FLG | OOSOCK_DEAD_FLG)) {
        ERRLOG_REPORT("Inappropriate function call");
        return 0;
    }
    // A second flag is needed because the one in serve is local to it and cannot tell this
    // function whether the socket survived.
    int gone = 0;
    DESTNOTIFY_ENTRY *notice = DESTNOTIFY_register(&sock->dn, DESTNOTIFY_set_flag, &gone);
    serve(sock, OOSOCK_SEND);
    if (gone)
        return 0;
    DESTNOTIFY_unregister(&sock->dn, notice);
    // An idle socket is nearly always writable, so a watch without queued sends would wake the
    // loop again and again. OOSOCK_request registers a new one with the next send.
    if (!first_of(sock, OOSOCK_SEND))
        remove_handler(&sock->write_h);
    return 0;
}

// Urgent data is not part of any message: it is read and dropped. When there
// is nothing to read the watch goes, so the condition cannot keep the loop busy.
int except_h(void *arg)
{
    OOSOCK *sock = (OOSOCK *)arg;
    char byte;
    if (recv(sock->fd, &byte, 1, MSG_OOB) == 1) {
        ERRLOG_DEBUG("urgent byte from %s dropped", sock->peer_text);
        return 0;
    }
    remove_handler(&sock->except_h);
    return 0;
}

} // namespace

OOSOCK *OOSOCK_constructor(OOSOCK *sock, int fd, OOSOCK_callback failure, void *user)
{
    // With everything zeroed and the ownership flag set first, the destructor can run after a
    // failure at any later step, and it closes fd.
    memset(sock, 0, sizeof *sock);
    sock->fd = fd;
    sock->flags = OOSOCK_OWNS_FD_FLG;
    sock->failure = failure;
    sock->user = user;
    if (DESTNOTIFY_constructor(&sock->dn) == 0)
        sock->flags |= OOSOCK_DN_FLG;
    if (!(sock->flags & OOSOCK_DN_FLG) || !PTRVEC_constructor(&sock->requests, 8)) {
        ERRLOG_REPORT("PTRVEC_constructor() failed");
        OOSOCK_destructor(sock);
        return nullptr;
    }
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    // Fails for a socket that is not connected. An address longer than sockaddr_in is cut off, but
    // its family can still be read.
    if (getpeername(fd, (struct sockaddr *)&peer, &len) != 0) {
        ERRLOG_REPORT_ERRNO("getpeername() failed");
        OOSOCK_destructor(sock);
        return nullptr;
    }
    if (peer.sin_family == AF_INET) {
        sock->peer_addr = ntohl(peer.sin_addr.s_addr);
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        // The longest text has 15 characters of address, a colon and 5 digits. With the terminator
        // that is 22 bytes, exactly the size of peer_text.
        snprintf(sock->peer_text, sizeof sock->peer_text, "%s:%u", ip, (unsigned)ntohs(peer.sin_port));
    } else {
        snprintf(sock->peer_text, sizeof sock->peer_text, "(local)");
    }
    // The existing flags are read first so that only O_NONBLOCK is added. serve relies on it,
    // since a blocking recv would stop the whole loop.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        ERRLOG_REPORT_ERRNO("fcntl() failed.");
        OOSOCK_destructor(sock);
        return nullptr;
    }
    sock->read_h = EVENTSRV_register_fd_handler(&thread_eventsrv, PRIORITY, fd, EVENTSRV_IO_READ, read_h, sock);
    sock->except_h = EVENTSRV_register_fd_handler(&thread_eventsrv, PRIORITY, fd, EVENTSRV_IO_EXCEPT, except_h, sock);
    if (!sock->read_h || !sock->except_h) {
        ERRLOG_REPORT("ITC_register_fd_handler() failed");
        OOSOCK_destructor(sock);
        return nullptr;
    }
    return sock;
}

OOSOCK *OOSOCK_connectConstructor(OOSOCK *sock, const char *host, int port, OOSOCK_callback failure, void *user)
{
    ERRLOG_DEBUG("Constructing OOSOCK %p", (void *)sock);
    struct addrinfo hints = {}, *found = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    int rc = getaddrinfo(host, service, &hints, &found);
    if (rc != 0) {
        ERRLOG_REPORT("getaddrinfo() failed: %s", gai_strerror(rc));
        return nullptr;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("socket() failed");
        freeaddrinfo(found);
        return nullptr;
    }
    // Only the first address found is tried. Until this succeeds *sock is untouched and fd is
    // closed here; afterwards OOSOCK_constructor owns fd, on failure too.
    rc = connect(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (rc != 0) {
        ERRLOG_REPORT_ERRNO("connect() failed");
        close(fd);
        return nullptr;
    }
    return OOSOCK_constructor(sock, fd, failure, user);
}

OOSOCK *OOSOCK_destructor(OOSOCK *sock)
{
    // Set first, so failure callbacks run below cannot queue new requests and the drain loop comes
    // to an end.
    sock->flags |= OOSOCK_DESTROYED_FLG;
    if (sock->flags & OOSOCK_DN_FLG) {
        sock->flags &= ~OOSOCK_DN_FLG;
        DESTNOTIFY_destroy(&sock->dn);
    }
    // The watches go before close, because the system may give the same descriptor number to the
    // next file opened.
    remove_handler(&sock->read_h);
    remove_handler(&sock->write_h);
    remove_handler(&sock->except_h);
    if ((sock->flags & OOSOCK_OWNS_FD_FLG) && sock->fd >= 0) {
        close(sock->fd);
        sock->fd = -1;
    }
    if (sock->requests.items) {
        while (sock->requests.count > 0) {
            auto *req = (OOSOCK_REQUEST *)PTRVEC_removeHead(&sock->requests);
            if (req->failure)
                req->failure(req->user);
            free(req);
        }
        PTRVEC_destructor(&sock->requests);
    }
    return sock;
}

// No bytes move in this call, so neither callback runs from inside it. The buffer is not copied
// and must stay valid until a callback runs or the request is cancelled.
OOSOCK_REQUEST *OOSOCK_request(OOSOCK *sock, int kind, void *start, uint32_t size, OOSOCK_callback completion,
                               OOSOCK_callback failure, void *user)
{
    if (sock->flags & (OOSOCK_DESTROYED_FLG | OOSOCK_DEAD_FLG))
        return nullptr;
    auto *req = (OOSOCK_REQUEST *)malloc(sizeof(OOSOCK_REQUEST));
    if (!req) {
        ERRLOG_REPORT("REQUEST_create() failed");
        return nullptr;
    }
    *req = {kind, (unsigned char *)start, size, 0, completion, failure, user};
    if (!PTRVEC_addTail(&sock->requests, req)) {
        ERRLOG_REPORT("PTRVEC_addTail() failed");
        free(req);
        return nullptr;
    }
    if (kind == OOSOCK_SEND && !sock->write_h) {
        sock->write_h =
            EVENTSRV_register_fd_handler(&thread_eventsrv, PRIORITY, sock->fd, EVENTSRV_IO_WRITE, write_h, sock);
        if (!sock->write_h) {
            ERRLOG_REPORT("ITC_register_fd_handler() failed");
            PTRVEC_removeItem(&sock->requests, req);
            free(req);
            return nullptr;
        }
    }
    return req;
}

void OOSOCK_cancel(OOSOCK *sock, OOSOCK_REQUEST *req)
{
    // Bytes of a partly sent request stay sent, and the next send follows right after them. If no
    // send is left, write_h drops its watch at the next event.
    if (PTRVEC_removeItem(&sock->requests, req))
        free(req);
}

uint64_t OOSOCK_send_backlog(const OOSOCK *sock)
{
    uint64_t n = 0;
    for (uint32_t i = 0; i < sock->requests.count; i++) {
        auto *r = (const OOSOCK_REQUEST *)PTRVEC_at(&sock->requests, i);
        // For example, a send of 1000 bytes with 600 done and an untouched one of 500 give 400 +
        // 500 = 900.
        if (r->kind == OOSOCK_SEND)
            n += r->size - r->done;
    }
    return n;
}

void OOSOCK_yield(OOSOCK *sock) { sock->flags |= OOSOCK_YIELD_FLG; }
