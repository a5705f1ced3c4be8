/*
 * Takes connections into the hub, reads them, queues output for them and ends them. read_client
 * feeds framed input through a per-client reader whose callback ends in route_zvmsg, while POS
 * input goes raw to relay_pos_data. Output travels from HUB_send into the client's queue and
 * reaches the socket in HUB_flush. Ending a client takes two steps: close_client closes the
 * descriptor and sets dead, and HUB_sweep_clients frees the memory later, so pointers and loops
 * over hub->clients stay valid in between. One thread runs this, hence the unlocked statics.
 */
#include "hub.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/kwz.h"
#include "runtime/zvmsg.h"

namespace {

// Frame starts the reader refused in the chunk being fed (one thread).
int g_refused;

// The size goes back unchanged; this hook only counts a negative or oversized one, which
// read_client reports once per chunk.
long checked_frame_size(const unsigned char *buf, int n)
{
    long size = zvmsg_frame_size(buf, n);
    if (size < 0 || size > static_cast<long>(ZV_FRAME_MAX))
        ++g_refused;
    return size;
}

int checked_frame(const unsigned char *frame, int *len)
{
    int r = zvmsg_frame_check(frame, len);
    if (r != 0)
        ++g_refused;
    return r;
}

void deliver_frame(void *ctx, const unsigned char *frame, int len)
{
    route_zvmsg(static_cast<Hub *>(ctx), frame, static_cast<size_t>(len));
}

} // namespace

std::string HUB_label(const char *text, size_t max)
{
    std::string in(text, strnlen(text, max));
    // Four output characters for each input byte plus the terminator: a full 20-byte name gets 81.
    // strnlen has already bounded the text, so an array with no terminator is not read past its
    // end.
    std::string out(in.size() * 4 + 1, '\0');
    out.resize(str_escape_c(out.data(), in.c_str(), out.size()));
    return out;
}

std::string HUB_client_name(const HubClient *c)
{
    return c->name[0] ? HUB_label(c->name, sizeof c->name) : std::string("????");
}

void HUB_init(Hub *hub)
{
    *hub = Hub{};
    // Hub{} leaves the times at zero, so the defaults must follow it.
    DAYPART_defaults(&hub->tod);
}

// On failure null is returned with fd still open, so closing it stays with the caller.
HubClient *add_client(Hub *hub, int fd, int kind, const HubPeer &peer)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
        ERRLOG_REPORT_ERRNO("fcntl() failed");
        return nullptr;
    }
    int sndbuf = HUB_SOCKET_SNDBUF;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0)
        ERRLOG_REPORT_ERRNO("setsockopt(SO_SNDBUF)");
    auto *c = new (std::nothrow) HubClient;
    if (!c) {
        ERRLOG_REPORT("malloc failed for creating client");
        return nullptr;
    }
    c->fd = fd;
    c->kind = kind;
    c->peer = peer;
    c->accepted_ms = hub->now_ms;
    c->progress_ms = hub->now_ms;
    if (kind == HUB_POS) {
        strcpy(c->name, "POS");
    } else {
        c->reader = zv_io_open_ctx(static_cast<int>(ZV_FRAME_MAX), deliver_frame, hub);
        if (!c->reader) {
            ERRLOG_REPORT("malloc failed for creating client");
            delete c;
            return nullptr;
        }
        c->reader->frame_size = checked_frame_size;
        c->reader->check = checked_frame;
    }
    if (hub->epfd >= 0) {
        epoll_event ev = {};
        ev.events = EPOLLIN;
        // Events carry this pointer, so a client has to leave the epoll set before it is freed.
        ev.data.ptr = c;
        if (epoll_ctl(hub->epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ERRLOG_REPORT_ERRNO("epoll_ctl() failed for a new client");
            if (c->reader)
                FRAMER_destructor(c->reader);
            delete c;
            return nullptr;
        }
    }
    hub->clients.push_back(c);
    return c;
}

// Closes the connection; the client is freed by HUB_sweep_clients.
static void close_client(Hub *hub, HubClient *c)
{
    // Left explicitly: a child between fork and exec may hold the descriptor
    // open, and the set would report a freed client.
    if (hub->epfd >= 0)
        epoll_ctl(hub->epfd, EPOLL_CTL_DEL, c->fd, nullptr);
    close(c->fd);
    c->fd = -1;
    c->dead = true;
    OUTQ_clear(&c->outq);
    if (hub->current == c)
        hub->current = nullptr;
}

void drop_client(Hub *hub, HubClient *c, const char *why)
{
    if (c->dead)
        return;
    if (why)
        ERRLOG_REPORT("client %s dropped: %s", HUB_client_name(c).c_str(), why);
    else
        ERRLOG_REPORT("client %s just disappeared", HUB_client_name(c).c_str());
    close_client(hub, c);
}

static void free_client(HubClient *c)
{
    if (c->fd >= 0)
        close(c->fd);
    // The reader is released here and not in close_client, so a client dropped while its own chunk
    // is being fed keeps a valid reader until the sweep.
    if (c->reader)
        FRAMER_destructor(c->reader);
    OUTQ_clear(&c->outq);
    delete c;
}

void HUB_sweep_clients(Hub *hub)
{
    auto &v = hub->clients;
    // Survivors move down in place: with clients A, B and C and B dead, A and C take slots 0 and 1
    // and the size becomes 2, so the order of acceptance holds.
    size_t keep = 0;
    for (HubClient *c : v) {
        if (c->dead)
            free_client(c);
        else
            v[keep++] = c;
    }
    v.resize(keep);
}

