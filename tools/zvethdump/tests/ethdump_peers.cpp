/*
 * Builds capture files from a list of records and listens on the hub for what a playback puts
 * there. Tap::open must succeed first, since it connects and registers the two peers that collect
 * then polls. Each read is stamped with the same monotonic clock that sets the deadline, and lands
 * in arrivals, which pos_text and the tests go through.
 */
#include "ethdump_peers.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

namespace ethtest {

int64_t now_us()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string temp_dir()
{
    char tmpl[] = "/tmp/ethdumpXXXXXX";
    return mkdtemp(tmpl);
}

void write_capture(const std::string &path, const std::vector<Rec> &records)
{
    CAPTURE_WRITER w;
    if (CAPTURE_create(&w, path.c_str()) != 0)
        return;
    CAPTURE_RECORD r;
    for (const Rec &rec : records) {
        // A code of 0 marks a POS record, so this helper cannot write an event with code 0.
        if (rec.code)
            CAPTURE_set_event(&r, rec.delay, rec.code);
        else
            CAPTURE_set_pos(&r, rec.delay, rec.pos.data(), rec.pos.size());
        CAPTURE_write(&w, &r);
    }
    CAPTURE_finish(&w);
}

bool Tap::open()
{
    if (HUBTEST_peer_tcp(&pos, 10162) != 0 || HUBTEST_peer_tcp(&events, 10162) != 0 ||
        HUBTEST_register(&pos, "tap_pos", 0, ZV_POS_DATA) != 0 ||
        HUBTEST_register(&events, "tap_events", 0, ZV_ID_TRIP) != 0)
        return false;
    // Without a hub the registrations are sent but not waited for.
    return !hub || (HUBTEST_hub_registered(hub, "tap_pos") && HUBTEST_hub_registered(hub, "tap_events"));
}

bool Tap::collect(size_t pos_bytes, size_t want_events, int ms)
{
    int64_t end = now_us() + int64_t(ms) * 1000;
    while ((pos_seen < pos_bytes || events_seen < want_events) && now_us() < end) {
        pollfd p[2] = {{pos.fd, POLLIN, 0}, {events.fd, POLLIN, 0}};
        // The 50 ms limit makes the loop look at the deadline again even when nothing arrives.
        if (poll(p, 2, 50) <= 0)
            continue;
        int64_t at = now_us();
        char buf[65536];
        if (p[0].revents) {
            ssize_t n = recv(pos.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                arrivals.push_back({at, false, {}, std::string(buf, size_t(n))});
                pos_seen += size_t(n);
            }
        }
        if (p[1].revents) {
            ssize_t n = recv(events.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                event_buf.append(buf, size_t(n));
            // Events are data-less frames of 39 bytes.
            while (event_buf.size() >= ZV_FRAME_OVERHEAD) {
                ZV_HDR h;
                const uint8_t *data = nullptr;
                if (zvwire_frame_decode(reinterpret_cast<const uint8_t *>(event_buf.data()), ZV_FRAME_OVERHEAD, &h,
                                        &data) == 0 &&
                    h.id == ZV_ID_TRIP) {
                    arrivals.push_back({at, true, h, {}});
                    events_seen++;
                }
                // The frame is dropped whether or not it counted; a shorter remainder stays for
                // the next read.
                event_buf.erase(0, ZV_FRAME_OVERHEAD);
            }
        }
    }
    return pos_seen >= pos_bytes && events_seen >= want_events;
}

void Tap::clear()
{
    // event_buf is kept: it may hold the start of a frame whose rest is still to come.
    arrivals.clear();
    pos_seen = events_seen = 0;
}

std::string Tap::pos_text() const
{
    std::string all;
    for (const Arrival &a : arrivals)
        if (!a.event)
            all += a.data;
    return all;
}

} // namespace ethtest
