#pragma once
// The hub's clients and message routing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/daypart.h"

enum { HUB_FRAMED = 0, HUB_POS = 129 };

// Bytes a client may have waiting for it before the hub gives up on it.
constexpr size_t HUB_QUEUE_CAP = 256 * 1024;
// Kernel send buffer of each client, so a client that stops reading meets
// its queue cap soon and the kernel holds little for it.
constexpr int HUB_SOCKET_SNDBUF = 128 * 1024;
// Largest read from a framed client in one go, and from a POS connection
// (raw POS data is relayed in the chunks it was read in).
constexpr size_t HUB_READ_SIZE = 16384;
constexpr size_t HUB_POS_READ_SIZE = 512;

struct FRAMER;

struct HubClient {
    int fd = -1;
    int kind = HUB_FRAMED;
    bool local = false; // unix socket or loopback peer
    int32_t mask = 0;
    char name[20] = {};       // registered name; "POS" for the POS port
    FRAMER *reader = nullptr; // hub frame reader of a framed client
    std::string outq;         // bytes accepted but not yet written
    size_t outq_off = 0;
    bool dead = false; // closed; freed by HUB_sweep_clients
};

struct Hub;
using HubReloadFn = void (*)(Hub *);

struct Hub {
    std::vector<HubClient *> clients; // in order of acceptance
    HubClient *current = nullptr;     // sender of the message being routed
    size_t queue_cap = HUB_QUEUE_CAP;
    DayPartTable tod;
    int last_daypart = -1; // none broadcast yet
    bool reloaded_this_pass = false;
    HubReloadFn reload = nullptr; // obeys a type-5 message
    void *owner = nullptr;
};

void HUB_init(Hub *hub);
// A new client for an accepted connection (made non-blocking here); null on failure.
HubClient *add_client(Hub *hub, int fd, int kind, bool local);
// Closes the connection and marks the client dead; `why` null means the peer closed.
void drop_client(Hub *hub, HubClient *c, const char *why);
// Frees every dead client.
void HUB_sweep_clients(Hub *hub);
// Closes and frees every client.
void HUB_close_all(Hub *hub);

// Queues bytes for the client, whole; a client past its cap is dropped. The
// count accepted, 0 when the client is dead or was dropped. Queues are
// written by HUB_flush_all at the end of each step of the loop, so a burst
// of messages goes out in one write per client.
size_t HUB_send(Hub *hub, HubClient *c, const void *bytes, size_t n);
// Writes what the socket takes; drops the client on a hard error.
void HUB_flush(Hub *hub, HubClient *c);
void HUB_flush_all(Hub *hub);
// Bytes queued for the client and not yet written.
inline size_t HUB_pending(const HubClient *c) { return c->outq.size() - c->outq_off; }
// Reads one chunk and handles it. 1 when the peer closed, else 0.
int read_client(Hub *hub, HubClient *c);

// Handles one whole frame from hub->current ("{" first).
void route_zvmsg(Hub *hub, const uint8_t *frame, size_t len);
// Passes a chunk from a POS connection to every raw POS subscriber.
void relay_pos_data(Hub *hub, const uint8_t *bytes, size_t n);
// Broadcasts the day part when it changed since the last broadcast.
void HUB_daypart_step(Hub *hub);
// Outside text (a client name, a tag) of at most max bytes, escaped for a log line.
std::string HUB_label(const char *text, size_t max);
// The client's name for a log line, "????" before it registered.
std::string HUB_client_name(const HubClient *c);
// The names of the mask's class bits joined by "|" (at most 255 characters).
std::string HUB_mask_names(int32_t mask);