void HUB_close_all(Hub *hub)
{
    for (HubClient *c : hub->clients) {
        if (!c->dead)
            close_client(hub, c);
        free_client(c);
    }
    hub->clients.clear();
    // Comes last, because clearing the queues above hands their blocks to the pool.
    OUTQ_free_pool();
}

size_t HUB_send(Hub *hub, HubClient *c, const void *bytes, size_t n)
{
    if (c->dead)
        return 0;
    if (HUB_pending(c) + n > hub->queue_cap) {
        drop_client(hub, c, "output queue full, the client does not read");
        return 0;
    }
    // An empty queue restarts the stall clock, or a client idle for an hour would count as stalled
    // at its first message. The test must come before OUTQ_append raises the pending count.
    if (HUB_pending(c) == 0)
        c->progress_ms = hub->now_ms;
    if (OUTQ_append(&c->outq, bytes, n) != 0) {
        drop_client(hub, c, "no memory for its output queue");
        return 0;
    }
    return n;
}

void HUB_flush_all(Hub *hub)
{
    for (HubClient *c : hub->clients)
        if (!c->dead && HUB_pending(c))
            HUB_flush(hub, c);
}

void HUB_watch_output(Hub *hub)
{
    if (hub->epfd < 0)
        return;
    for (HubClient *c : hub->clients) {
        // Only a change costs a system call. EPOLLOUT is asked for just while bytes wait, since a
        // socket with room would otherwise keep waking the loop. After a failure watching_out
        // keeps its old value, so the next call tries again.
        bool want = HUB_pending(c) != 0;
        if (c->dead || want == c->watching_out)
            continue;
        epoll_event ev = {};
        ev.events = want ? uint32_t(EPOLLIN | EPOLLOUT) : uint32_t(EPOLLIN);
        ev.data.ptr = c;
        if (epoll_ctl(hub->epfd, EPOLL_CTL_MOD, c->fd, &ev) == 0)
            c->watching_out = want;
        else
            ERRLOG_REPORT_ERRNO("epoll_ctl() failed for client %s", HUB_client_name(c).c_str());
    }
}

void HUB_flush(Hub *hub, HubClient *c)
{
    if (c->dead || !HUB_pending(c))
        return;
    ssize_t w;
    do
        w = OUTQ_write(&c->outq, c->fd);
    while (w < 0 && errno == EINTR);
    if (w > 0) {
        c->progress_ms = hub->now_ms;
        return;
    }
    // A full socket is no error: the bytes stay queued and progress_ms stays put, so the stall
    // clock keeps running.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    drop_client(hub, c, w < 0 ? strerror(errno) : "connection closed");
}

void HUB_drop_idle_clients(Hub *hub)
{
    int silent = 0;
    for (HubClient *c : hub->clients) {
        if (c->dead)
            continue;
        if (HUB_pending(c) && hub->now_ms - c->progress_ms >= HUB_STALL_MS) {
            drop_client(hub, c, "it has read nothing for 30 s");
        } else if (c->kind == HUB_FRAMED && !c->spoke && c->peer.trust != HUB_PEER_TRUSTED &&
                   hub->now_ms - c->accepted_ms >= HUB_SILENT_MS) {
            ERRLOG_DEBUG("closing silent client from %s", HUB_peer_text(c->peer).c_str());
            // Calls close_client directly, so a crowd of silent connections yields the single
            // summary line below and not a report each.
            close_client(hub, c);
            ++silent;
        }
    }
    if (silent)
        ERRLOG_REPORT("closed %d connection%s that neither registered nor sent a message within %d s", silent,
                      silent == 1 ? "" : "s", static_cast<int>(HUB_SILENT_MS / 1000));
}

int read_client(Hub *hub, HubClient *c)
{
    static uint8_t buf[HUB_READ_SIZE]; // one thread; too large for the stack of a loop pass
    size_t want = c->kind == HUB_POS ? HUB_POS_READ_SIZE : sizeof buf;
    ssize_t n = recv(c->fd, buf, want, MSG_DONTWAIT);
    if (n == 0) {
        drop_client(hub, c, nullptr);
        return 1;
    }
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        ERRLOG_REPORT_ERRNO("error reading from client %s", HUB_client_name(c).c_str());
        drop_client(hub, c, "read error");
        return 1;
    }
    ERRLOG_DEBUG("message from %s\thandle: %d\n", HUB_client_name(c).c_str(), c->fd);
    hub->current = c;
    if (c->kind == HUB_POS) {
        relay_pos_data(hub, buf, static_cast<size_t>(n));
    } else {
        g_refused = 0;
        hub->run.chunk_begin = buf;
        hub->run.chunk_end = buf + n;
        FRAMER_feed(c->reader, buf, static_cast<int>(n));
        // A gathered run points into buf, which the next read overwrites, so it must be queued
        // before the chunk is let go.
        HUB_route_run(hub);
        hub->run.chunk_begin = hub->run.chunk_end = nullptr;
        if (g_refused)
            ERRLOG_REPORT("bad frame data from client %s skipped (%d frame starts refused)", HUB_client_name(c).c_str(),
                          g_refused);
    }
    hub->current = nullptr;
    return 0;
}
