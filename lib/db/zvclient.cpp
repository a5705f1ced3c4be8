/*
 * Runs the hub connection as handlers on the thread's event server. ZVCLIENT_connect starts an
 * attempt, zvclient_connect_h settles it and sets the read watch, and ZVCLIENT_disconnect closes
 * the socket and arms the timer that leads back to ZVCLIENT_connect. Input goes from
 * zvclient_read_h through ZVCLIENT_take_frames and dispatch to the subscribers; output goes
 * through queue_frame and flush, with a write watch for the rest. The fields fd and connect_h
 * together hold the connection state. Callbacks may unsubscribe or disconnect in the middle of
 * input, so subscriptions and socket are checked again after them.
 */
#include "db/zvclient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/errlog.h"
#include "runtime/zvmsg.h"
#include "runtime/zvwire.h"

namespace {

const int PRIORITY = 10;

EVENTSRV *server() { return &thread_eventsrv; }

void remove_handler(EVENTSRV_HANDLER **h)
{
    if (*h) {
        EVENTSRV_remove_handler(server(), *h);
        *h = nullptr;
    }
}

ZVCLIENT_SUB *sub_at(const ZVCLIENT *client, uint32_t i) { return (ZVCLIENT_SUB *)PTRVEC_at(&client->subs, i); }

// Ids 1 and 4 give the mask 5; an id of -1 sets all bits. Removed subscriptions are skipped
// because they stay listed until prune_removed runs.
int32_t registration_mask(const ZVCLIENT *client)
{
    int32_t mask = 0;
    for (uint32_t i = 0; i < client->subs.count; i++) {
        if (!sub_at(client, i)->removed)
            mask |= sub_at(client, i)->id;
    }
    return mask;
}

// Ends an established connection.
void end_connection(ZVCLIENT *client)
{
    // The callback runs after the disconnect, so it finds fd at -1 and the retry timer armed.
    ZVCLIENT_disconnect(client);
    if (client->on_disconnect)
        client->on_disconnect(client->user);
    // Drops a partial frame of the old connection, to which the first bytes of the next one would
    // otherwise be joined.
    client->rx_len = 0;
}

// A socket that cannot be written any more: shut it down so that the read
// watch sees the end of the connection and ends it in one place.
void write_failed(ZVCLIENT *client)
{
    ERRLOG_report_errno_at(__FILE__, __LINE__, "write() failed");
    client->tx_len = 0;
    remove_handler(&client->write_h);
    shutdown(client->fd, SHUT_RDWR);
}

int zvclient_write_h(void *arg);

// Writes as much of the queue as the socket takes now; -1 when the socket failed.
int flush(ZVCLIENT *client)
{
    int done = 0;
    while (done < client->tx_len) {
        ssize_t w = write(client->fd, client->tx_buf + done, (size_t)(client->tx_len - done));
        if (w > 0) {
            done += (int)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (w == 0)
            errno = EPIPE;
        write_failed(client);
        return -1;
    }
    // With 100 bytes queued and 60 taken before EAGAIN, the other 40 move to the front and tx_len
    // becomes 40.
    memmove(client->tx_buf, client->tx_buf + done, (size_t)(client->tx_len - done));
    client->tx_len -= done;
    // The write watch lives only while bytes are queued: an idle socket is nearly always writable,
    // so a watch kept with an empty queue would fire over and over.
    if (client->tx_len == 0) {
        remove_handler(&client->write_h);
    } else if (!client->write_h) {
        client->write_h =
            EVENTSRV_register_fd_handler(server(), PRIORITY, client->fd, EVENTSRV_IO_WRITE, zvclient_write_h, client);
    }
    return 0;
}

int zvclient_write_h(void *arg)
{
    flush((ZVCLIENT *)arg);
    return 0;
}

// During a connect attempt fd is already open but connect_h is still set, so both are tested.
bool connected(const ZVCLIENT *client) { return client->fd >= 0 && !client->connect_h; }

// Queues one whole frame behind what is already queued and writes what it can.
int queue_frame(ZVCLIENT *client, const unsigned char *frame, int n)
{
    if (!connected(client))
        return -1;
    // Refused before anything is copied, so the queue stays as it was and no part of the frame
    // goes out.
    if (client->tx_len + n > ZVCLIENT_TX_MAX) {
        ERRLOG_report_at(__FILE__, __LINE__, "hub output queue full (%d bytes): message dropped.", client->tx_len);
        return -1;
    }
    if (client->tx_len + n > client->tx_cap) {
        // Doubles from 1024, so a need of 3000 bytes gives 4096. The limit of 65536 is itself 1024
        // doubled six times, so the capacity cannot pass it.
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
    memcpy(client->tx_buf + client->tx_len, frame, (size_t)n);
    client->tx_len += n;
    return flush(client);
}

// Sends the registration with the mask in the header's flags and the client's name as its tag. The
// mask is built only when the watch fires, so subscriptions made in the meantime are in it.
int zvreg_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    remove_handler(&client->reg_h);
    ZV_HDR h;
    zvwire_hdr_set(&h, ZV_MSG_REGISTER, 0, registration_mask(client), 0, client->name);
    unsigned char frame[ZV_FRAME_OVERHEAD];
    long n = zvwire_frame_encode(&h, nullptr, frame, sizeof frame);
    // A registration carries no data, so its frame is exactly the overhead. If it could not be
    // queued, a pending flag stays set for the next connect.
    if (n == (long)sizeof frame && queue_frame(client, frame, (int)n) == 0)
        client->flags &= ~ZVCLIENT_REG_PENDING_FLG;
    return 0;
}

void queue_registration(ZVCLIENT *client)
{
    if (!client->reg_h)
        client->reg_h =
            EVENTSRV_register_fd_handler(server(), PRIORITY, client->fd, EVENTSRV_IO_WRITE, zvreg_h, client);
}

void dispatch(ZVCLIENT *client, const unsigned char *frame)
{
    ZV_HDR h;
    zvwire_hdr_decode(frame + 1, &h);
    if (!zvmsg_payload_ok(&h, "zvclient"))
        return;
    // While this is above zero, ZVCLIENT_unsubscribe only marks entries, so positions do not shift
    // under the loop and sub stays valid through its own callback.
    client->dispatching++;
    // Counted beforehand, so a subscription added by a callback does not get the message being
    // handled.
    uint32_t n = client->subs.count;
    for (uint32_t i = 0; i < n && i < client->subs.count; i++) {
        ZVCLIENT_SUB *sub = sub_at(client, i);
        if (sub->removed)
            continue;
        if ((sub->id == -1 || sub->id == h.id) && (sub->type == -1 || sub->type == h.type))
            sub->callback(frame + 1, sub->user);
    }
    client->dispatching--;
}

void prune_removed(ZVCLIENT *client)
{
    if (client->dispatching || !(client->flags & ZVCLIENT_PRUNE_FLG))
        return;
    client->flags &= ~ZVCLIENT_PRUNE_FLG;
    for (uint32_t i = 0; i < client->subs.count;) {
        ZVCLIENT_SUB *sub = sub_at(client, i);
        if (sub->removed) {
            // The index stays put after a removal, since the next entry has moved into this slot.
            PTRVEC_removeItem(&client->subs, sub);
            free(sub);
        } else {
            i++;
        }
    }
}

// Reads what the socket has, then dispatches, and only then judges how the read ended, so whole
// frames that came just before a close still reach the subscribers.
int zvclient_read_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    ssize_t r = 1;
    int read_errno = 0;
    while (client->rx_len < ZVCLIENT_RX_SIZE) {
        r = read(client->fd, client->rx_buf + client->rx_len, (size_t)(ZVCLIENT_RX_SIZE - client->rx_len));
        if (r <= 0) {
            // Saved now, since callbacks run by ZVCLIENT_take_frames may change errno before it is
            // tested.
            read_errno = r < 0 ? errno : 0;
            if (r < 0 && read_errno == EINTR)
                continue;
            break;
        }
        client->rx_len += (int)r;
    }
    int garbage = ZVCLIENT_take_frames(client) != 0;
    // Comes before the fd test so that marked subscriptions are freed even when a callback closed
    // the connection.
    prune_removed(client);
    if (client->fd < 0)
        return 0;
    if (garbage) {
        end_connection(client);
    } else if (r == 0) {
        ERRLOG_DEBUG("connection closed.");
        end_connection(client);
    } else if (r < 0 && read_errno != EAGAIN && read_errno != EWOULDBLOCK && read_errno != 0) {
        errno = read_errno;
        ERRLOG_report_errno_at(__FILE__, __LINE__, "read() failed");
        end_connection(client);
    } else if (client->rx_len == ZVCLIENT_RX_SIZE) {
        // Whole frames have been taken out by now, so a buffer still full holds one incomplete
        // frame and no room for its rest.
        ERRLOG_report_at(__FILE__, __LINE__, "no hub frame in %d bytes: dropping the connection.", client->rx_len);
        end_connection(client);
    }
    return 0;
}

int zvclient_connect_h(void *arg)
{
    ZVCLIENT *client = (ZVCLIENT *)arg;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(client->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "FATAL getsockopt() failed");
        exit(1);
    }
    if (err == EINTR || err == EINPROGRESS)
        return 0;
    if (err != 0) {
        errno = err;
        ERRLOG_report_errno_at(__FILE__, __LINE__, "connect(\"%s:%hu\") failed", client->host, client->port);
        // Arms the next attempt. on_disconnect is not called, because on_connect was not called
        // for this attempt either.
        ZVCLIENT_disconnect(client);
        return 0;
    }
    ERRLOG_DEBUG("connect(\"%s:%hu\") succeeded.", client->host, client->port);
    // Must come before on_connect: connected() is false while connect_h is set, so a message sent
    // from that callback would be refused.
    remove_handler(&client->connect_h);
    client->read_h =
        EVENTSRV_register_fd_handler(server(), PRIORITY, client->fd, EVENTSRV_IO_READ, zvclient_read_h, client);
    if (client->flags & ZVCLIENT_REG_PENDING_FLG)
        queue_registration(client);
    if (client->on_connect)
        client->on_connect(client->user);
    return 0;
}

