// Test helpers: loopback connections, frame reading, child processes.
#include "hubtest.h"

#include "runtime/zvmsg.h"
#include "testclock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
int left_ms(long long deadline)
{
    long long d = deadline - TESTCLOCK_now_ms();
    return d < 0 ? 0 : int(d);
}

// Waits until fd is readable: 1, 0 on time-out.
int wait_readable(int fd, long long deadline)
{
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, left_ms(deadline));
        if (r >= 0)
            return r;
        if (errno != EINTR)
            return 0;
    }
}

int connect_until(const struct sockaddr *sa, socklen_t len, int timeout_ms)
{
    long long deadline = TESTCLOCK_now_ms() + timeout_ms;
    for (;;) {
        int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, sa, len) == 0)
            return fd;
        close(fd);
        if (TESTCLOCK_now_ms() >= deadline)
            return -1;
        usleep(50 * 1000);
    }
}
} // namespace

int HUBTEST_connect_tcp(int port, int timeout_ms)
{
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect_until(reinterpret_cast<struct sockaddr *>(&a), sizeof a, timeout_ms);
}

int HUBTEST_connect_unix(const char *path, int timeout_ms)
{
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof a.sun_path)
        return -1;
    strcpy(a.sun_path, path);
    return connect_until(reinterpret_cast<struct sockaddr *>(&a), sizeof a, timeout_ms);
}

int HUBTEST_listen_tcp(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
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

static void keep_frame(void *user, const unsigned char *frame, int n)
{
    static_cast<HUBTEST_READER *>(user)->frames.emplace_back(reinterpret_cast<const char *>(frame), size_t(n));
}

HUBTEST_READER *HUBTEST_reader_new(int fd)
{
    auto *r = new HUBTEST_READER{fd, nullptr, {}, 0};
    r->framer = zv_io_open_ctx(int(ZV_FRAME_MAX), keep_frame, r);
    return r;
}

void HUBTEST_reader_free(HUBTEST_READER *r)
{
    if (!r)
        return;
    FRAMER_destructor(r->framer);
    delete r;
}

int HUBTEST_read_raw(HUBTEST_READER *r, std::string *frame, int timeout_ms)
{
    long long deadline = TESTCLOCK_now_ms() + timeout_ms;
    while (r->frames.empty() && !r->closed) {
        if (!wait_readable(r->fd, deadline))
            return -1;
        unsigned char buf[4096];
        ssize_t n = read(r->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            r->closed = 1;
        else
            FRAMER_feed(r->framer, buf, int(n));
    }
    if (r->frames.empty())
        return -1;
    *frame = r->frames.front();
    r->frames.erase(r->frames.begin());
    return 0;
}

int HUBTEST_read_frame(HUBTEST_READER *r, std::string *line, int timeout_ms)
{
    std::string f;
    if (HUBTEST_read_raw(r, &f, timeout_ms) != 0)
        return -1;
    *line = HUBTEST_frame_text(reinterpret_cast<const unsigned char *>(f.data()), int(f.size()));
    return 0;
}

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

static std::string time_text(const struct timeval &tv)
{
    return fmt("%lld.%06ld", static_cast<long long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
}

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
    if (n < 0 || zvwire_frame_decode(frame, size_t(n), &h, &data) != 0)
        return "bad-frame \"" + HUBTEST_escape(frame, n < 0 ? 0 : size_t(n)) + "\"";
    char tag[ZV_TAG_SIZE + 1];
    zvwire_tag_text(&h, tag);
    return fmt("frame type=%d id=%d flags=%d len=%d tag=\"", h.type, h.id, h.flags, h.len) +
           HUBTEST_escape(tag, strlen(tag)) + "\" " + payload_text(h, data);
}

int HUBTEST_spawn(HUBTEST_PROC *p, const std::vector<std::string> &argv)
{
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    p->pid = pid;
    p->out_fd = fds[0];
    p->buf.clear();
    return 0;
}

int HUBTEST_read_line(HUBTEST_PROC *p, std::string *line, int timeout_ms)
{
    long long deadline = TESTCLOCK_now_ms() + timeout_ms;
    for (;;) {
        size_t nl = p->buf.find('\n');
        if (nl != std::string::npos) {
            *line = p->buf.substr(0, nl);
            p->buf.erase(0, nl + 1);
            return 0;
        }
        if (p->out_fd < 0 || !wait_readable(p->out_fd, deadline))
            return -1;
        char buf[4096];
        ssize_t n = read(p->out_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(p->out_fd);
            p->out_fd = -1;
            return -1;
        }
        p->buf.append(buf, size_t(n));
    }
}

static int status_code(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

int HUBTEST_wait(HUBTEST_PROC *p, int timeout_ms)
{
    long long deadline = TESTCLOCK_now_ms() + timeout_ms;
    int st = 0;
    int result = -1;
    for (;;) {
        pid_t r = waitpid(p->pid, &st, WNOHANG);
        if (r == p->pid) {
            result = status_code(st);
            break;
        }
        if (r < 0 && errno != EINTR)
            break;
        if (TESTCLOCK_now_ms() >= deadline) {
            kill(p->pid, SIGKILL);
            waitpid(p->pid, &st, 0);
            break;
        }
        usleep(10 * 1000);
    }
    if (p->out_fd >= 0) {
        close(p->out_fd);
        p->out_fd = -1;
    }
    return result;
}

int HUBTEST_run(const std::vector<std::string> &argv, std::string *out, int timeout_ms)
{
    HUBTEST_PROC p;
    if (HUBTEST_spawn(&p, argv) != 0)
        return -1;
    long long deadline = TESTCLOCK_now_ms() + timeout_ms;
    std::string line;
    out->clear();
    while (HUBTEST_read_line(&p, &line, left_ms(deadline)) == 0)
        *out += line + "\n";
    *out += p.buf;
    return HUBTEST_wait(&p, left_ms(deadline));
}
