/*
 * Keeps one non-blocking stream connection to a hub, over TCP or a unix socket, driven by event
 * server callbacks. Received bytes are either cut into frames and handed to matching subscriptions
 * or, in raw mode, stripped of hub frames and passed to conf.raw. Output shares one queue:
 * queue_bytes appends, flush writes, and a write watch carries on when the socket is full. Failed
 * and lost connections end in close_socket, after which ZVCLIENT_disconnect arms a retry timer
 * unless the client has given up. Program callbacks may end the connection, so the read path
 * checks fd again after them.
 */
#include "runtime/zvclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "runtime/errlog.h"
#include "runtime/zvmsg.h"
#include "runtime/zvprog.h"
#include "runtime/zvwire.h"

namespace {

const int PRIORITY = 10;
const int START_WAIT_MS = 2000; // how long a start that must be decided waits for the connect
const int STRIP_FLUSH_MS = 200; // held POS bytes come out when nothing more arrives for this long

// Clears the handle after removal, so a null handle means "not registered" throughout and removing
// twice does nothing.
void remove_handler(ZVCLIENT *client, EVENTSRV_HANDLER **h)
{
    if (*h) {
        EVENTSRV_remove_handler(client->srv, *h);
        *h = nullptr;
    }
}

ZVCLIENT_SUB *sub_at(const ZVCLIENT *client, uint32_t i) { return (ZVCLIENT_SUB *)PTRVEC_at(&client->subs, i); }

// ORs the ids of the live subscriptions into the configured mask: ids 1 and 4 give 5, and the
// wildcard id -1 sets all 32 bits.
int32_t registration_mask(const ZVCLIENT *client)
{
    int32_t mask = client->conf.reg_mask;
    for (uint32_t i = 0; i < client->subs.count; i++) {
        if (!sub_at(client, i)->removed)
            mask |= sub_at(client, i)->id;
    }
    return mask;
}

bool wants_registration(const ZVCLIENT *client) { return client->name || client->subs.count > 0; }

const char *peer_text(const ZVCLIENT *client, char *buf, size_t n)
{
    if (client->unix_path)
        snprintf(buf, n, "%s", client->unix_path);
    else
        snprintf(buf, n, "%s:%hu", client->host, client->port);
    return buf;
}

// Brings the client back to the unconnected state from any stage, also when no socket is open.
// Subscriptions and a pending registration survive it, since they belong to the client and not to
// the connection.
void close_socket(ZVCLIENT *client)
{
    // The watches go before the descriptor is closed, because the system may hand the same number
    // to the next file opened. connect_h may also hold the retry timer, which stops here as well.
    remove_handler(client, &client->read_h);
    remove_handler(client, &client->reg_h);
    remove_handler(client, &client->write_h);
    remove_handler(client, &client->connect_h);
    remove_handler(client, &client->strip_h);
    if (client->fd >= 0) {
        if (close(client->fd) != 0)
            ERRLOG_report_errno_at(__FILE__, __LINE__, "close() failed");
        client->fd = -1;
    }
    // Unsent output and half a received frame mean nothing on a new connection, which would
    // otherwise start in the middle of a message.
    client->tx_len = 0;
    client->rx_len = 0;
    client->established = 0;
    client->flags &= ~ZVCLIENT_CORKED_FLG;
    HUBSTRIP_init(&client->strip);
    // What the connection's peer sent is counted up to its end.
    LOGLIMIT_flush(&client->skipped_log);
    LOGLIMIT_flush(&client->bad_size_log);
    LOGLIMIT_flush(&client->full_log);
}

// The hub is gone for good under the program's rule: no link, no retry.
void give_up(ZVCLIENT *client, int status)
{
    close_socket(client);
    client->flags |= ZVCLIENT_GAVE_UP_FLG;
    // A negative status leaves the program running without its hub.
    if (status >= 0)
        ZVPROG_quit(status);
}

// Ends an established connection under the program's rule for a lost hub.
void end_connection(ZVCLIENT *client)
{
    if (client->conf.lost_message)
        ERRLOG_report("%s", client->conf.lost_message);
    // Zero or more is the status for ZVPROG_quit; a negative value means reconnecting.
    if (client->conf.on_lost >= 0) {
        give_up(client, client->conf.on_lost);
        if (client->conf.on_disconnect)
            client->conf.on_disconnect(client->conf.user);
        return;
    }
    ZVCLIENT_disconnect(client);
    // The callback comes last, once the client is closed and the retry is settled, so the program
    // sees a consistent state and may act on the client. A program calling ZVCLIENT_disconnect
    // itself gets no such callback.
    if (client->conf.on_disconnect)
        client->conf.on_disconnect(client->conf.user);
}

// A socket that cannot be written any more: shut it down so that the read
// watch sees the end of the connection and ends it in one place.
void write_failed(ZVCLIENT *client)
{
    ERRLOG_report_errno_at(__FILE__, __LINE__, "write() failed");
    // The queue is dropped, as part of a message may already be out. fd stays open here, so
    // callers further up the stack still hold a valid descriptor until the read watch closes it.
    client->tx_len = 0;
    remove_handler(client, &client->write_h);
    shutdown(client->fd, SHUT_RDWR);
}

int zvclient_write_h(void *arg);

// Writes as much of the queue as the socket takes now; -1 when the socket failed.
int flush(ZVCLIENT *client)
{
    // A corked link only gathers; this counts as success, not as failure.
    if (client->flags & ZVCLIENT_CORKED_FLG)
        return 0;
    int done = 0;
    while (done < client->tx_len) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE,
        // which by default ends the process.
        ssize_t w = send(client->fd, client->tx_buf + done, (size_t)(client->tx_len - done), MSG_NOSIGNAL);
        if (w > 0) {
            done += (int)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A return of 0 sets no errno, so one is supplied for the report.
        if (w == 0)
            errno = EPIPE;
        write_failed(client);
        return -1;
    }
    // The unsent rest moves to the front, so the queue always starts at tx_buf[0].
    memmove(client->tx_buf, client->tx_buf + done, (size_t)(client->tx_len - done));
    client->tx_len -= done;
    // The write watch exists only while bytes wait. A socket with room is writable nearly all the
    // time, so a watch left on an empty queue would keep waking the loop.
    if (client->tx_len == 0) {
        remove_handler(client, &client->write_h);
    } else if (!client->write_h) {
        client->write_h = EVENTSRV_register_fd_handler(client->srv, PRIORITY, client->fd, EVENTSRV_IO_WRITE,
                                                       zvclient_write_h, client);
    }
    return 0;
}

int zvclient_write_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    // The length before the flush shows whether anything went out; the written callback is due
    // only on progress, which a corked link does not make.
    int queued = client->tx_len;
    // The program's call may end the link: nothing of it is touched after.
    if (flush(client) == 0 && client->tx_len < queued && client->written)
        client->written(client->conf.user);
    return 0;
}

