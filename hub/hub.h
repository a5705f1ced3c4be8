#pragma once
// The hub's clients and message routing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/daypart.h"
#include "hub/outq.h"
#include "hub/peer.h"

enum { HUB_FRAMED = 0, HUB_POS = 129 };

// Bytes a client may have waiting for it before the hub gives up on it: a
// rush of several thousand orders, so a consumer that stalls for seconds
// (a busy database lock, a slow fsync) loses nothing. The hub's memory for
// queues stays below the number of clients times this.
constexpr size_t HUB_QUEUE_CAP = 8 * 1024 * 1024;
// A client with bytes waiting that has taken none for this long is dropped.
constexpr int64_t HUB_STALL_MS = 30 * 1000;
// A framed client that has neither registered nor sent a frame this long
// after it connected is closed, unless it runs as the hub's user or root on
// this machine (the remote-hub relay's local link stays silent while the
// remote site is).
constexpr int64_t HUB_SILENT_MS = 10 * 1000;
// Kernel send buffer of each client, so a client that stops reading meets
// its queue cap soon and the kernel holds little for it.
constexpr int HUB_SOCKET_SNDBUF = 128 * 1024;
// Largest read from a framed client in one go, and from a POS connection
// (raw POS data is relayed in the chunks it was read in).
constexpr size_t HUB_READ_SIZE = 64 * 1024;
constexpr size_t HUB_POS_READ_SIZE = 512;
// Class bits a peer on another host may register for: what the remote-hub
// relay can ask for. Raw POS data (0x1000) stays on this machine.
constexpr int32_t HUB_REMOTE_MASK = 0xff;

struct FRAMER;

struct HubClient {
    // What routing and writing touch for every frame and receiver comes
    // first, so a fan-out reads few cache lines per client.
    int fd = -1;
    bool dead = false; // closed; freed by HUB_sweep_clients
    int32_t mask = 0;
    OutQueue outq;           // bytes accepted but not yet written
    int64_t progress_ms = 0; // last write that took bytes, or when the queue filled from empty
    int kind = HUB_FRAMED;
    HubPeer peer;
    char name[20] = {};       // registered name; "POS" for the POS port
    FRAMER *reader = nullptr; // hub frame reader of a framed client
    int64_t accepted_ms = 0;
    bool spoke = false;           // has registered or sent a whole frame
    unsigned refusals_logged = 0; // kinds of refused frames already logged for this client
    bool watching_out = false;    // its descriptor is watched for room to write
};

// Data frames that lie one after another in the chunk being read from a
// client and carry the same class bits: queued together, with one copy per
// receiver for the run instead of one per frame.
struct HubRun {
    const uint8_t *chunk_begin = nullptr, *chunk_end = nullptr; // the chunk; none outside read_client
    const uint8_t *at = nullptr;
    size_t len = 0; // 0: no run gathered
    int32_t id = 0;
};

struct Hub;
using HubReloadFn = void (*)(Hub *);

struct Hub {
    std::vector<HubClient *> clients; // in order of acceptance
    HubClient *current = nullptr;     // sender of the message being routed
    HubRun run;
    size_t queue_cap = HUB_QUEUE_CAP;
    int64_t now_ms = 0; // CLOCK_MONOTONIC, set by the loop at each pass
    DayPartTable tod;
    int last_daypart = -1; // none broadcast yet
    bool reloaded_this_pass = false;
    HubReloadFn reload = nullptr; // obeys a type-5 message
    void *owner = nullptr;
    int epfd = -1; // the loop's epoll set, which the clients join and leave; -1: none
};

void HUB_init(Hub *hub);
// A new client for an accepted connection (made non-blocking here); null on failure.
HubClient *add_client(Hub *hub, int fd, int kind, const HubPeer &peer);
// Closes the connection and marks the client dead; `why` null means the peer closed.
void drop_client(Hub *hub, HubClient *c, const char *why);
// Frees every dead client.
void HUB_sweep_clients(Hub *hub);
// Closes and frees every client, and the queue blocks kept for reuse.
void HUB_close_all(Hub *hub);

// Queues bytes for the client, whole; a client past its cap is dropped. The
// count accepted, 0 when the client is dead or was dropped. Queues are
// written by HUB_flush_all at the end of each step of the loop, so a burst
// of messages goes out in one send per client.
size_t HUB_send(Hub *hub, HubClient *c, const void *bytes, size_t n);
// Writes what the socket takes in one call; drops the client on a hard error.
void HUB_flush(Hub *hub, HubClient *c);
void HUB_flush_all(Hub *hub);
// Watches for room to write exactly the clients with bytes waiting.
void HUB_watch_output(Hub *hub);
// Bytes queued for the client and not yet written.
inline size_t HUB_pending(const HubClient *c) { return c->outq.pending; }
// Drops clients that have not read for HUB_STALL_MS and closes the silent
// framed clients of HUB_SILENT_MS (logged once per sweep).
void HUB_drop_idle_clients(Hub *hub);
// Reads one chunk and handles it. 1 when the peer closed, else 0.
int read_client(Hub *hub, HubClient *c);

// Handles one whole frame from hub->current ("{" first). A data frame inside
// hub->run's chunk may wait in the run until HUB_route_run.
void route_zvmsg(Hub *hub, const uint8_t *frame, size_t len);
// Queues the run gathered so far for its receivers.
void HUB_route_run(Hub *hub);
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
