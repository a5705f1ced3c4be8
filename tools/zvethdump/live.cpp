// Live capture: two links to the hub, one registered for the raw POS data
// (class 0x1000), one for detector events (class 0x4). Every POS block and
// every event is printed and, with -o, recorded. Each link is tried again
// every 3 s while the hub is away; the capture file stays open throughout.
#include <cstdio>
#include <cstring>

#include "capture.h"
#include "ethdump.h"
#include "runtime/timeval.h"
#include "runtime/zvclient.h"
#include "runtime/zvprog.h"

#define AT __FILE_NAME__, __LINE__

namespace {

const char NAME[] = "zvethdump";
const char RETRY_LINE[] = "Connection was lost, retrying in 3 seconds.";

struct Live {
    const ETHDUMP_OPTIONS *o = nullptr;
    ZVCLIENT pos;
    ZVCLIENT events;
    bool pos_open = false;
    bool events_open = false;
    CAPTURE_WRITER out = {};
    bool recording = false;
    TEXTDUMP_TEXAS texas = {};
    bool started = false;     // the first wake-up with data was seen
    struct timeval origin {}; // its time (monotonic)
    uint64_t recorded_ms = 0; // the sum of the delays given so far
    uint64_t event_read = 0;  // the events link's read of the last event recorded
};

Live L;

// The delay of the first record of a wake-up with data: the time since the
// previous such wake-up in whole milliseconds (0 for the first). It is
// taken from the time since the first wake-up, so the sum of the delays
// never drifts from the clock by the milliseconds each one leaves out; the
// other records of the same wake-up carry 0, so a playback keeps them
// together.
uint32_t wake_up_delay()
{
    struct timeval now, since;
    TIMEVAL_now_monotonic(&now);
    if (!L.started) {
        L.started = true;
        L.origin = now;
        return 0;
    }
    TIMEVAL_sub(&since, &now, &L.origin);
    int64_t ms = TIMEVAL_to_usec(&since) / 1000;
    uint64_t delay = ms > int64_t(L.recorded_ms) ? uint64_t(ms) - L.recorded_ms : 0;
    if (delay > UINT32_MAX)
        delay = UINT32_MAX;
    L.recorded_ms += delay;
    return uint32_t(delay);
}

void record(const CAPTURE_RECORD *r)
{
    if (L.recording && CAPTURE_write(&L.out, r) != 0) {
        L.recording = false;
        ZVPROG_quit(1);
    }
}

// What one wake-up recorded reaches the file before the next one.
void sync_file()
{
    if (L.recording && CAPTURE_sync(&L.out) != 0) {
        L.recording = false;
        ZVPROG_quit(1);
    }
}

void answer_pos(const uint8_t *bytes, int n)
{
    if (!L.o->answer || n <= 0 || bytes[n - 1] != L.o->enq)
        return;
    int rc = ZVCLIENT_send(&L.pos, ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, nullptr, L.o->ack, int32_t(L.o->ack_length));
    if (rc != 0)
        std::fprintf(stderr, "%s:%d ERROR: send_zvmsg() returned: %d\n", AT, rc);
}

void on_pos(const unsigned char *bytes, int n, void *)
{
    uint32_t delay = wake_up_delay();
    answer_pos(bytes, n);
    static CAPTURE_RECORD rec;
    for (int at = 0; at < n; at += int(CAPTURE_POS_MAX)) {
        size_t k = size_t(n - at) < CAPTURE_POS_MAX ? size_t(n - at) : CAPTURE_POS_MAX;
        CAPTURE_set_pos(&rec, at == 0 ? delay : 0, bytes + at, k);
        record(&rec);
        if (!ZVPROG_stopping())
            ETHDUMP_print_pos(L.o, &L.texas, rec.delay, rec.data, rec.length);
    }
    sync_file();
    std::fflush(stdout);
}

void on_event(const unsigned char *msg, void *)
{
    ZV_HDR h;
    zvwire_hdr_decode(msg, &h);
    // The events of one read are one wake-up: however long writing the
    // first took, the others follow it with no delay.
    bool same_wake_up = L.events.reads == L.event_read;
    L.event_read = L.events.reads;
    CAPTURE_RECORD rec;
    CAPTURE_set_event(&rec, same_wake_up ? 0 : wake_up_delay(), uint32_t(h.flags));
    record(&rec);
    sync_file();
    if (!L.o->quiet) {
        ETHDUMP_print_event(rec.delay, rec.code);
        std::fflush(stdout);
    }
}

void on_pos_connect(void *)
{
    TEXTDUMP_texas_reset(&L.texas);
    if (!L.o->quiet)
        std::printf("Connected to %s for POS data\n", L.o->pos_address);
    std::fflush(stdout);
}

void on_event_connect(void *)
{
    if (!L.o->quiet)
        std::printf("Connected to %s for event data\n", L.o->event_address);
    std::fflush(stdout);
}

ZVCLIENT_CONF link_conf(const char *address, ZVCLIENT_CONN_CB on_connect)
{
    ZVCLIENT_CONF conf = {};
    conf.name = NAME;
    conf.reg_id = 0;
    conf.host = address;
    conf.port = 10162;
    conf.on_start_fail = ZVCLIENT_RETRY;
    conf.on_lost = ZVCLIENT_RETRY;
    conf.retry_message = RETRY_LINE;
    conf.connect_failed_line = "connect(\"%s:%hu\") failed";
    conf.on_connect = on_connect;
    return conf;
}

void release(void *)
{
    if (L.pos_open)
        ZVCLIENT_destructor(&L.pos);
    if (L.events_open)
        ZVCLIENT_destructor(&L.events);
    L.pos_open = L.events_open = false;
    if (L.out.gz && CAPTURE_finish(&L.out) != 0)
        ZVPROG_quit(1);
    std::fflush(stdout);
}

} // namespace

int LIVE_start(const ETHDUMP_OPTIONS *o)
{
    L.o = o;
    TEXTDUMP_texas_reset(&L.texas);
    ZVPROG_at_exit(release, nullptr);
    if (o->output) {
        if (CAPTURE_create(&L.out, o->output) != 0)
            return 1;
        L.recording = true;
        if (!o->quiet)
            std::printf("Saving data to \"%s\"\n", o->output);
    }
    ZVCLIENT_CONF pos = link_conf(o->pos_address, on_pos_connect);
    pos.reg_mask = ZV_POS_DATA;
    pos.raw = on_pos;
    if (!ZVCLIENT_open(&L.pos, &pos)) {
        std::fprintf(stderr, "%s:%d Cannot connect to POS address: %s\n", AT, o->pos_address);
        return 1;
    }
    L.pos_open = true;
    // The events link registers for what it subscribes to: class 0x4, TRIP
    // and greet messages alike. The day-part broadcasts every client gets
    // are of another class and never reach on_event.
    ZVCLIENT_CONF events = link_conf(o->event_address, on_event_connect);
    events.reg_mask = ZV_ID_TRIP;
    if (!ZVCLIENT_open(&L.events, &events)) {
        std::fprintf(stderr, "%s:%d Cannot connect to event address: %s\n", AT, o->event_address);
        return 1;
    }
    L.events_open = true;
    if (!ZVCLIENT_subscribe(&L.events, ZV_ID_TRIP, -1, on_event, nullptr)) {
        std::fprintf(stderr, "%s:%d out of memory.\n", AT);
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