// Writes what a corked link gathered so far; the link stays corked.
void write_gathered(ZVCLIENT *client)
{
    client->flags &= ~ZVCLIENT_CORKED_FLG;
    int rc = flush(client);
    // The cork returns only if the socket still works; after a failure the connection is on its
    // way to being closed.
    if (rc == 0)
        client->flags |= ZVCLIENT_CORKED_FLG;
}

// Queues bytes that must go out whole behind what is already queued and
// writes what the socket takes.
int zvreg_h(void *arg);

// Returns 0 when the bytes are queued or written and -1 when they are refused or the socket fails.
// So 0 does not mean that the hub has received them.
int queue_bytes(ZVCLIENT *client, const unsigned char *bytes, int n)
{
    if (!ZVCLIENT_connected(client))
        return -1;
    // A registration still to be sent goes ahead of what the program sends.
    if (client->flags & ZVCLIENT_REG_PENDING_FLG)
        zvreg_h(client);
    // What a corked link gathered goes out before anything is dropped.
    if (client->tx_len + n > client->conf.tx_max && (client->flags & ZVCLIENT_CORKED_FLG))
        write_gathered(client);
    // Messages are refused whole, since a truncated one would garble the stream for whatever
    // follows it.
    if (client->tx_len + n > client->conf.tx_max) {
        LOGLIMIT_REPORT(&client->full_log, "hub output queue full (%d bytes): message dropped.", client->tx_len);
        return -1;
    }
    if (client->tx_len + n > client->tx_cap) {
        // Capacity starts at 1024 and doubles until the bytes fit: 3000 bytes in an empty queue
        // allocate 4096. The buffer is kept across reconnects and freed by the destructor.
        int cap = client->tx_cap ? client->tx_cap : 1024;
        while (cap < client->tx_len + n)
            cap *= 2;
        unsigned char *buf = (unsigned char *)realloc(client->tx_buf, (size_t)cap);
        if (!buf) {
            ERRLOG_report_at(__FILE__, __LINE__, "realloc() failed.");
            return -1;
        }
        client->tx_buf = buf;
        client->tx_cap = cap;
    }
    memcpy(client->tx_buf + client->tx_len, bytes, (size_t)n);
    client->tx_len += n;
    return flush(client);
}

