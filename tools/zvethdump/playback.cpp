// Playback: the records of capture files are sent into a hub with their
// recorded timing (POS data to the raw POS port 9162, detector events as
// messages on 10162) and printed; with -R they are only printed, as fast as
// they are read. Raw serial captures (-r) are sent block by block at once.
//
// The playback runs on the main loop: a timer plays each record when it is
// due. Due times are kept on one schedule from the start of the pass, so
// the time taken to send and print never adds up into drift.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "capture.h"
#include "ethdump.h"
#include "runtime/timeval.h"
#include "runtime/zvclient.h"
#include "runtime/zvprog.h"

#define AT __FILE_NAME__, __LINE__

namespace {

constexpr int RECORDS_PER_TURN = 256;            // then the loop serves the links and signals
constexpr int QUEUE_HIGH = 64 * 1024;            // a link holding this much waits before more is sent
constexpr int64_t PASS_GAP_US = 2 * 1000 * 1000; // before each file from the second pass on
constexpr int64_t EARLY_US = 200;                // a timer this close to the due time plays the record
constexpr int DRAIN_WAIT_MS = 10 * 1000;         // the end waits this long for the hub to take more
constexpr size_t TYPED_MAX = 256;

enum class Wait { NONE, DUE, PASS_GAP };

struct Playback {
    const ETHDUMP_OPTIONS *o = nullptr;
    ZVCLIENT pos;
    ZVCLIENT events;
    bool links = false;
    CAPTURE_READER reader = {};
    bool file_open = false;
    size_t file_index = 0;
    unsigned pass = 0;
    bool gap_done = false; // the pause before the current file was taken
    uint64_t T = 0;        // playback time of the pass, ms
    int64_t due_us = 0;    // monotonic time the waiting record is due
    bool waiting = false;  // rec waits for its time
    bool skip_rec = false; // rec plays nothing (an unknown event code)
    CAPTURE_RECORD rec = {};
    EVENTSRV_HANDLER *timer = nullptr;
    EVENTSRV_HANDLER *typed = nullptr;
    TEXTDUMP_TEXAS texas = {};
    bool finished = false;
    bool waiting_room = false; // rec waits for a link's queue to go below QUEUE_HIGH
    bool read_failed = false; // a file could not be read to its end: the status is 1
    int drain_left = -1;     // bytes queued at the last progress of the end's wait
    int64_t drain_end_us = 0;
};

Playback P;

int64_t now_us()
{
    struct timeval now;
    TIMEVAL_now_monotonic(&now);
    return TIMEVAL_to_usec(&now);
}

int step_h(void *);

void arm(int64_t delay_us, EVENTSRV_CALLBACK callback)
{
    if (P.timer)
        EVENTSRV_remove_handler(ZVPROG_server(), P.timer);
    struct timeval delay, once = {0, 0};
    TIMEVAL_set(&delay, 0, delay_us < 0 ? 0 : delay_us);
    P.timer = EVENTSRV_register_timer_handler(ZVPROG_server(), 20, &delay, &once, callback, nullptr);
    if (!P.timer) {
        std::fprintf(stderr, "%s:%d EVENTSRV_register_timer_handler() failed.\n", AT);
        ZVPROG_quit(1);
    }
}

bool queues_empty() { return !P.links || (P.pos.tx_len == 0 && P.events.tx_len == 0); }

bool queue_high() { return !queues_empty() && (P.pos.tx_len > QUEUE_HIGH || P.events.tx_len > QUEUE_HIGH); }

int queued_bytes() { return P.links ? P.pos.tx_len + P.events.tx_len : 0; }

// The end waits for what the links still hold to reach the hub, for as long
// as the hub keeps taking it; what it leaves is said, and the status is 1.
// Looked at when a link has written and at the end of the wait.
int drain_h(void *)
{
    P.timer = nullptr;
    int left = queued_bytes();
    if (left == 0) {
        ZVPROG_quit(P.read_failed ? 1 : 0);
        return 0;
    }
    int64_t now = now_us();
    if (P.drain_left < 0 || left < P.drain_left) {
        P.drain_left = left;
        P.drain_end_us = now + int64_t(DRAIN_WAIT_MS) * 1000;
    } else if (now >= P.drain_end_us) {
        std::fprintf(stderr, "%s:%d %d bytes of the playback not sent: the hub took nothing for %d s.\n", AT, left,
                     DRAIN_WAIT_MS / 1000);
        ZVPROG_quit(1);
        return 0;
    }
    arm(P.drain_end_us - now, drain_h);
    return 0;
}

void finish(int status)
{
    P.finished = true;
    if (P.file_open)
        CAPTURE_close(&P.reader);
    P.file_open = false;
    std::fflush(stdout);
    if (status != 0)
        ZVPROG_quit(status);
    else
        drain_h(nullptr);
}

bool in_windows(uint64_t t)
{
    if (P.o->windows.empty())
        return true;
    for (const ETHDUMP_WINDOW &w : P.o->windows)
        if (w.begin_ms <= t && (w.open_end || t <= w.end_ms))
            return true;
    return false;
}

void send_event(uint32_t code)
{
    if (!P.o->quiet)
        ETHDUMP_print_event(P.T, code);
    if (!P.o->report_only) {
        int32_t type = code >= 9 ? ZV_MSG_GREET : ZV_MSG_TRIP;
        ZVCLIENT_send(&P.events, type, ZV_ID_TRIP, int32_t(code), nullptr, nullptr, 0);
    }
}

int send_pos(const uint8_t *data, size_t n, uint64_t ms, bool print)
{
    if (print)
        ETHDUMP_print_pos(P.o, &P.texas, ms, data, n);
    if (!P.o->report_only && ZVCLIENT_send_bytes(&P.pos, data, int(n)) != 0) {
        std::fprintf(stderr, "%s:%d sending to the POS port failed.\n", AT);
        return -1;
    }
    return 0;
}

int play()
{
    P.waiting = false;
    if (P.skip_rec)
        return 0;
    if (P.rec.kind == CAPTURE_KIND_EVENT) {
        send_event(P.rec.code);
        return 0;
    }
    if (P.o->raw)
        return send_pos(P.rec.data, P.rec.length, 0, true);
    return send_pos(P.rec.data, P.rec.length, P.T, !P.o->quiet);
}

// Opens the next file of the pass; false when the step must wait or the
// playback ended.
bool open_next_file()
{
    if (P.file_index == P.o->files.size()) {
        if (!P.o->loop) {
            finish(0);
            return false;
        }
        P.pass++;
        P.file_index = 0;
        P.T = 0;
    }
    if (P.pass > 0 && !P.o->raw && !P.o->report_only && !P.gap_done) {
        P.gap_done = true;
        arm(PASS_GAP_US, step_h);
        return false;
    }
    P.gap_done = false;
    const char *path = P.o->files[P.file_index];
    if (CAPTURE_open(&P.reader, path) != 0) {
        finish(1);
        return false;
    }
    P.file_open = true;
    if (!P.o->quiet || P.o->raw)
        std::printf("Playing back file: \"%s\"\n", path);
    TEXTDUMP_texas_reset(&P.texas);
    if (P.file_index == 0)
        P.due_us = now_us();
    return true;
}

void end_file(int status_on_close_failure)
{
    P.file_open = false;
    P.file_index++;
    if (CAPTURE_close(&P.reader) != 0 && status_on_close_failure)
        finish(status_on_close_failure);
}

// Raw serial capture: the next block, sent at once.
bool next_raw_block()
{
    long n = CAPTURE_read_block(&P.reader, P.rec.data, CAPTURE_POS_MAX);
    if (n < 0) {
        finish(1);
        return false;
    }
    if (n == 0) {
        end_file(1);
        return !P.finished;
    }
    P.rec.kind = CAPTURE_KIND_POS;
    P.rec.length = uint16_t(n);
    P.rec.delay = 0;
    P.skip_rec = false;
    P.waiting = true;
    return true;
}

// Reads on until a record to play is waiting (true), or the step must wait
// or the playback ended (false).
bool next_record()
{
    while (!P.finished) {
        if (!P.file_open && !open_next_file())
            return false;
        if (P.o->raw) {
            if (next_raw_block())
                return true;
            continue;
        }
        CAPTURE_STATUS s = CAPTURE_read(&P.reader, &P.rec);
        if (s == CAPTURE_BAD) {
            finish(1);
            return false;
        }
        if (s == CAPTURE_END || s == CAPTURE_CUT_SHORT || s == CAPTURE_READ_ERROR) {
            P.read_failed = P.read_failed || s == CAPTURE_READ_ERROR;
            end_file(0);
            continue;
        }
        P.T += P.rec.delay;
        if (!in_windows(P.T))
            continue;
        uint64_t pause = P.rec.delay;
        if (P.o->capped && pause > P.o->cap_ms)
            pause = P.o->cap_ms;
        if (!P.o->report_only)
            P.due_us += int64_t(pause) * 1000;
        P.skip_rec = s == CAPTURE_SKIPPED;
        P.waiting = true;
        return true;
    }
    return false;
}

int step_h(void *)
{
    P.timer = nullptr;
    P.waiting_room = false;
    for (int n = 0; n < RECORDS_PER_TURN && !P.finished; n++) {
        if (P.waiting) {
            if (queue_high()) {
                P.waiting_room = true; // until a link has written
                return 0;
            }
            if (!P.o->report_only) {
                int64_t early = P.due_us - now_us();
                if (early > EARLY_US) {
                    arm(early, step_h);
                    return 0;
                }
            }
            if (play() != 0) {
                finish(1);
                return 0;
            }
            if (!P.o->report_only)
                std::fflush(stdout);
        }
        if (!next_record())
            return 0;
    }
    if (!P.finished)
        arm(0, step_h);
    return 0;
}

// A link wrote some of its queue: the record that waits for room, or the
// end's wait, is looked at again.
void link_written(void *)
{
    if (P.waiting_room && !queue_high())
        arm(0, step_h);
    else if (P.finished && P.timer)
        arm(0, drain_h);
}

// A line typed on the terminal ends the pause before the waiting record.
int typed_h(void *)
{
    char buf[TYPED_MAX];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0)
            std::fprintf(stderr, "%s:%d read() failed: %s\n", AT, strerror(errno));
        EVENTSRV_remove_handler(ZVPROG_server(), P.typed);
        P.typed = nullptr;
    }
    if (P.waiting && !P.finished) {
        P.due_us = now_us();
        arm(0, step_h);
    }
    return 0;
}

