#include "hub.h"

#include <fcntl.h>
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
    DAYPART_defaults(&hub->tod);
}

HubClient *add_client(Hub *hub, int fd, int kind, bool local)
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
    c->local = local;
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
    hub->clients.push_back(c);
    return c;
}

void drop_client(Hub *hub, HubClient *c, const char *why)
{
    if (c->dead)
        return;
    if (why)
        ERRLOG_REPORT("client %s dropped: %s", HUB_client_name(c).c_str(), why);
    else
        ERRLOG_REPORT("client %s just disappeared", HUB_client_name(c).c_str());
    close(c->fd);
    c->fd = -1;
    c->dead = true;
    std::string().swap(c->outq);
    c->outq_off = 0;
    if (hub->current == c)
        hub->current = nullptr;
}

static void free_client(HubClient *c)
{
    if (c->fd >= 0)
        close(c->fd);
    if (c->reader)
        FRAMER_destructor(c->reader);
    delete c;
}

void HUB_sweep_clients(Hub *hub)
{
    auto &v = hub->clients;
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
    for (HubClient *c : hub->clients)
        free_client(c);
    hub->clients.clear();
}

size_t HUB_send(Hub *hub, HubClient *c, const void *bytes, size_t n)
{
    if (c->dead)
        return 0;
    if (HUB_pending(c) + n > hub->queue_cap) {
        drop_client(hub, c, "output queue full, the client does not read");
        return 0;
    }
    if (c->outq_off > 0 && c->outq_off >= c->outq.size() / 2) {
        c->outq.erase(0, c->outq_off);
        c->outq_off = 0;
    }
    c->outq.append(static_cast<const char *>(bytes), n);
    return n;
}

void HUB_flush_all(Hub *hub)
{
    for (HubClient *c : hub->clients)
        if (!c->dead && HUB_pending(c))
            HUB_flush(hub, c);
}

void HUB_flush(Hub *hub, HubClient *c)
{
    while (!c->dead && c->outq_off < c->outq.size()) {
        ssize_t w =
            send(c->fd, c->outq.data() + c->outq_off, c->outq.size() - c->outq_off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            c->outq_off += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        drop_client(hub, c, strerror(errno));
        return;
    }
    if (!c->dead) {
        c->outq.clear();
        c->outq_off = 0;
    }
}

int read_client(Hub *hub, HubClient *c)
{
    uint8_t buf[HUB_READ_SIZE];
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
        FRAMER_feed(c->reader, buf, static_cast<int>(n));
        if (g_refused)
            ERRLOG_REPORT("bad frame data from client %s skipped (%d frame starts refused)", HUB_client_name(c).c_str(),
                          g_refused);
    }
    hub->current = nullptr;
    return 0;
}