// Sends the registration with the mask of the subscriptions made so far.
int zvreg_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    remove_handler(client, &client->reg_h);
    ZV_HDR h;
    // The mask travels in the header field that other messages use for flags, and the client's
    // name in the tag field. There is no payload, so the frame is exactly ZV_FRAME_OVERHEAD bytes.
    zvwire_hdr_set(&h, ZV_MSG_REGISTER, client->conf.reg_id, registration_mask(client), 0, client->name);
    unsigned char frame[ZV_FRAME_OVERHEAD];
    long n = zvwire_frame_encode(&h, nullptr, frame, sizeof frame);
    // The flag must be down before queue_bytes runs, because queue_bytes calls back into this
    // function while it is set and the two would recurse without end. It is raised again if the
    // registration could not be queued.
    client->flags &= ~ZVCLIENT_REG_PENDING_FLG;
    if (n != (long)sizeof frame || queue_bytes(client, frame, (int)n) != 0)
        client->flags |= ZVCLIENT_REG_PENDING_FLG;
    return 0;
}

// Waits for the loop to find the socket writable instead of sending at once, so several
// subscriptions made in a row share one registration.
void queue_registration(ZVCLIENT *client)
{
    client->flags |= ZVCLIENT_REG_PENDING_FLG;
    if (!client->reg_h)
        client->reg_h =
            EVENTSRV_register_fd_handler(client->srv, PRIORITY, client->fd, EVENTSRV_IO_WRITE, zvreg_h, client);
}

// Hands one checked frame to the matching subscriptions in list order. Byte 0 is the opening
// brace, so header decoding and callbacks start at frame + 1.
void dispatch(ZVCLIENT *client, const unsigned char *frame)
{
    ZV_HDR h;
    zvwire_hdr_decode(frame + 1, &h);
    if (!zvmsg_payload_ok(&h, "zvclient", &client->bad_size_log))
        return;
    // While this count is above zero, ZVCLIENT_unsubscribe only marks entries, so the pointers and
    // indexes used by the loop stay valid when a callback unsubscribes itself or another.
    client->dispatching++;
    // The count is taken up front, so a subscription added by a callback does not see the message
    // being delivered.
    uint32_t n = client->subs.count;
    for (uint32_t i = 0; i < n && i < client->subs.count; i++) {
        ZVCLIENT_SUB *sub = sub_at(client, i);
        if (sub->removed)
            continue;
        // -1 matches anything. Ids are compared for equality here, though they are combined as
        // bits in the registration mask.
        if ((sub->id == -1 || sub->id == h.id) && (sub->type == -1 || sub->type == h.type))
            sub->callback(frame + 1, sub->user);
    }
    client->dispatching--;
}

// Frees the entries that were unsubscribed during a dispatch, once no dispatch is running.
void prune_removed(ZVCLIENT *client)
{
    if (client->dispatching || !(client->flags & ZVCLIENT_PRUNE_FLG))
        return;
    client->flags &= ~ZVCLIENT_PRUNE_FLG;
    // The index stays put after a removal, so the entry that takes over the slot is looked at too.
    for (uint32_t i = 0; i < client->subs.count;) {
        ZVCLIENT_SUB *sub = sub_at(client, i);
        if (sub->removed) {
            PTRVEC_removeItem(&client->subs, sub);
            free(sub);
        } else {
            i++;
        }
    }
}

int strip_flush_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    // The timer fires once, so its handle is forgotten before the program's callback runs; a close
    // from inside that callback then does not remove it again.
    client->strip_h = nullptr;
    unsigned char held[HUBSTRIP_HOLD_MAX];
    int n = HUBSTRIP_flush(&client->strip, held);
    if (n > 0)
        client->conf.raw(held, n, client->conf.user);
    return 0;
}