int zvclient_retry_h(void *arg)
{
    ZVCLIENT_connect((ZVCLIENT *)arg);
    return 0;
}

} // namespace

int ZVCLIENT_take_frames(ZVCLIENT *client)
{
    // If 100 bytes hold a 60-byte frame and part of another, the first is dispatched, off becomes
    // 60 and the remaining 40 bytes move to the front for the next read.
    int off = 0, rc = 0;
    while (off < client->rx_len) {
        const unsigned char *p = client->rx_buf + off;
        int avail = client->rx_len - off;
        long size = zvmsg_frame_size(p, avail);
        // Tested before the wait for more bytes, so an impossible length is refused at once
        // instead of being waited for.
        if (p[0] != '{' || size < 0 || size > (long)ZV_FRAME_MAX) {
            ERRLOG_report_at(__FILE__, __LINE__, "garbage from the hub (frame size %ld): dropping the connection.",
                             size);
            rc = -1;
            break;
        }
        if (size == 0 || avail < size)
            break;
        int n = (int)size;
        if (zvmsg_frame_check(p, &n) != 0 || n != size) {
            ERRLOG_report_at(__FILE__, __LINE__, "hub frame without its end mark: dropping the connection.");
            rc = -1;
            break;
        }
        dispatch(client, p);
        off += (int)size;
        if (client->fd < 0) // a callback ended the client's connection
            return 0;
    }
    memmove(client->rx_buf, client->rx_buf + off, (size_t)(client->rx_len - off));
    client->rx_len -= off;
    return rc;
}

