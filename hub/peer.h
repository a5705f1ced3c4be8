#pragma once
// Who is at the other end of an accepted connection: a peer on another
// host, a local peer running under some user, or a local peer the hub trusts
// (running under the hub's own user or root). Unix socket peers are known by
// their credentials; a loopback TCP peer by the owner of its socket, which
// the kernel's socket table tells (sock_diag).
#include <sys/types.h>

#include <string>

enum HubTrust {
    HUB_PEER_REMOTE = 0,  // not loopback: the relay and POS feeds only
    HUB_PEER_LOCAL = 1,   // this machine, another user (or its owner unknown)
    HUB_PEER_TRUSTED = 2, // this machine, the hub's user or root
};

struct HubPeer {
    int trust = HUB_PEER_REMOTE;
    std::string address; // "10.1.2.3", "127.0.0.1" or "unix"
    long uid = -1;       // local peers whose owner is known, else -1
    // Key for the per-peer connection limit: the address for a remote peer,
    // the user for a local one, so another local user cannot crowd out the
    // suite's own programs.
    std::string key;
};

// Describes the peer of a connected socket. Never fails: what cannot be
// found out counts as the less trusted answer.
void HUB_peer_of(int fd, HubPeer *out);
// The owner of the loopback TCP socket whose local end is (src, sport) and
// whose remote end is (dst, dport), addresses and ports in network order;
// -1 when the kernel does not tell.
long HUB_tcp_socket_owner(int family, const void *src, unsigned short sport, const void *dst, unsigned short dport);
// Text for log lines: "10.1.2.3" or "127.0.0.1 (uid 1000)".
std::string HUB_peer_text(const HubPeer &p);