// Raw mode: the POS bytes of one read go to the program, the hub's broadcast
// frames taken out; bytes that may still begin one wait for the next read.
void take_raw(ZVCLIENT *client, int n)
{
    // Room for a full read plus the bytes held back from earlier ones, which may come out
    // together.
    unsigned char pos[ZVCLIENT_RX_SIZE + HUBSTRIP_HOLD_MAX];
    int kept = HUBSTRIP_feed(&client->strip, client->rx_buf, n, pos);
    // New input restarts the quiet period, so the old timer goes first.
    remove_handler(client, &client->strip_h);
    if (kept > 0)
        client->conf.raw(pos, kept, client->conf.user);
    // The callback may have closed the connection, in which case no timer may be left behind.
    // Otherwise 200 ms becomes 200 000 us, with a zero repeat for a single shot.
    if (client->fd >= 0 && client->strip.held_len > 0) {
        struct timeval delay = {0, STRIP_FLUSH_MS * 1000}, once = {0, 0};
        client->strip_h = EVENTSRV_register_timer_handler(client->srv, PRIORITY, &delay, &once, strip_flush_h, client);
    }
}

int zvclient_read_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    ssize_t r;
    // Kept apart from errno, which the callbacks run between the read and the check below may
    // overwrite.
    int read_errno = 0;
    if (client->conf.raw) {
        do
            r = read(client->fd, client->rx_buf, sizeof client->rx_buf);
        while (r < 0 && errno == EINTR);
        read_errno = r < 0 ? errno : 0;
        if (r > 0) {
            client->reads++;
            take_raw(client, (int)r);
        }
    } else {
        // Stands for "nothing wrong" if the buffer is already full and the loop makes no read; a 0
        // here would be taken for the end of the connection.
        r = 1;
        // Reads until the socket is empty, closed or failed, or the buffer is full. What does not
        // fit stays in the socket for a later wake-up.
        while (client->rx_len < ZVCLIENT_RX_SIZE) {
            r = read(client->fd, client->rx_buf + client->rx_len, (size_t)(ZVCLIENT_RX_SIZE - client->rx_len));
            if (r <= 0) {
                read_errno = r < 0 ? errno : 0;
                if (r < 0 && read_errno == EINTR)
                    continue;
                break;
            }
            client->rx_len += (int)r;
        }
        client->reads++;
        // Frames are delivered before the result of the last read is judged, so messages that
        // arrived just ahead of the hub's close are not lost.
        ZVCLIENT_take_frames(client);
        prune_removed(client);
    }
    if (client->fd < 0) // a callback ended the connection
        return 0;
    if (r == 0) {
        if (client->conf.closed_message)
            ERRLOG_REPORT("%s", client->conf.closed_message);
        else
            ERRLOG_DEBUG("connection closed.");
        end_connection(client);
    } else if (r < 0 && read_errno != EAGAIN && read_errno != EWOULDBLOCK && read_errno != 0) {
        // Put back for the report, which takes its error text from errno.
        errno = read_errno;
        ERRLOG_report_errno_at(__FILE__, __LINE__, "read() failed");
        end_connection(client);
    }
    return 0;
}

// Reads from the hub unless the program holds its input back.
void watch_input(ZVCLIENT *client)
{
    if (client->read_h || client->fd < 0 || (client->flags & ZVCLIENT_HELD_FLG))
        return;
    client->read_h =
        EVENTSRV_register_fd_handler(client->srv, PRIORITY, client->fd, EVENTSRV_IO_READ, zvclient_read_h, client);
}

// Common end of the ways to get a link: an immediate connect, a finished one, a waited start and
// an attached descriptor.
void connected(ZVCLIENT *client)
{
    char peer[128];
    ERRLOG_DEBUG("connect(\"%s\") succeeded.", peer_text(client, peer, sizeof peer));
    remove_handler(client, &client->connect_h);
    // Set before on_connect, so the program can already send from that callback. The registration
    // is marked pending before it too, which lets queue_bytes put it ahead of such a send.
    client->established = 1;
    watch_input(client);
    // The registration is sent once the loop runs, with every subscription
    // made by then, or ahead of the first thing the program sends.
    if (wants_registration(client))
        client->flags |= ZVCLIENT_REG_PENDING_FLG;
    if (client->flags & ZVCLIENT_REG_PENDING_FLG)
        queue_registration(client);
    if (client->conf.on_connect)
        client->conf.on_connect(client->conf.user);
}

