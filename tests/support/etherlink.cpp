// A veth pair standing in for the register network.
#include "support/etherlink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child.h"

namespace {

// Runs ip(8) with args: 0 when it succeeded.
int ip(std::vector<std::string> args)
{
    args.insert(args.begin(), "/usr/sbin/ip");
    std::string out;
    return CHILD_run(args, &out, 10000) == 0 ? 0 : -1;
}

// A missing switch is no failure: a kernel without IPv6 has no such path, and there is nothing to
// turn off then.
void ipv6_off(const std::string &iface)
{
    std::string path = "/proc/sys/net/ipv6/conf/" + iface + "/disable_ipv6";
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t w = write(fd, "1", 1);
        (void)w;
        close(fd);
    }
}

} // namespace

int ETHERLINK_open(ETHERLINK *e, const char *iface)
{
    e->iface = iface;
    e->peer = "zvreg0";
    if (ip({"link", "add", e->iface, "type", "veth", "peer", "name", e->peer}) != 0)
        return -1;
    // IPv6 goes off while both ends are still down, because a link that comes up makes the kernel
    // send its own neighbour and router messages, which a test would read as frames.
    ipv6_off(e->iface);
    ipv6_off(e->peer);
    if (ip({"link", "set", e->iface, "up"}) != 0 || ip({"link", "set", e->peer, "up"}) != 0) {
        ETHERLINK_close(e);
        return -1;
    }
    e->fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    sockaddr_ll a = {};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    // if_nametoindex gives 0 for an unknown name, and a packet socket bound to index 0 listens on
    // all interfaces, so 0 is refused before the bind.
    a.sll_ifindex = int(if_nametoindex(e->peer.c_str()));
    if (e->fd < 0 || a.sll_ifindex == 0 || bind(e->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ETHERLINK_close(e);
        return -1;
    }
    return 0;
}

// Works on a half-opened link and may be called twice: fd -1 and an empty iface mark what is
// already gone.
void ETHERLINK_close(ETHERLINK *e)
{
    if (e->fd >= 0)
        close(e->fd);
    e->fd = -1;
    if (!e->iface.empty())
        ip({"link", "del", e->iface}); // takes its peer with it
    e->iface.clear();
}

int ETHERLINK_send(ETHERLINK *e, const void *frame, size_t n)
{
    return send(e->fd, frame, n, 0) == ssize_t(n) ? 0 : -1;
}

// Waits only for the first arrival, then empties the non-blocking socket. Frames are appended back
// to back with no mark between them.
long ETHERLINK_read(ETHERLINK *e, std::string *out, int timeout_ms)
{
    pollfd p = {e->fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return 0;
    long total = 0;
    char buf[65536];
    for (;;) {
        sockaddr_ll from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(e->fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return total; // EAGAIN: all read
        // An ETH_P_ALL socket is also shown frames leaving through its interface.
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue; // our own
        out->append(buf, size_t(n));
        total += n;
    }
}
