/*
 * Moves bytes between a serial descriptor and a hub client from callbacks of the thread's event
 * server, with the state kept in a PIPE. With a hub configured, the client's connect callback
 * opens the line and its disconnect callback closes it; without one, PIPE_start opens the line and
 * a timer reopens it. Line bytes go straight into the client's queue, and reading pauses while
 * that queue lacks room. Hub bytes pass through line_out, which is flushed as the line accepts
 * them. Line failures end in link_failed, which lets the hub queue drain before closing the link.
 */
#include "pipe.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "runtime/errlog.h"

// Neither array ends in a NUL, so their length must come from sizeof and not from strlen.
const char PIPE_ACK_REQUEST[4] = {0x02, '~', 'A', 'T'};
const char PIPE_ACK_ANSWER[3] = {'O', 'K', 0x03};

namespace {

const char RETRY_MESSAGE[] = "Connection was lost, retrying in 3 seconds.";
constexpr int RETRY_SEC = 3;
constexpr int PRIORITY = 10;

EVENTSRV *server() { return &thread_eventsrv; }

// Takes the address of the field so that it can null it: a null field means "not registered"
// throughout, and a second removal does nothing.
void remove_handler(EVENTSRV_HANDLER **h)
{
    if (*h)
        EVENTSRV_remove_handler(server(), *h);
    *h = nullptr;
}

bool hub_wanted(const PIPE *p) { return p->conf.hub_host != nullptr; }

// Can be called with the line already closed. The handlers go before close() because they are tied
// to the descriptor, whose number the next open may get again. Clearing the tail length keeps half
// a request from before the break from joining bytes read after it.
void close_line(PIPE *p)
{
    remove_handler(&p->line_read);
    remove_handler(&p->line_write);
    p->waiting_room = false;
    if (p->line >= 0) {
        if (!p->line_out.empty())
            ERRLOG_REPORT("%zu bytes for the serial line dropped: the line was closed.", p->line_out.size());
        close(p->line);
    }
    p->line = -1;
    p->line_out.clear();
    p->ack_tail_len = 0;
    LOGLIMIT_flush(&p->to_line_drops);
    LOGLIMIT_flush(&p->to_hub_drops);
}

int retry_h(void *arg);
bool open_line(PIPE *p);

// Closes the hub link (which logs the retry line and reconnects; the line
// follows), counting what its queue still held.
void close_hub(PIPE *p)
{
    remove_handler(&p->drain);
    if (p->hub.tx_len > 0)
        ERRLOG_REPORT("%d bytes from the serial line dropped: the hub link was closed.", p->hub.tx_len);
    ZVCLIENT_disconnect(&p->hub);
}

// The hub took too long to empty the link's queue.
int drain_h(void *arg)
{
    PIPE *p = (PIPE *)arg;
    // Cleared first, so that the removal in close_hub does not touch the timer that is being run.
    p->drain = nullptr;
    if (ZVCLIENT_connected(&p->hub))
        close_hub(p);
    return 0;
}

// Either side failed: both are closed and opened again in 3 s. The bytes
// already read from the line reach the hub first.
void link_failed(PIPE *p)
{
    close_line(p);
    if (hub_wanted(p)) {
        // An unconnected hub client retries by itself and hub_connected then opens the line; a
        // running drain will close the link in its own time. A second failure has nothing to add
        // in either case.
        if (!ZVCLIENT_connected(&p->hub) || p->drain)
            return;
        if (p->hub.tx_len == 0) {
            close_hub(p);
            return;
        }
        // The milliseconds are split into seconds and microseconds: 10000 gives 10 s and 0 us. The
        // zero interval makes it a single shot.
        struct timeval delay = {PIPE_DRAIN_MAX_MS / 1000, (PIPE_DRAIN_MAX_MS % 1000) * 1000}, once = {0, 0};
        p->drain = EVENTSRV_register_timer_handler(server(), PRIORITY, &delay, &once, drain_h, p);
        // Without the timer nothing would bound the wait, so the link is closed at once.
        if (!p->drain)
            close_hub(p);
        return;
    }
    // Reached only without a hub, where no client reconnects and the line needs a timer of its
    // own.
    ERRLOG_report("%s", RETRY_MESSAGE);
    struct timeval delay = {RETRY_SEC, 0}, once = {0, 0};
    remove_handler(&p->retry);
    p->retry = EVENTSRV_register_timer_handler(server(), PRIORITY, &delay, &once, retry_h, p);
}

int retry_h(void *arg)
{
    PIPE *p = (PIPE *)arg;
    p->retry = nullptr;
    // A failed open goes back through link_failed, which arms the timer again, so the attempts go
    // on every 3 s until the device opens.
    if (!open_line(p))
        link_failed(p);
    return 0;
}

int line_write_h(void *arg);

// Writes what the line takes now; the rest waits for it to be writable.
void flush_line(PIPE *p)
{
    size_t done = 0;
    ERRLOG_DEBUG("preparing to write %d bytes", (int)p->line_out.size());
    while (done < p->line_out.size()) {
        ssize_t w = write(p->line, p->line_out.data() + done, p->line_out.size() - done);
        if (w > 0) {
            ERRLOG_DEBUG("wrote %d bytes to serial port.", (int)w);
            done += (size_t)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (w == 0)
            ERRLOG_REPORT("write() returned 0. WTF?");
        else
            ERRLOG_REPORT_ERRNO("write() failed");
        link_failed(p);
        return;
    }
    p->line_out.erase(0, done);
    // The write handler is registered only while bytes are waiting. An idle line is nearly always
    // writable, and a handler left in place would wake the loop without end.
    if (p->line_out.empty())
        remove_handler(&p->line_write);
    else if (!p->line_write)
        p->line_write = EVENTSRV_register_fd_handler(server(), PRIORITY, p->line, EVENTSRV_IO_WRITE, line_write_h, p);
}

int line_write_h(void *arg)
{
    flush_line((PIPE *)arg);
    return 0;
}

void queue_for_line(PIPE *p, const void *bytes, int n)
{
    // A chunk is taken whole or not at all: with 65500 bytes waiting, 36 more fit exactly and 37
    // are dropped.
    if (p->line_out.size() + (size_t)n > (size_t)PIPE_LINE_QUEUE_MAX) {
        LOGLIMIT_REPORT(&p->to_line_drops, "%d bytes for the serial line dropped: %zu bytes are still waiting for it.",
                        n, p->line_out.size());
        return;
    }
    p->line_out.append((const char *)bytes, (size_t)n);
    // A registered write handler means older bytes are still waiting, and it will send these after
    // them. Otherwise the write is tried now; it can fail and close the line, so callers must look
    // at p->line again.
    if (!p->line_write)
        flush_line(p);
}

// Debug trace of a read from the line, on standard output.
void trace_read(const unsigned char *bytes, int n)
{
    ERRLOG_report_at(__FILE__, __LINE__, "read(serial) returned %d", n);
    for (int i = 0; i < n; i++) {
        if (std::isprint(bytes[i]))
            std::putchar(bytes[i]);
        else
            std::printf("<0x%02x>", bytes[i]);
    }
    std::putchar('\n');
    std::fflush(stdout);
}

// The hub link takes another full read of the line.
bool hub_has_room(const PIPE *p) { return p->hub.conf.tx_max - p->hub.tx_len >= PIPE_READ_SIZE; }

int line_read_h(void *arg);

void watch_line(PIPE *p)
{
    p->line_read = EVENTSRV_register_fd_handler(server(), PRIORITY, p->line, EVENTSRV_IO_READ, line_read_h, p);
}

// The hub link wrote some of its queue: the line is read again once
// another read fits, and a link that waits to be closed is closed once its
// queue is empty.
void hub_written(void *arg)
{
    PIPE *p = (PIPE *)arg;
    // The drain comes first: the line is closed by then, so there is no reading to resume.
    if (p->drain && p->hub.tx_len == 0) {
        close_hub(p);
        return;
    }
    if (p->waiting_room && hub_has_room(p)) {
        p->waiting_room = false;
        if (p->line >= 0 && !p->line_read)
            watch_line(p);
    }
}

// The hub is slow: the line is left unread (its bytes wait in the driver)
// until the link's queue has room again.
void pause_line(PIPE *p)
{
    // Unread bytes keep the descriptor readable, so a handler left in place would be called over
    // and over.
    remove_handler(&p->line_read);
    p->waiting_room = true;
}

int line_read_h(void *arg)
{
    PIPE *p = (PIPE *)arg;
    // Checked before the read, because bytes once read cannot be put back. A free space of 2047
    // bytes already pauses the line, since one read may return 2048.
    if (hub_wanted(p) && ZVCLIENT_connected(&p->hub) && !hub_has_room(p)) {
        pause_line(p);
        return 0;
    }
    unsigned char buf[PIPE_READ_SIZE];
    ssize_t n = read(p->line, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n <= 0) {
        // A hang-up reads as 0 on a serial port and as EIO on a pseudo-terminal.
        if (n == 0)
            ERRLOG_REPORT("serial line \"%s\" hung up.", p->conf.device);
        else
            ERRLOG_REPORT_ERRNO("read() failed");
        link_failed(p);
        return 0;
    }
    if (debug_mode)
        trace_read(buf, (int)n);
    if (p->conf.answer_ack) {
        int requests = PIPE_count_ack_requests(p->ack_tail, &p->ack_tail_len, (const char *)buf, (int)n);
        // Queuing an answer may fail and close the line, hence the check of p->line on each turn.
        for (int i = 0; i < requests && p->line >= 0; i++)
            queue_for_line(p, PIPE_ACK_ANSWER, sizeof PIPE_ACK_ANSWER);
    }
    if (hub_wanted(p) && ZVCLIENT_connected(&p->hub) && ZVCLIENT_send_bytes(&p->hub, buf, (int)n) != 0)
        LOGLIMIT_REPORT(&p->to_hub_drops, "%d bytes from the serial line dropped: the hub link did not take them.",
                        (int)n);
    return 0;
}

bool open_line(PIPE *p)
{
    p->line = SERIALLINE_open(p->conf.device, &p->conf.params);
    if (p->line < 0)
        return false;
    ERRLOG_REPORT("Serial Port \"%s\" opened.", p->conf.device);
    watch_line(p);
    return true;
}

void hub_connected(void *arg)
{
    PIPE *p = (PIPE *)arg;
    ERRLOG_DEBUG("Socket connected to host %s:%hu", p->conf.hub_host, p->conf.hub_port);
    // If the line does not open, the hub link is given up as well, so that both sides are tried
    // again together.
    if (p->conf.device && !open_line(p))
        ZVCLIENT_disconnect(&p->hub);
}

void hub_lost(void *arg)
{
    PIPE *p = (PIPE *)arg;
    // A drain timer left running could close the next connection.
    remove_handler(&p->drain);
    close_line(p);
}

void hub_bytes(const unsigned char *bytes, int n, void *arg)
{
    PIPE *p = (PIPE *)arg;
    if (p->line >= 0)
        queue_for_line(p, bytes, n);
}

} // namespace

// Joins the saved tail to the new bytes and searches the whole. The tail is one byte shorter than
// a request, so a counted request can never be found again in it. With reads of 02 ~ and then A T
// 03, the first leaves a tail of 2 and counts 0; the second searches 5 bytes, counts 1 and keeps
// the last 3.
int PIPE_count_ack_requests(char *tail, int *tail_len, const char *bytes, int n)
{
    const int keep = (int)sizeof PIPE_ACK_REQUEST - 1;
    std::string seen(tail, (size_t)*tail_len);
    seen.append(bytes, (size_t)n);
    int count = 0;
    for (size_t at = seen.find(PIPE_ACK_REQUEST, 0, sizeof PIPE_ACK_REQUEST); at != std::string::npos;
         at = seen.find(PIPE_ACK_REQUEST, at + sizeof PIPE_ACK_REQUEST, sizeof PIPE_ACK_REQUEST))
        count++;
    *tail_len = (int)std::min(seen.size(), (size_t)keep);
    memcpy(tail, seen.data() + seen.size() - (size_t)*tail_len, (size_t)*tail_len);
    return count;
}

int PIPE_start(PIPE *p, const PIPE_CONF *conf)
{
    // Copies the pointers and not the strings: hub_host and device must stay valid as long as the
    // bridge runs.
    p->conf = *conf;
    if (hub_wanted(p)) {
        ZVCLIENT_CONF c = {};
        c.host = conf->hub_host;
        c.port = conf->hub_port;
        c.raw = hub_bytes;
        c.on_start_fail = ZVCLIENT_RETRY;
        c.on_lost = ZVCLIENT_RETRY;
        c.retry_message = RETRY_MESSAGE;
        c.closed_message = "read() returned 0.";
        c.connect_failed_line = "connect() failed";
        c.on_connect = hub_connected;
        c.on_disconnect = hub_lost;
        c.user = p;
        if (!ZVCLIENT_open(&p->hub, &c))
            return -1;
        ZVCLIENT_on_written(&p->hub, hub_written);
        p->hub_open = true;
    } else if (conf->device && !open_line(p)) {
        // A missing device is not a start failure: the retry timer is armed and 0 is returned.
        link_failed(p);
    }
    return 0;
}

void PIPE_stop(PIPE *p)
{
    // Also works after a start that failed, since hub_open guards the destructor and the other
    // steps accept a closed side.
    remove_handler(&p->drain);
    if (p->hub_open)
        ZVCLIENT_destructor(&p->hub);
    p->hub_open = false;
    close_line(p);
    remove_handler(&p->retry);
}
