// Fuzzes the hub's handling of bytes from a framed client (frame reader,
// refused-frame counting, routing, queues) and the start-line rewrite.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "hub/hub.h"
#include "hub/startconf.h"
#include "runtime/framer.h"

namespace {

void drain(int fd)
{
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

void fuzz_route(const uint8_t *data, size_t size)
{
    Hub hub;
    HUB_init(&hub);
    int pairs[3][2];
    HubClient *clients[3];
    const int kinds[3] = {HUB_FRAMED, HUB_FRAMED, HUB_POS};
    for (int i = 0; i < 3; ++i) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pairs[i]) != 0)
            abort();
        HubPeer peer;
        // The first byte also picks how far the sender is trusted.
        peer.trust = (size ? data[0] : 0) % 3;
        peer.address = peer.key = "fuzz";
        clients[i] = add_client(&hub, pairs[i][0], kinds[i], peer);
        if (!clients[i])
            abort();
    }
    clients[1]->mask = -1; // receives everything routed by class
    HubClient *sender = clients[0];
    // Fed in pieces, as reads would deliver them.
    size_t piece = 1 + (size ? data[0] % 64 : 0);
    for (size_t off = 0; off < size && !sender->dead; off += piece) {
        hub.current = sender;
        FRAMER_feed(sender->reader, data + off, static_cast<int>(std::min(piece, size - off)));
        hub.current = nullptr;
        for (auto &p : pairs)
            drain(p[1]);
        for (HubClient *c : hub.clients)
            HUB_flush(&hub, c);
    }
    HUB_close_all(&hub);
    for (auto &p : pairs)
        close(p[1]);
}

void fuzz_start_lines(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    const std::string saved = "start = saved/prog -x\n";
    std::string collected = HUB_collect_start_lines(text);
    std::string restored = HUB_replace_start_lines(text, saved);
    // The restored text holds exactly the saved start lines, or none when the
    // text had none; every other line is kept.
    if (HUB_collect_start_lines(restored) != (collected.empty() ? "" : saved))
        abort();
    if (collected.empty() && restored != text)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1)
        fuzz_start_lines(data + 1, size - 1);
    else
        fuzz_route(data + 1, size - 1);
    return 0;
}