ZVCLIENT_CONF link_conf(const char *address, uint16_t port)
{
    ZVCLIENT_CONF conf = {};
    conf.host = address;
    conf.port = port;
    conf.on_start_fail = 1;
    conf.on_lost = 1;
    conf.connect_failed_line = "";
    conf.lost_message = "the hub closed the connection: playback ends.";
    return conf;
}

// What the hub sends back on the POS port (the translators' answers) is
// read and dropped.
void drop_bytes(const unsigned char *, int, void *) {}

int open_links(const ETHDUMP_OPTIONS *o)
{
    ZVCLIENT_CONF pos = link_conf(o->pos_address, 9162);
    pos.raw = drop_bytes;
    if (!ZVCLIENT_open(&P.pos, &pos)) {
        std::fprintf(stderr, "%s:%d Cannot connect to POS address: %s\n", AT, o->pos_address);
        return 1;
    }
    ZVCLIENT_on_written(&P.pos, link_written);
    if (!o->quiet || o->raw)
        std::printf("Connected to %s for POS data\n", o->pos_address);
    if (o->raw) {
        P.links = true;
        std::memset(&P.events, 0, sizeof P.events);
        P.events.fd = -1;
        return 0;
    }
    ZVCLIENT_CONF events = link_conf(o->event_address, 10162);
    if (!ZVCLIENT_open(&P.events, &events)) {
        std::fprintf(stderr, "%s:%d Cannot connect to event address: %s\n", AT, o->event_address);
        ZVCLIENT_destructor(&P.pos);
        return 1;
    }
    ZVCLIENT_on_written(&P.events, link_written);
    if (!o->quiet)
        std::printf("Connected to %s for event data\n", o->event_address);
    P.links = true;
    return 0;
}

void release(void *)
{
    if (P.file_open)
        CAPTURE_close(&P.reader);
    P.file_open = false;
    if (P.links) {
        ZVCLIENT_destructor(&P.pos);
        if (!P.o->raw)
            ZVCLIENT_destructor(&P.events);
    }
    P.links = false;
    std::fflush(stdout);
}

} // namespace

int PLAYBACK_start(const ETHDUMP_OPTIONS *o)
{
    P.o = o;
    if (!o->report_only && open_links(o) != 0)
        return 1;
    ZVPROG_at_exit(release, nullptr);
    std::fflush(stdout);
    if (!o->report_only && !o->raw && isatty(0))
        P.typed = EVENTSRV_register_fd_handler(ZVPROG_server(), 30, 0, EVENTSRV_IO_READ, typed_h, nullptr);
    P.due_us = now_us();
    arm(0, step_h);
    return P.timer ? 0 : 1;
}

int PLAYBACK_unfinished(void) { return P.o && !P.finished; }
