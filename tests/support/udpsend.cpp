// UDP datagrams from a stand-in POS.
#include "support/udpsend.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int UDPSEND_open(UDPSEND *u, int port)
{
    u->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (u->fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    // Connected, so only the program's answers come back to this socket.
    if (connect(u->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        UDPSEND_close(u);
        return -1;
    }
    u->port = port;
    return 0;
}

void UDPSEND_close(UDPSEND *u)
{
    if (u->fd >= 0)
        close(u->fd);
    u->fd = -1;
}

int UDPSEND_send(UDPSEND *u, const void *bytes, size_t n)
{
    for (;;) {
        ssize_t w = send(u->fd, bytes, n, 0);
        if (w == ssize_t(n))
            return 0;
        // Nobody listening yet answers with ECONNREFUSED on the next call; the
        // datagram itself was sent.
        if (w < 0 && errno == ECONNREFUSED)
            continue;
        return -1;
    }
}

long UDPSEND_read(UDPSEND *u, std::string *out, int timeout_ms)
{
    pollfd p = {u->fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return 0;
    long total = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(u->fd, buf, sizeof buf, 0);
        if (n >= 0) {
            out->append(buf, size_t(n));
            total += n;
            continue;
        }
        if (errno == EINTR || errno == ECONNREFUSED)
            continue;
        return total;
    }
}
