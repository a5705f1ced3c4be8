// The hub kit: loopback connections, frames, peers and the real hub.
#include "support/hubtest.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/zvmsg.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

// Never negative, because poll takes a negative time as waiting for ever: with the deadline at
// 1000 and the clock at 1030 this gives 0.
int left_ms(int64_t deadline)
{
    int64_t d = deadline - TESTCLOCK_now_ms();
    return d < 0 ? 0 : int(d);
}

// Waits until fd is readable: 1, or 0 on time-out.
int wait_readable(int fd, int64_t deadline)
{
    for (;;) {
        // The time is worked out anew on each turn, so signals cannot stretch the wait. A hang-up
        // also counts as readable, which lets the caller's read find the end of the stream.
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left_ms(deadline));
        if (r >= 0)
            return r;
        if (errno != EINTR)
            return 0;
    }
}

// Retries every 50 ms so that a test may connect to a server still starting up. At least one
// attempt is made, even with timeout_ms 0; with 120 they fall at about 0, 50, 100 and 150 ms. The
// caller owns the returned descriptor.
int connect_until(const struct sockaddr *sa, socklen_t len, int timeout_ms, const struct sockaddr_in *source)
{
    int64_t deadline = TESTCLOCK_now_ms() + timeout_ms;
    for (;;) {
        // A new socket for each attempt, because the state of a socket after a failed connect is
        // unspecified.
        int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if ((!source || bind(fd, reinterpret_cast<const struct sockaddr *>(source), sizeof *source) == 0) &&
            connect(fd, sa, len) == 0)
            return fd;
        close(fd);
        if (TESTCLOCK_now_ms() >= deadline)
            return -1;
        usleep(50 * 1000);
    }
}

// The framer's callback; user is the peer handed to zv_io_open_ctx. The bytes are copied, so the
// queue does not depend on the framer's buffer.
void keep_frame(void *user, const unsigned char *frame, int n)
{
    static_cast<HUBTEST_PEER *>(user)->frames.emplace_back(reinterpret_cast<const char *>(frame), size_t(n));
}

} // namespace

int HUBTEST_connect_tcp(int port, int timeout_ms, const char *source)
{
    struct sockaddr_in a = {}, from = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (source) {
        from.sin_family = AF_INET;
        // inet_pton gives 0 for text that is no IPv4 address and does not set errno then, so
        // anything but 1 is refused.
        if (inet_pton(AF_INET, source, &from.sin_addr) != 1)
            return -1;
        a.sin_addr = from.sin_addr;
    }
    return connect_until(reinterpret_cast<struct sockaddr *>(&a), sizeof a, timeout_ms, source ? &from : nullptr);
}

int HUBTEST_connect_unix(const char *path, int timeout_ms)
{
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // An overlong path is refused, not cut, since a cut one would name another socket. On Linux
    // sun_path has 108 bytes, so 107 characters still fit with the null that strcpy adds.
    if (strlen(path) >= sizeof a.sun_path)
        return -1;
    strcpy(a.sun_path, path);
    return connect_until(reinterpret_cast<struct sockaddr *>(&a), sizeof a, timeout_ms, nullptr);
}