// An attempt that did not connect: the start rule decides on the first one,
// later ones are retried.
void report_connect_failure(const ZVCLIENT *client, int err)
{
    // A line from the configuration is used as a format and must take a string and an unsigned
    // short, in that order. An empty line silences the report. For a unix socket the arguments are
    // its path and port 0.
    const char *line =
        client->conf.connect_failed_line ? client->conf.connect_failed_line : "connect(\"%s:%hu\") failed";
    if (!*line)
        return;
    errno = err;
    ERRLOG_report_errno_at(__FILE__, __LINE__, line, client->unix_path ? client->unix_path : client->host,
                           client->unix_path ? (unsigned short)0 : client->port);
}

// ZVCLIENT_disconnect does more than close here: it also arms the timer for the next attempt.
void attempt_failed(ZVCLIENT *client, int err)
{
    report_connect_failure(client, err);
    ZVCLIENT_disconnect(client);
}

// Writability only says that the attempt is decided; SO_ERROR tells how. Zero means connected,
// while an attempt still under way leaves the watch in place.
int zvclient_connect_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(client->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        err = errno;
    if (err == EINTR || err == EINPROGRESS)
        return 0;
    if (err != 0)
        attempt_failed(client, err);
    else
        connected(client);
    return 0;
}

int zvclient_retry_h(void *arg)
{
    ZVCLIENT_connect((ZVCLIENT *)arg);
    return 0;
}

int new_socket(const ZVCLIENT *client)
{
    int fd = socket(client->unix_path ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "socket() failed");
        return -1;
    }
    // TCP only: keepalive lets the system notice a dead peer on an idle link, and TCP_NODELAY
    // sends small frames without holding them back to be merged.
    int on = 1;
    if (!client->unix_path && (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
                               setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "setsockopt() failed");
        close(fd);
        return -1;
    }
    return fd;
}

// Starts a connect; 0 connected, EINPROGRESS under way, else the error.
int start_connect(ZVCLIENT *client)
{
    int rc;
    if (client->unix_path) {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", client->unix_path);
        rc = connect(client->fd, (struct sockaddr *)&addr, sizeof addr);
    } else {
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(client->port);
        inet_pton(AF_INET, client->host, &addr.sin_addr);
        rc = connect(client->fd, (struct sockaddr *)&addr, sizeof addr);
    }
    if (rc == 0)
        return 0;
    // A unix socket whose backlog is full answers EAGAIN: wait as for TCP.
    return errno == EAGAIN ? EINPROGRESS : errno;
}

