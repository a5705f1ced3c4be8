/*
 * Turns a connected descriptor into a HubPeer: a printable address, an owner's uid where one can
 * be found, a trust level and a key for counting connections. HUB_peer_of asks the kernel for both
 * ends of the connection and then takes one of three ways: credentials for a Unix socket, a
 * netlink query for loopback TCP, or the bare address for the rest. The two local ways meet again
 * at the end, where the uid decides trust and key. Each step that fails leaves the weaker default
 * standing, so callers get no error to handle.
 */
#include "peer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "runtime/errlog.h"

namespace {

bool is_loopback(const sockaddr_storage &ss)
{
    if (ss.ss_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (ss.ss_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Whatever is not AF_INET is read as IPv6, so the caller must have ruled out Unix sockets. The
// result points into ss and lives no longer than it.
const void *address_of(const sockaddr_storage &ss)
{
    if (ss.ss_family == AF_INET)
        return &reinterpret_cast<const sockaddr_in *>(&ss)->sin_addr;
    return &reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_addr;
}

// The port stays in network order, as the netlink request wants it; ntohs is needed before
// printing.
unsigned short port_of(const sockaddr_storage &ss)
{
    if (ss.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in *>(&ss)->sin_port;
    return reinterpret_cast<const sockaddr_in6 *>(&ss)->sin6_port;
}

std::string address_text(const sockaddr_storage &ss)
{
    // The preset "?" is what the caller gets when inet_ntop fails and writes nothing.
    char buf[INET6_ADDRSTRLEN] = "?";
    inet_ntop(ss.ss_family, address_of(ss), buf, sizeof buf);
    return buf;
}

bool trusted_uid(long uid) { return uid == 0 || uid == static_cast<long>(geteuid()); }

} // namespace

// Asks for the one socket that matches the whole address and port pair, without a dump flag, and
// reads a single answer. uid starts at -1 and changes only when every check on that answer passes.
long HUB_tcp_socket_owner(int family, const void *src, unsigned short sport, const void *dst, unsigned short dport)
{
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) {
        static bool logged;
        if (!logged)
            ERRLOG_REPORT_ERRNO("socket(NETLINK_SOCK_DIAG): owners of loopback connections unknown, their control "
                                "messages are refused");
        logged = true;
        return -1;
    }
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg = {};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = static_cast<uint8_t>(family);
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    // IPv4 fills just 4 of the 16 address bytes; the rest stay zero from the initialiser.
    size_t alen = family == AF_INET ? 4 : 16;
    msg.req.id.idiag_sport = sport;
    msg.req.id.idiag_dport = dport;
    memcpy(msg.req.id.idiag_src, src, alen);
    memcpy(msg.req.id.idiag_dst, dst, alen);
    // The cookie is the kernel's own id for a socket; these values ask for a match without one.
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    long uid = -1;
    if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof msg)) {
        alignas(nlmsghdr) char buf[4096];
        ssize_t n = recv(nl, buf, sizeof buf, 0);
        auto *h = reinterpret_cast<nlmsghdr *>(buf);
        // An error answer has another message type and ends here with uid still -1. The length
        // checks come before the cast, so a short answer is not read past its end.
        if (n > 0 && NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            auto *m = static_cast<inet_diag_msg *>(NLMSG_DATA(h));
            // The answer must be the socket asked for, still held open by a
            // process (a socket its owner has closed reports no inode, and a
            // closed one in its time-wait state reports uid 0).
            if (m->id.idiag_sport == sport && m->id.idiag_dport == dport && memcmp(m->id.idiag_src, src, alen) == 0 &&
                memcmp(m->id.idiag_dst, dst, alen) == 0 && m->idiag_inode != 0)
                uid = static_cast<long>(m->idiag_uid);
        }
    }
    close(nl);
    return uid;
}

void HUB_peer_of(int fd, HubPeer *out)
{
    *out = HubPeer{};
    sockaddr_storage peer = {}, self = {};
    socklen_t plen = sizeof peer, slen = sizeof self;
    // The defaults stay: HUB_PEER_REMOTE and uid -1. All such peers share the key "?" and so one
    // connection limit.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&self), &slen) != 0) {
        out->address = "?";
        out->key = "?";
        return;
    }
    if (peer.ss_family == AF_UNIX) {
        out->address = "unix";
        struct ucred cred = {};
        socklen_t clen = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) == 0)
            out->uid = static_cast<long>(cred.uid);
    } else {
        out->address = address_text(peer);
        if (!is_loopback(peer)) {
            out->key = out->address;
            return;
        }
        // The query is seen from the peer's side: its own address is the source and the hub's end
        // the destination. Swapped, it would find the hub's socket and report the hub's own uid.
        out->uid =
            HUB_tcp_socket_owner(peer.ss_family, address_of(peer), port_of(peer), address_of(self), port_of(self));
        if (out->uid < 0)
            ERRLOG_DEBUG("owner of the connection from %s port %u not known: it counts as another user's",
                         out->address.c_str(), ntohs(port_of(peer)));
    }
    // An unknown owner (-1) becomes HUB_PEER_LOCAL, and all of them share the key "local uid -1".
    // With the hub running as 1000, a peer of uid 1000 gets HUB_PEER_TRUSTED and the key "local
    // uid 1000".
    out->trust = trusted_uid(out->uid) && out->uid >= 0 ? HUB_PEER_TRUSTED : HUB_PEER_LOCAL;
    out->key = "local uid " + std::to_string(out->uid);
}

std::string HUB_peer_text(const HubPeer &p)
{
    if (p.trust == HUB_PEER_REMOTE)
        return p.address;
    return p.address + " (uid " + std::to_string(p.uid) + ")";
}
