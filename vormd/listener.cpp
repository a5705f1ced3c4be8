/*
 * Opens a non-blocking IPv4 listening socket and has the thread's event server call accept_ready()
 * when connections wait. That handler accepts until the queue is empty and passes each descriptor
 * to the owner's callback. When descriptors or memory run short, the read watch gives way to a
 * timer, and resume() puts it back, so at most one of read_h and pause_h is set.
 */
#include "listener.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/errlog.h"

namespace {

const int PRIORITY = 100;

int accept_ready(void *arg);

int resume(void *arg)
{
    LISTENER *l = (LISTENER *)arg;
    l->pause_h = nullptr; // a one-shot timer goes by itself
    l->read_h = EVENTSRV_register_fd_handler(&thread_eventsrv, PRIORITY, l->fd, EVENTSRV_IO_READ, accept_ready, l);
    if (!l->read_h)
        ERRLOG_REPORT("ITC_register_fd_handler() failed");
    return 0;
}

// Out of descriptors the pending connection stays readable: the watch rests
// for a second instead of spinning.
void pause_accepting(LISTENER *l)
{
    EVENTSRV_remove_handler(&thread_eventsrv, l->read_h);
    l->read_h = nullptr;
    struct timeval delay = {1, 0}, none = {0, 0};
    l->pause_h = EVENTSRV_register_timer_handler(&thread_eventsrv, PRIORITY, &delay, &none, resume, l);
}

int accept_ready(void *arg)
{
    LISTENER *l = (LISTENER *)arg;
    // Drains the queue in one event; the loop ends because the socket is non-blocking and
    // accept4() then fails with EAGAIN.
    for (;;) {
        int fd = accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // The descriptor now belongs to the callback. The loop reads l again afterwards, so
            // the callback must not free the LISTENER.
            l->accept_cb(fd, l->user);
            continue;
        }
        // Neither error concerns the listening socket: a signal interrupted the call, or the peer
        // left before it was accepted.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            ERRLOG_REPORT_ERRNO("accept() failed");
            pause_accepting(l);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ERRLOG_REPORT_ERRNO("accept() failed");
        }
        return 0;
    }
}

} // namespace

LISTENER *LISTENER_constructor(LISTENER *l, uint32_t bind_addr, int port, LISTENER_accept_cb accept_cb, void *user)
{
    memset(l, 0, sizeof *l);
    // 0 is a valid descriptor, so -1 marks "no socket" for the destructor, which also runs on a
    // half-built LISTENER.
    l->fd = -1;
    l->accept_cb = accept_cb;
    l->user = user;
    const char *failed = nullptr;
    int one = 1;
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    // Host order becomes network order: 0x7F000001 is stored as the bytes 127, 0, 0, 1.
    addr.sin_addr.s_addr = htonl(bind_addr);
    addr.sin_port = htons((uint16_t)port);
    socklen_t len = sizeof addr;
    int fl;
    // The chain stops at the first failure. SO_REUSEADDR has to be set before bind() to have
    // effect on it.
    if ((l->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
        failed = "socket() failed.";
    else if (setsockopt(l->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        failed = "setsockopt() failed.";
    else if (bind(l->fd, (struct sockaddr *)&addr, sizeof addr) != 0)
        failed = "bind() failed.";
    else if (listen(l->fd, SOMAXCONN) != 0)
        failed = "listen() failed.";
    else if ((fl = fcntl(l->fd, F_GETFL)) < 0 || fcntl(l->fd, F_SETFL, fl | O_NONBLOCK) != 0)
        failed = "fcntl() failed.";
    else if (getsockname(l->fd, (struct sockaddr *)&addr, &len) != 0)
        failed = "getsockname() failed.";
    // Logged before the destructor runs, because close() may change errno.
    if (failed) {
        ERRLOG_REPORT_ERRNO("%s", failed);
        LISTENER_destructor(l);
        return nullptr;
    }
    // Read back from the socket, so a request for port 0 yields the number the kernel chose.
    l->port = ntohs(addr.sin_port);
    l->read_h = EVENTSRV_register_fd_handler(&thread_eventsrv, PRIORITY, l->fd, EVENTSRV_IO_READ, accept_ready, l);
    if (!l->read_h) {
        ERRLOG_REPORT("ITC_register_fd_handler() failed");
        LISTENER_destructor(l);
        return nullptr;
    }
    return l;
}

LISTENER *LISTENER_destructor(LISTENER *l)
{
    if (l->read_h)
        EVENTSRV_remove_handler(&thread_eventsrv, l->read_h);
    if (l->pause_h)
        EVENTSRV_remove_handler(&thread_eventsrv, l->pause_h);
    l->read_h = l->pause_h = nullptr;
    if (l->fd >= 0)
        close(l->fd);
    l->fd = -1;
    return l;
}