// Waits for a connect under way to be decided: 0 or its error.
int wait_connect(int fd, int timeout_ms)
{
    // Blocks the calling thread, so it serves only the start, before the program depends on its
    // loop. A signal restarts the wait, and running out of time is reported as ETIMEDOUT.
    struct pollfd p = {fd, POLLOUT, 0};
    int n;
    while ((n = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (n == 0)
        return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    if (n < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

} // namespace

// An open descriptor is not enough: while a connect is under way fd is set but established is
// still 0.
int ZVCLIENT_connected(const ZVCLIENT *client) { return client->fd >= 0 && client->established; }

// Cuts the receive buffer into frames, dispatches the good ones and returns the number of bytes
// skipped. With 2 stray bytes, a whole 10-byte frame and 3 bytes of another, off goes to 2, then
// 12, and the last 3 bytes move to the front to be completed by the next read.
int ZVCLIENT_take_frames(ZVCLIENT *client)
{
    int off = 0, skipped = 0;
    while (off < client->rx_len) {
        const unsigned char *p = client->rx_buf + off;
        int avail = client->rx_len - off;
        if (p[0] != '{') {
            const void *next = memchr(p, '{', (size_t)avail);
            int skip = next ? (int)((const unsigned char *)next - p) : avail;
            skipped += skip;
            off += skip;
            continue;
        }
        long size = zvmsg_frame_size(p, avail);
        // Zero means that too few bytes are here to tell the size, so the rest waits for more
        // input. A negative size marks bytes that cannot be a frame.
        if (size == 0)
            break;
        bool bad = size < 0 || size > (long)ZV_FRAME_MAX;
        if (!bad && avail < size)
            break;
        int n = (int)size;
        // The check must pass and agree on the size. Otherwise only the brace is skipped and not
        // the claimed length, since a real frame may begin inside the false one.
        if (bad || zvmsg_frame_check(p, &n) != 0 || n != size) {
            skipped++; // not a frame after all: look for the next start
            off++;
            continue;
        }
        dispatch(client, p);
        off += (int)size;
        // close_socket has set rx_len to 0, so moving the rest with the old offset would use a
        // negative length.
        if (client->fd < 0) // a callback ended the client's connection
            return skipped;
    }
    memmove(client->rx_buf, client->rx_buf + off, (size_t)(client->rx_len - off));
    client->rx_len -= off;
    if (skipped > 0)
        LOGLIMIT_REPORT(&client->skipped_log, "%d bytes from the hub were not hub frames and were skipped.", skipped);
    return skipped;
}

// Makes one attempt without waiting, for the start and for each retry. The outcome is known at
// once or comes through zvclient_connect_h.
void ZVCLIENT_connect(ZVCLIENT *client)
{
    // This slot holds either the connect watch or the retry timer. Removing it first stops the
    // repeating timer while the new attempt runs.
    remove_handler(client, &client->connect_h);
    if (client->fd >= 0) {
        close(client->fd);
        client->fd = -1;
    }
    client->established = 0;
    int err;
    if ((client->fd = new_socket(client)) < 0)
        err = errno;
    else
        err = start_connect(client);
    if (err == 0) {
        connected(client);
    } else if (err == EINPROGRESS) {
        char peer[128];
        ERRLOG_DEBUG("trying to connect(\"%s\")...", peer_text(client, peer, sizeof peer));
        client->connect_h = EVENTSRV_register_fd_handler(client->srv, PRIORITY, client->fd, EVENTSRV_IO_WRITE,
                                                         zvclient_connect_h, client);
    } else {
        attempt_failed(client, err);
    }
}

// Closes the link and, unless the client has given up, schedules reconnecting. Calling it again
// leaves a single timer, because close_socket removes the earlier one.
void ZVCLIENT_disconnect(ZVCLIENT *client)
{
    close_socket(client);
    // A descriptor handed in from outside cannot be opened anew, so its loss is final.
    if (client->flags & ZVCLIENT_ATTACHED_FLG)
        client->flags |= ZVCLIENT_GAVE_UP_FLG;
    if (client->flags & ZVCLIENT_GAVE_UP_FLG)
        return;
    // A new connection knows nothing of the earlier registration, so it has to be sent again.
    if (wants_registration(client))
        client->flags |= ZVCLIENT_REG_PENDING_FLG;
    if (client->conf.retry_message)
        ERRLOG_report("%s", client->conf.retry_message);
    // Splits milliseconds into the two fields: 2500 becomes 2 s and 500 000 us. The same value
    // serves as first delay and as repeat.
    struct timeval every = {client->conf.retry_ms / 1000, (client->conf.retry_ms % 1000) * 1000};
    client->connect_h =
        EVENTSRV_register_timer_handler(client->srv, PRIORITY, &every, &every, zvclient_retry_h, client);
}

namespace {

// Sets the client up from conf without connecting; null when conf is bad.
ZVCLIENT *setup(ZVCLIENT *client, const ZVCLIENT_CONF *conf)
{
    memset(client, 0, sizeof *client);
    // 0 is a valid descriptor, so the cleared structure needs -1 to mean "no socket".
    client->fd = -1;
    client->srv = &thread_eventsrv;
    client->conf = *conf;
    ZVCLIENT_CONF *c = &client->conf;
    if (!c->host)
        c->host = "127.0.0.1";
    if (!c->port)
        c->port = 10162;
    if (c->retry_ms <= 0)
        c->retry_ms = ZVCLIENT_RETRY_SEC * 1000;
    if (c->tx_max <= 0)
        c->tx_max = ZVCLIENT_TX_MAX;
    client->port = c->port;
    HUBSTRIP_init(&client->strip);
    struct in_addr probe;
    // Checked once here, so start_connect can convert the address without looking at the result.
    // Host names are not resolved.
    if (!c->unix_path && inet_pton(AF_INET, c->host, &probe) != 1) {
        ERRLOG_report_at(__FILE__, __LINE__, "hub address \"%s\" is not a dotted IPv4 address.", c->host);
        return nullptr;
    }
    if (!PTRVEC_constructor(&client->subs, 10)) {
        ERRLOG_report_at(__FILE__, __LINE__, "PTRVEC_constructor() failed.");
        return nullptr;
    }
    client->host = strdup(c->host);
    client->unix_path = c->unix_path ? strdup(c->unix_path) : nullptr;
    client->name = c->name ? strdup(c->name) : nullptr;
    if (!client->host || (c->unix_path && !client->unix_path) || (c->name && !client->name)) {
        ERRLOG_report_at(__FILE__, __LINE__, "strdup() failed.");
        ZVCLIENT_destructor(client);
        return nullptr;
    }
    // The configuration now points at the client's own copies, so the caller may free these three
    // strings. Its other strings are not copied and must outlive the client.
    c->host = client->host;
    c->unix_path = client->unix_path;
    c->name = client->name;
    return client;
}

} // namespace

// Takes over a descriptor that is already connected and owns it from the call on: it is closed
// even when the setup fails. on_connect runs before this returns.
ZVCLIENT *ZVCLIENT_attach(ZVCLIENT *client, int fd, const ZVCLIENT_CONF *conf)
{
    if (!setup(client, conf)) {
        close(fd);
        return nullptr;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        ERRLOG_report_errno_at(__FILE__, __LINE__, "fcntl() failed");
    client->fd = fd;
    client->flags |= ZVCLIENT_ATTACHED_FLG;
    connected(client);
    return client;
}

// Opens a client under its start rule. With ZVCLIENT_RETRY it returns while the connect may still
// be under way; otherwise it blocks until the first attempt is decided.
ZVCLIENT *ZVCLIENT_open(ZVCLIENT *client, const ZVCLIENT_CONF *conf)
{
    if (!setup(client, conf))
        return nullptr;
    ZVCLIENT_CONF *c = &client->conf;
    if (c->on_start_fail == ZVCLIENT_RETRY) {
        ZVCLIENT_connect(client);
        return client;
    }
    // The start must be decided now: one attempt, waited for.
    int err = (client->fd = new_socket(client)) < 0 ? errno : start_connect(client);
    if (err == EINPROGRESS)
        err = wait_connect(client->fd, START_WAIT_MS);
    if (err == 0) {
        connected(client);
        return client;
    }
    report_connect_failure(client, err);
    close_socket(client);
    client->flags |= ZVCLIENT_GAVE_UP_FLG;
    // The program gets a client without a link and without a retry timer, on which sends return
    // -1. Under the other rules the failed start yields null.
    if (c->on_start_fail == ZVCLIENT_RUN_WITHOUT)
        return client;
    ZVCLIENT_destructor(client);
    return nullptr;
}

// Shorthand for a client that retries both a failed start and a lost connection, so a hub that is
// down does not make it return null.
ZVCLIENT *ZVCLIENT_constructor(ZVCLIENT *client, const char *name, const char *host, uint16_t port,
                               ZVCLIENT_CONN_CB on_connect, ZVCLIENT_CONN_CB on_disconnect, void *user)
{
    ZVCLIENT_CONF conf = {};
    conf.name = name;
    conf.host = host ? host : "";
    conf.port = port;
    conf.on_start_fail = ZVCLIENT_RETRY;
    conf.on_lost = ZVCLIENT_RETRY;
    conf.on_connect = on_connect;
    conf.on_disconnect = on_disconnect;
    conf.user = user;
    return ZVCLIENT_open(client, &conf);
}

// Releases what the client owns but not the ZVCLIENT structure itself. It must not run inside a
// subscription callback, as dispatch still uses the client afterwards. setup also calls it on a
// half-built client, where unset pointers are null.
ZVCLIENT *ZVCLIENT_destructor(ZVCLIENT *client)
{
    close_socket(client);
    if (client->subs.items) {
        while (void *sub = PTRVEC_removeHead(&client->subs))
            free(sub);
        PTRVEC_destructor(&client->subs);
    }
    free(client->name);
    free(client->host);
    free(client->unix_path);
    free(client->tx_buf);
    client->name = client->host = client->unix_path = nullptr;
    client->tx_buf = nullptr;
    client->tx_len = client->tx_cap = 0;
    return client;
}

// Returns the handle that ZVCLIENT_unsubscribe takes; the client owns it. Null means that memory
// ran out and nothing was added.
ZVCLIENT_SUB *ZVCLIENT_subscribe(ZVCLIENT *client, int32_t id, int32_t type, ZVCLIENT_MSG_CB callback, void *user)
{
    ZVCLIENT_SUB *sub = (ZVCLIENT_SUB *)calloc(1, sizeof *sub);
    if (!sub)
        return nullptr;
    sub->id = id;
    sub->type = type;
    sub->callback = callback;
    sub->user = user;
    if (!PTRVEC_addTail(&client->subs, sub)) {
        free(sub);
        return nullptr;
    }
    // Without a link the flag alone is enough, as connected() acts on it. With one, a registration
    // already waiting in reg_h will include this subscription, because the mask is built when it
    // is sent.
    if (!ZVCLIENT_connected(client)) {
        ERRLOG_DEBUG("deferring register to zvreg()");
        client->flags |= ZVCLIENT_REG_PENDING_FLG;
    } else if (!client->reg_h) {
        ERRLOG_DEBUG("registering to zvreg()");
        queue_registration(client);
    }
    return sub;
}

void ZVCLIENT_unsubscribe(ZVCLIENT *client, ZVCLIENT_SUB *sub)
{
    uint32_t slot;
    // A handle that is not in the list is ignored. No registration is sent from here; the smaller
    // mask goes out with the next one.
    if (PTRVEC_find(&client->subs, &slot, sub) != 0)
        return;
    if (client->dispatching) {
        // The dispatch loop still walks the list; free it once that is over.
        sub->removed = 1;
        client->flags |= ZVCLIENT_PRUNE_FLG;
        return;
    }
    PTRVEC_removeItem(&client->subs, sub);
    free(sub);
}

// Encodes one message on the stack and queues it, so data may be reused as soon as this returns.
int ZVCLIENT_send(ZVCLIENT *client, int32_t type, int32_t id, int32_t flags, const char *tag, const void *data,
                  int32_t len)
{
    unsigned char frame[ZV_FRAME_MAX];
    ZV_HDR h;
    zvwire_hdr_set(&h, type, id, flags, len, tag);
    long n = zvwire_frame_encode(&h, data, frame, sizeof frame);
    if (n < 0) {
        ERRLOG_report_at(__FILE__, __LINE__, "hub message of type %d with %d data bytes not sent.", type, len);
        return -1;
    }
    return queue_bytes(client, frame, (int)n);
}

int ZVCLIENT_send_cod(ZVCLIENT *client, int32_t flags, const char *tag, const ZV_COD *cod)
{
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(cod, data);
    return ZVCLIENT_send(client, ZV_MSG_COD, ZV_ID_RPORT, flags, tag, data, ZV_COD_SIZE);
}

// Queues bytes as they are, without a frame around them. A pending registration still goes ahead
// of them, and zero bytes succeed even without a link.
int ZVCLIENT_send_bytes(ZVCLIENT *client, const void *bytes, int n)
{
    if (n < 0)
        return -1;
    return n == 0 ? 0 : queue_bytes(client, (const unsigned char *)bytes, n);
}

void ZVCLIENT_on_written(ZVCLIENT *client, ZVCLIENT_CONN_CB written) { client->written = written; }

// Returns the free space in the queue, which may still be less than want. With tx_max 1000 and 900
// bytes gathered, a want of 200 makes a corked link write first; if the socket takes it all, the
// result is 1000.
int ZVCLIENT_room(ZVCLIENT *client, int want)
{
    if (client->conf.tx_max - client->tx_len < want && (client->flags & ZVCLIENT_CORKED_FLG) &&
        ZVCLIENT_connected(client))
        write_gathered(client);
    return client->conf.tx_max - client->tx_len;
}

// While input is held, unread bytes stay in the socket, so a fast sender is slowed by the system's
// own flow control. The flag also keeps a new connection from being read until the hold is lifted.
void ZVCLIENT_hold_input(ZVCLIENT *client, int on)
{
    if (on) {
        client->flags |= ZVCLIENT_HELD_FLG;
        remove_handler(client, &client->read_h);
        return;
    }
    client->flags &= ~ZVCLIENT_HELD_FLG;
    if (client->established)
        watch_input(client);
}

// Gathers small messages into fewer writes until it is switched off. close_socket clears the cork,
// so it has to be set again after a reconnect.
void ZVCLIENT_cork(ZVCLIENT *client, int on)
{
    if (on) {
        client->flags |= ZVCLIENT_CORKED_FLG;
        return;
    }
    client->flags &= ~ZVCLIENT_CORKED_FLG;
    // Whatever the socket does not take now is left to the write watch that flush registers.
    if (ZVCLIENT_connected(client) && client->tx_len > 0)
        flush(client);
}
