#include "ethdump_peers.h"

#include <poll.h>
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

size_t count_of(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

bool file_has(const std::string &path, const std::string &needle, int ms, int count)
{
    return hubsys::eventually([&] { return count_of(hubsys::read_text(path), needle) >= size_t(count); }, ms);
}

void write_capture(const std::string &path, const std::vector<Rec> &records)
{
    CAPTURE_WRITER w;
    if (CAPTURE_create(&w, path.c_str()) != 0)
        return;
    CAPTURE_RECORD r;
    for (const Rec &rec : records) {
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
    pos = std::make_unique<hubsys::Peer>(hubsys::Peer::tcp(10162));
    events = std::make_unique<hubsys::Peer>(hubsys::Peer::tcp(10162));
    if (pos->fd < 0 || events->fd < 0 || !pos->reg("tap_pos", 0, ZV_POS_DATA) ||
        !events->reg("tap_events", 0, ZV_ID_TRIP))
        return false;
    return !hub ||
           (hub->logged("client \"tap_pos\" has registered") && hub->logged("client \"tap_events\" has registered"));
}

bool Tap::collect(size_t pos_bytes, size_t want_events, int ms)
{
    int64_t end = now_us() + int64_t(ms) * 1000;
    while ((pos_seen < pos_bytes || events_seen < want_events) && now_us() < end) {
        pollfd p[2] = {{pos->fd, POLLIN, 0}, {events->fd, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0)
            continue;
        int64_t at = now_us();
        char buf[65536];
        if (p[0].revents) {
            ssize_t n = recv(pos->fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                arrivals.push_back({at, false, {}, std::string(buf, size_t(n))});
                pos_seen += size_t(n);
            }
        }
        if (p[1].revents) {
            ssize_t n = recv(events->fd, buf, sizeof buf, MSG_DONTWAIT);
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
                event_buf.erase(0, ZV_FRAME_OVERHEAD);
            }
        }
    }
    return pos_seen >= pos_bytes && events_seen >= want_events;
}

void Tap::clear()
{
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