int HUBTEST_listen_tcp(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Allows the port to be bound again while connections of an earlier listener are still in
    // TIME_WAIT. With port 0 the kernel picks a free one, which HUBTEST_local_port tells.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int HUBTEST_local_port(int fd)
{
    struct sockaddr_in a = {};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

int HUBTEST_accept(int listen_fd, int timeout_ms)
{
    // accept4 would block without limit on this socket, so the time-out is spent in poll first.
    if (!wait_readable(listen_fd, TESTCLOCK_now_ms() + timeout_ms))
        return -1;
    return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Looks the port up in the kernel's table, so unlike a trial connection it leaves no trace in the
// server's log. Only IPv4 sockets are listed there.
bool HUBTEST_listening(int port)
{
    // "sl local_address rem_address st ...", addresses as HEXIP:HEXPORT; a
    // listener is in state 0A.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state;
        fields >> sl >> local >> remote >> state;
        size_t colon = local.find(':');
        // The port is in hexadecimal: a local field of 0100007F:27B2 is port 0x27B2, which is
        // 10162. The address part is not compared.
        if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return true;
    }
    return false;
}

std::string HUBTEST_frame(int type, int id, int flags, const char *tag, const void *data, size_t len)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, type, id, flags, int32_t(len), tag);
    std::string out(zvwire_frame_size(int64_t(len)), '\0');
    long n = zvwire_frame_encode(&h, data, reinterpret_cast<uint8_t *>(out.data()), out.size());
    // A failed encoding leaves an empty string, which HUBTEST_send accepts as nothing to send, so
    // check the frame where that matters.
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

std::string HUBTEST_cod_frame(int flags, const ZV_COD &cod, const char *tag)
{
    uint8_t data[ZV_COD_SIZE];
    zvwire_cod_encode(&cod, data);
    return HUBTEST_frame(ZV_MSG_COD, ZV_ID_RPORT, flags, tag, data, sizeof data);
}

ZV_HDR HUBTEST_header(const std::string &frame)
{
    ZV_HDR h = {};
    if (frame.size() >= ZV_FRAME_OVERHEAD)
        zvwire_hdr_decode(reinterpret_cast<const uint8_t *>(frame.data()) + 1, &h);
    return h;
}

// ZV_FRAME_OVERHEAD covers what stands before and after the data, so subtracting it also drops the
// frame's tail. A frame without data and one that is too short both give an empty string.
std::string HUBTEST_data(const std::string &frame)
{
    return frame.size() >= ZV_FRAME_OVERHEAD ? frame.substr(ZV_FRAME_DATA_OFFSET, frame.size() - ZV_FRAME_OVERHEAD)
                                             : std::string();
}

// Makes any bytes printable on one line without ambiguity: the bytes 41 22 0A become A\"\x0a, and
// a backslash is doubled. The bytes are read as unsigned, since a negative char would print as
// eight hexadecimal digits.
std::string HUBTEST_escape(const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    std::string s;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (c == '\\' || c == '"') {
            s += '\\';
            s += char(c);
        } else if (c >= 32 && c < 127) {
            s += char(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

// The attribute has the compiler check the arguments against the format. The result is cut at 511
// characters, which is why escaped strings are joined on outside it.
static std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string fmt(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// The microseconds are padded to six digits: 5 s and 42 us give 5.000042, where 5.42 would read as
// a different time.
static std::string time_text(const struct timeval &tv)
{
    return fmt("%lld.%06ld", static_cast<long long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
}

// A payload that its type's decoder rejects falls through to the last line and is shown as escaped
// bytes, so a malformed message stays visible in a comparison. Types without a decoder here end
// there too.
static std::string payload_text(const ZV_HDR &h, const uint8_t *data)
{
    size_t n = size_t(h.len);
    ZV_COD c;
    ZV_ORX_ORDER_EVENT o;
    ZV_PROMO p;
    ZV_DB_CHANGE d;
    if (h.type == ZV_MSG_COD && zvwire_cod_decode(data, n, &c) == 0)
        return fmt("cod kind=%d order=%d item=%d display=%d qty=%d family=%d price=%d uprice=%g", c.type, c.order_no,
                   c.item_id, c.display_id, c.qty, c.family, c.price, double(c.uprice)) +
               " mnemonic=\"" + HUBTEST_escape(c.mnemonic, strlen(c.mnemonic)) + "\"";
    if (h.type == ZV_MSG_ORX && zvwire_orx_decode(data, n, &o) == 0) {
        std::string s = fmt("orx flags=%u", o.flags);
        for (size_t i = 0; i < ZV_ORX_EVENTS; i++)
            s += fmt(" ev%zu=", i) + time_text(o.event[i].on) + "/" + time_text(o.event[i].off);
        return s;
    }
    if (h.type == ZV_MSG_PROMO && zvwire_promo_decode(data, n, &p) == 0)
        return fmt("promo mode=%d begin=", p.mode) + time_text(p.begin) + " end=" + time_text(p.end) +
               fmt(" binder=%lld", static_cast<long long>(p.binder_id));
    if (h.type == ZV_MSG_DB_CHANGE && zvwire_db_change_decode(data, n, &d) == 0)
        return fmt("db op=%d", d.op) + " db=\"" + HUBTEST_escape(d.db_name, strlen(d.db_name)) + "\" tbl=\"" +
               HUBTEST_escape(d.tbl_name, strlen(d.tbl_name)) + fmt("\" rowid=%lld", static_cast<long long>(d.rowid));
    return "data=\"" + HUBTEST_escape(data, n) + "\"";
}

std::string HUBTEST_frame_text(const unsigned char *frame, int n)
{
    ZV_HDR h;
    const uint8_t *data;
    // A negative n is caught before the cast, which would turn it into a huge size.
    if (n < 0 || zvwire_frame_decode(frame, size_t(n), &h, &data) != 0)
        return "bad-frame \"" + HUBTEST_escape(frame, n < 0 ? 0 : size_t(n)) + "\"";
    // One byte more than the tag field, for the null that strlen below relies on.
    char tag[ZV_TAG_SIZE + 1];
    zvwire_tag_text(&h, tag);
    return fmt("frame type=%d id=%d flags=%d len=%d tag=\"", h.type, h.id, h.flags, h.len) +
           HUBTEST_escape(tag, strlen(tag)) + "\" " + payload_text(h, data);
}

std::string HUBTEST_frame_text(const std::string &frame)
{
    return HUBTEST_frame_text(reinterpret_cast<const unsigned char *>(frame.data()), int(frame.size()));
}

// ---- Peers

HUBTEST_PEER::~HUBTEST_PEER() { HUBTEST_peer_close(this); }

// Brings the peer back to its initial state, unread frames and raw bytes included, so it can be
// called twice and the peer opened again.
void HUBTEST_peer_close(HUBTEST_PEER *p)
{
    if (p->fd >= 0)
        close(p->fd);
    p->fd = -1;
    if (p->framer)
        FRAMER_destructor(p->framer);
    p->framer = nullptr;
    p->frames.clear();
    p->raw.clear();
    p->closed = false;
}

// Takes over fd and closes whatever the peer held before. A negative fd is passed on as -1 with
// the peer left closed, which lets the functions below hand in a connect or accept result
// unchecked.
int HUBTEST_peer_open(HUBTEST_PEER *p, int fd)
{
    HUBTEST_peer_close(p);
    if (fd < 0)
        return -1;
    p->fd = fd;
    // The framer keeps p for keep_frame, so the peer must stay at its address while it is open.
    p->framer = zv_io_open_ctx(int(ZV_FRAME_MAX), keep_frame, p);
    return 0;
}

int HUBTEST_peer_tcp(HUBTEST_PEER *p, int port, int timeout_ms, const char *source)
{
    return HUBTEST_peer_open(p, HUBTEST_connect_tcp(port, timeout_ms, source));
}

int HUBTEST_peer_unix(HUBTEST_PEER *p, const char *path, int timeout_ms)
{
    return HUBTEST_peer_open(p, HUBTEST_connect_unix(path, timeout_ms));
}

int HUBTEST_peer_accept(HUBTEST_PEER *p, int listen_fd, int timeout_ms)
{
    return HUBTEST_peer_open(p, HUBTEST_accept(listen_fd, timeout_ms));
}

int HUBTEST_send(HUBTEST_PEER *p, const std::string &bytes)
{
    const char *b = bytes.data();
    size_t n = bytes.size();
    while (n) {
        // MSG_NOSIGNAL makes a connection closed by the other side an error return, not a SIGPIPE
        // that ends the test. Partial sends go round the loop again.
        ssize_t w = send(p->fd, b, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        b += w;
        n -= size_t(w);
    }
    return 0;
}

int HUBTEST_register(HUBTEST_PEER *p, const char *name, int id, int mask)
{
    return HUBTEST_send(p, HUBTEST_frame(ZV_MSG_REGISTER, id, mask, name));
}

// Does one read: 1 when bytes came, 0 when none did in time, -1 once the connection has ended. A 1
// does not promise a whole frame.
int HUBTEST_pump(HUBTEST_PEER *p, int timeout_ms)
{
    if (p->fd < 0 || p->closed)
        return -1;
    if (!wait_readable(p->fd, TESTCLOCK_now_ms() + timeout_ms))
        return 0;
    char buf[65536];
    ssize_t n;
    while ((n = recv(p->fd, buf, sizeof buf, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    // poll can report data that is gone by the time of the read; that counts as nothing yet, not
    // as the end.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n <= 0) {
        // Stays set until the peer is closed or opened again; frames queued before the end can
        // still be read.
        p->closed = true;
        return -1;
    }
    // Each chunk is kept twice, as raw bytes and through the framer, so reading frames does not
    // use up what HUBTEST_read_bytes returns.
    p->raw.append(buf, size_t(n));
    FRAMER_feed(p->framer, buf, int(n));
    return 1;
}

int HUBTEST_read_raw(HUBTEST_PEER *p, std::string *frame, int timeout_ms)
{
    int64_t deadline = TESTCLOCK_now_ms() + timeout_ms;
    // A queued frame is returned without touching the socket, and with timeout_ms 0 one pump still
    // picks up what has already arrived. An ended connection stops the loop before the deadline.
    while (p->frames.empty() && HUBTEST_pump(p, left_ms(deadline)) >= 0 && TESTCLOCK_now_ms() < deadline) {
    }
    if (p->frames.empty())
        return -1;
    *frame = std::move(p->frames.front());
    p->frames.pop_front();
    return 0;
}

int HUBTEST_read_frame(HUBTEST_PEER *p, std::string *line, int timeout_ms)
{
    std::string f;
    if (HUBTEST_read_raw(p, &f, timeout_ms) != 0)
        return -1;
    *line = HUBTEST_frame_text(f);
    return 0;
}

// Frames of other types are dropped for good on the way, and after a failure *frame may hold the
// last of them. One deadline covers them all, so a stream of other frames does not restart the
// time.
int HUBTEST_read_type(HUBTEST_PEER *p, int type, std::string *frame, int timeout_ms)
{
    int64_t deadline = TESTCLOCK_now_ms() + timeout_ms;
    while (HUBTEST_read_raw(p, frame, left_ms(deadline)) == 0)
        if (HUBTEST_header(*frame).type == type)
            return 0;
    return -1;
}

// Counts from the oldest byte not yet taken, including bytes already seen as frames: with 100
// held, asking for 30 leaves 70. Fewer than n come back on time-out or at the end of the
// connection.
std::string HUBTEST_read_bytes(HUBTEST_PEER *p, size_t n, int timeout_ms)
{
    int64_t deadline = TESTCLOCK_now_ms() + timeout_ms;
    while (p->raw.size() < n && HUBTEST_pump(p, left_ms(deadline)) >= 0 && TESTCLOCK_now_ms() < deadline) {
    }
    std::string out = p->raw.substr(0, n);
    p->raw.erase(0, out.size());
    return out;
}

// ---- The hub

int HUBTEST_hub_start(HUBTEST_HUB *hub, const std::string &conf_text, const std::vector<std::string> &args,
                      const CHILD_OPTIONS &opt)
{
    char tmpl[] = "/tmp/zvhub.XXXXXX";
    if (!mkdtemp(tmpl))
        return -1;
    // Set as soon as the directory exists, so the destructor removes it even when a later step
    // fails.
    hub->dir = tmpl;
    hub->conf = hub->dir + "/zv.conf";
    if (TESTFILE_write(hub->conf, conf_text) != 0)
        return -1;
    std::vector<std::string> argv = {ZVTEST_program("zvserver"), "-d", "-c", hub->conf};
    argv.insert(argv.end(), args.begin(), args.end());
    CHILD_OPTIONS o = opt;
    // Forced whatever the caller chose, because the log functions below read the standard output
    // capture and would miss what the hub writes to standard error.
    o.merge_stderr = true;
    return CHILD_start(&hub->proc, argv, o);
}

bool HUBTEST_hub_up(HUBTEST_HUB *hub, const std::string &conf_text)
{
    return HUBTEST_hub_start(hub, conf_text) == 0 && HUBTEST_hub_ready(hub);
}

// Returns once the registration is in the log, so data sent afterwards cannot miss this peer.
bool HUBTEST_raw_subscriber(HUBTEST_PEER *p, HUBTEST_HUB *hub)
{
    return HUBTEST_peer_tcp(p, 10162) == 0 && HUBTEST_register(p, "rawpos", 8, ZV_POS_DATA) == 0 &&
           HUBTEST_hub_registered(hub, "rawpos");
}

bool HUBTEST_hub_ready(HUBTEST_HUB *hub, int timeout_ms)
{
    // Each of the two waits gets the whole timeout_ms, so with 5000 a failure can take about 10 s.
    return TESTCLOCK_wait_until([] { return HUBTEST_listening(10162); }, timeout_ms) &&
           HUBTEST_hub_logged(hub, "sent ZV_MSG (zvmsg->type=4)", timeout_ms);
}

std::string HUBTEST_hub_log(HUBTEST_HUB *hub) { return CHILD_text(&hub->proc); }

bool HUBTEST_hub_logged(HUBTEST_HUB *hub, const std::string &text, int timeout_ms)
{
    return CHILD_wait_text(&hub->proc, text, timeout_ms);
}

bool HUBTEST_hub_registered(HUBTEST_HUB *hub, const std::string &name, int timeout_ms, size_t times)
{
    std::string line = "client \"" + name + "\" has registered";
    // Counts from the hub's start, not from this call: to wait for a client that registers again
    // under the same name, pass 2 as times.
    return TESTCLOCK_wait_until([&] { return TESTFILE_count(CHILD_text(&hub->proc), line) >= times; }, timeout_ms);
}

HUBTEST_HUB::~HUBTEST_HUB()
{
    // The hub is stopped before its directory is removed, as it may still be using files there;
    // the destructor of proc would run only after this body.
    if (proc.pid > 0)
        CHILD_stop(&proc, 15000);
    if (!dir.empty()) {
        // With an error code remove_all reports a failed removal there and does not throw, which
        // in a destructor would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}
