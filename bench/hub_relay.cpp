// The two reference relays of the hub benchmark: one epoll loop on a
// loopback port that cuts frames by the length in their header and routes
// each frame to every registered client whose mask has one of the frame's
// class bits. HUBRELAY_PER_FRAME writes each frame to each client with a
// send of its own; HUBRELAY_BATCHING queues the frames and writes each
// client's queue with one send per epoll round. Neither checks frames, caps
// queues, tells peers apart or supervises anything: they show what the
// routing alone costs on this machine.
#include "hub_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/zvwire.h"

namespace {

struct Client {
    int fd = -1;
    int32_t mask = 0;
    std::string in;  // bytes of a frame not yet whole
    std::string out; // bytes the socket did not take yet
    bool want_out = false;
};

struct Relay {
    int mode = HUBRELAY_BATCHING;
    int ep = -1;
    std::vector<Client *> clients;
};

void watch(Relay *r, Client *c, bool out)
{
    if (c->want_out == out)
        return;
    c->want_out = out;
    epoll_event ev = {};
    ev.events = out ? uint32_t(EPOLLIN | EPOLLOUT) : uint32_t(EPOLLIN);
    ev.data.ptr = c;
    epoll_ctl(r->ep, EPOLL_CTL_MOD, c->fd, &ev);
}

// Writes what the client has queued, once.
void flush(Relay *r, Client *c)
{
    if (c->fd < 0 || c->out.empty())
        return;
    ssize_t w = send(c->fd, c->out.data(), c->out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0)
        c->out.erase(0, size_t(w));
    watch(r, c, !c->out.empty());
}

void deliver(Relay *r, Client *to, const char *frame, size_t n)
{
    if (r->mode == HUBRELAY_BATCHING || !to->out.empty()) {
        to->out.append(frame, n);
        return;
    }
    ssize_t w = send(to->fd, frame, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0)
        w = 0;
    if (size_t(w) < n) { // the rest goes out whole, after
        to->out.append(frame + w, n - size_t(w));
        watch(r, to, true);
    }
}

void route(Relay *r, Client *from, const char *frame, size_t n)
{
    ZV_HDR h;
    zvwire_hdr_decode(reinterpret_cast<const uint8_t *>(frame) + 1, &h);
    if (h.type == ZV_MSG_REGISTER) {
        from->mask = h.flags;
        return;
    }
    for (Client *to : r->clients)
        if (to->fd >= 0 && (to->mask & h.id))
            deliver(r, to, frame, n);
}

void read_from(Relay *r, Client *c)
{
    static char buf[65536];
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        close(c->fd); // also takes it out of the epoll set
        c->fd = -1;
        return;
    }
    if (n < 0)
        return;
    c->in.append(buf, size_t(n));
    size_t at = 0;
    while (c->in.size() - at >= ZV_FRAME_OVERHEAD) {
        ZV_HDR h;
        zvwire_hdr_decode(reinterpret_cast<const uint8_t *>(c->in.data()) + at + 1, &h);
        size_t total = zvwire_frame_size(h.len);
        if (c->in.size() - at < total)
            break;
        route(r, c, c->in.data() + at, total);
        at += total;
    }
    c->in.erase(0, at);
}

void accept_all(Relay *r, int ls)
{
    for (int fd; (fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto *c = new Client;
        c->fd = fd;
        epoll_event ev = {};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        epoll_ctl(r->ep, EPOLL_CTL_ADD, fd, &ev);
        r->clients.push_back(c);
    }
}

void sweep(Relay *r)
{
    size_t keep = 0;
    for (Client *c : r->clients) {
        if (c->fd < 0)
            delete c;
        else
            r->clients[keep++] = c;
    }
    r->clients.resize(keep);
}

int listen_on(int port)
{
    int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(ls, 64) != 0)
        return -1;
    return ls;
}

} // namespace

[[noreturn]] void HUBRELAY_run(int mode, int port)
{
    Relay r;
    r.mode = mode;
    int ls = listen_on(port);
    r.ep = epoll_create1(EPOLL_CLOEXEC);
    if (ls < 0 || r.ep < 0)
        _exit(1);
    epoll_event lev = {};
    lev.events = EPOLLIN;
    lev.data.ptr = nullptr; // the listener
    epoll_ctl(r.ep, EPOLL_CTL_ADD, ls, &lev);
    epoll_event evs[256];
    for (;;) {
        int n = epoll_wait(r.ep, evs, 256, 500);
        for (int i = 0; i < n; ++i) {
            auto *c = static_cast<Client *>(evs[i].data.ptr);
            if (!c) {
                accept_all(&r, ls);
                continue;
            }
            if (c->fd >= 0 && (evs[i].events & EPOLLOUT))
                flush(&r, c);
            if (c->fd >= 0 && (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                read_from(&r, c);
        }
        if (mode == HUBRELAY_BATCHING)
            for (Client *c : r.clients)
                flush(&r, c);
        sweep(&r);
    }
}