void ZVCLIENT_connect(ZVCLIENT *client)
{
    remove_handler(&client->connect_h);
    if (client->fd >= 0) {
        close(client->fd);
        client->fd = -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "FATAL socket() failed");
        exit(1);
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "FATAL setsockopt() failed");
        exit(1);
    }
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "FATAL fcntl() failed");
        exit(1);
    }
    client->fd = fd;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(client->port);
    addr.sin_addr.s_addr = inet_addr(client->host);
    // Even an immediate success goes through the watch, which leaves zvclient_connect_h as the one
    // place where a connection becomes established.
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0 || errno == EINPROGRESS) {
        ERRLOG_DEBUG("trying to connect(\"%s:%hu\")...", client->host, client->port);
        client->connect_h =
            EVENTSRV_register_fd_handler(server(), PRIORITY, fd, EVENTSRV_IO_WRITE, zvclient_connect_h, client);
        return;
    }
    // Refused at once (the hub is down): try again later like any failed connect.
    ERRLOG_report_errno_at(__FILE__, __LINE__, "connect(\"%s:%hu\") failed", client->host, client->port);
    ZVCLIENT_disconnect(client);
}

// Closes and schedules the retry; end_connection adds the on_disconnect call. Watches are removed
// before close(), because the system may reuse the descriptor number for another file.
void ZVCLIENT_disconnect(ZVCLIENT *client)
{
    remove_handler(&client->read_h);
    remove_handler(&client->reg_h);
    remove_handler(&client->write_h);
    remove_handler(&client->connect_h);
    if (client->fd >= 0) {
        if (close(client->fd) != 0)
            ERRLOG_report_errno_at(__FILE__, __LINE__, "close() failed");
        client->fd = -1;
    }
    client->tx_len = 0;
    // A registration belongs to one connection, so with subscriptions present the next connection
    // owes a new one.
    if (client->subs.count > 0)
        client->flags |= ZVCLIENT_REG_PENDING_FLG;
    struct timeval every = {ZVCLIENT_RETRY_SEC, 0};
    client->connect_h = EVENTSRV_register_timer_handler(server(), PRIORITY, &every, &every, zvclient_retry_h, client);
}

