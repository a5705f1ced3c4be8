#pragma once
// The serial bridge: bytes both ways, unchanged, between a POS serial line
// and the hub's raw POS port. The two sides live and die together: when
// either fails, both are closed and opened again 3 s later (the hub first,
// then the line), logging "Connection was lost, retrying in 3 seconds.".
//
// Nothing is lost quietly: bytes from the line are read only while the hub
// link can queue them, and bytes for the line wait in a bounded queue while
// the line is slow; a chunk that does not fit is dropped with a log line
// that gives its size (once a second at most, with the count of the
// others). When the line fails, what the hub link still holds goes out
// before the link is closed (for at most PIPE_DRAIN_MAX_MS; what is left then
// is counted in a log line).
#include <cstdint>
#include <string>

#include "runtime/eventsrv.h"
#include "runtime/loglimit.h"
#include "runtime/zvclient.h"
#include "serialline.h"

// Bytes taken from the line in one read.
constexpr int PIPE_READ_SIZE = 2048;
// Most bytes waiting for the line.
constexpr int PIPE_LINE_QUEUE_MAX = 64 * 1024;
// Longest wait for the hub link's queue to empty after the line failed.
constexpr int PIPE_DRAIN_MAX_MS = 10 * 1000;

// The POS's acknowledgement request and the answer it gets with -a.
extern const char PIPE_ACK_REQUEST[4];
extern const char PIPE_ACK_ANSWER[3];

struct PIPE_CONF {
    const char *hub_host; // null: no hub link; serial bytes are read and dropped
    uint16_t hub_port;
    const char *device; // null: no serial line; hub bytes are read and dropped
    SERIAL_SETTINGS params;
    bool answer_ack; // answer the POS's acknowledgement requests
};

struct PIPE {
    PIPE_CONF conf;
    ZVCLIENT hub;
    bool hub_open = false;
    int line = -1;
    EVENTSRV_HANDLER *line_read = nullptr;
    EVENTSRV_HANDLER *line_write = nullptr;
    bool waiting_room = false;         // the line is left unread until the hub's queue has room
    EVENTSRV_HANDLER *retry = nullptr; // reopens the line (no hub link)
    // Ends the wait for the hub link's queue to empty after the line failed;
    // the link is closed sooner once the queue is empty.
    EVENTSRV_HANDLER *drain = nullptr;
    std::string line_out;                  // bytes waiting for the line
    char ack_tail[sizeof PIPE_ACK_REQUEST - 1];
    int ack_tail_len = 0;
    // A side that stays slow costs a chunk at every read: logged once a
    // second at most, the count of the others when the line is closed.
    LOGLIMIT to_line_drops = {};
    LOGLIMIT to_hub_drops = {};
};

// Opens what conf asks for on the thread's event server. 0, or -1 when the
// hub address is not usable.
int PIPE_start(PIPE *p, const PIPE_CONF *conf);
// Closes both sides.
void PIPE_stop(PIPE *p);

// Counts the acknowledgement requests in bytes, including one that began in
// the bytes before (tail holds the last bytes seen, up to 3; updated).
int PIPE_count_ack_requests(char *tail, int *tail_len, const char *bytes, int n);