ZVCLIENT *ZVCLIENT_constructor(ZVCLIENT *client, const char *name, const char *host, uint16_t port,
                               ZVCLIENT_CONN_CB on_connect, ZVCLIENT_CONN_CB on_disconnect, void *user)
{
    memset(client, 0, sizeof *client);
    // Zero is a valid descriptor, so the cleared struct alone would not mean "closed".
    client->fd = -1;
    client->port = port;
    client->on_connect = on_connect;
    client->on_disconnect = on_disconnect;
    client->user = user;
    struct in_addr probe;
    if (!host || inet_pton(AF_INET, host, &probe) != 1) {
        ERRLOG_report_at(__FILE__, __LINE__, "hub address \"%s\" is not a dotted IPv4 address.", host ? host : "");
        return nullptr;
    }
    if (!PTRVEC_constructor(&client->subs, 10)) {
        ERRLOG_report_at(__FILE__, __LINE__, "PTRVEC_constructor() failed.");
        return nullptr;
    }
    client->host = strdup(host);
    client->name = name ? strdup(name) : nullptr;
    if (!client->host || (name && !client->name)) {
        ERRLOG_report_at(__FILE__, __LINE__, "strdup() failed.");
        ZVCLIENT_destructor(client);
        return nullptr;
    }
    ZVCLIENT_connect(client);
    return client;
}

// Does not go through ZVCLIENT_disconnect, which would arm the retry timer on a client being taken
// down. Subscriptions are freed here, and on_disconnect is not called.
ZVCLIENT *ZVCLIENT_destructor(ZVCLIENT *client)
{
    remove_handler(&client->read_h);
    remove_handler(&client->reg_h);
    remove_handler(&client->write_h);
    remove_handler(&client->connect_h);
    if (client->fd >= 0)
        close(client->fd);
    client->fd = -1;
    if (client->subs.items) {
        while (void *sub = PTRVEC_removeHead(&client->subs))
            free(sub);
        PTRVEC_destructor(&client->subs);
    }
    free(client->name);
    free(client->host);
    free(client->tx_buf);
    client->name = client->host = nullptr;
    client->tx_buf = nullptr;
    client->tx_len = client->tx_cap = 0;
    return client;
}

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
    // Without a connection the registration is left to zvclient_connect_h. With one, a
    // registration watch already waiting picks up the new id by itself, so none is added.
    if (client->connect_h) {
        ERRLOG_DEBUG("deferring register to zvreg()");
        client->flags |= ZVCLIENT_REG_PENDING_FLG;
    } else if (client->fd >= 0 && !client->reg_h) {
        ERRLOG_DEBUG("registering to zvreg()");
        queue_registration(client);
    }
    return sub;
}

// A pointer that is not in the list is ignored. No registration is sent here; the next one leaves
// the id out.
void ZVCLIENT_unsubscribe(ZVCLIENT *client, ZVCLIENT_SUB *sub)
{
    uint32_t slot;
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
    return queue_frame(client, frame, (int)n);
}
