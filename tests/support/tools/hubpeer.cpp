// zv_hubpeer: a scripted hub peer for tests.
//
//   zv_hubpeer hub    ADDR [options]   fake hub: listens, serves any number of clients
//   zv_hubpeer client ADDR [options]   hub client: connects (retrying), may register
//   zv_hubpeer pos    ADDR [options]   POS feeder: connects and writes raw bytes
//
// ADDR is a TCP port on 127.0.0.1 ("10162") or a unix socket ("unix:/tmp/zvsoc.server").
//
// Options:
//   -n NAME -i ID -m MASK  register on connect (client): type 6, id, flags = mask
//   -e LINE                one script line; repeatable, run in order
//   -f FILE                script lines from FILE; "-" reads standard input as it arrives
//   -c COUNT               end with status 0 once COUNT frames (with -r: bytes) have come
//                          and the script is done (a POS feeder without -c ends when
//                          its script is done)
//   -w SECONDS             end after this long (default 30); status 1 when -c was not met
//   -r                     print what arrives as raw bytes, not as frames
//
// Script lines (numbers are decimal or 0x hex; TEXT is C-escaped: \n \r \t \\ \xHH;
// a TAG of "-" is empty):
//   frame TYPE ID FLAGS TAG [TEXT]          a hub frame with TEXT as its data
//   cod FLAGS KIND ORDER QTY PRICE [TEXT]   a COD record (type 1, id 8, tag "hubpeer")
//   orx FLAGS T0 ... T11                    a VEHICLE report: ON/OFF of events 0..5,
//                                           each time SEC.USEC
//   promo MODE BEGIN END BINDER             a promotion impression (times SEC.USEC)
//   db OP DBNAME TABLE ROWID                a database change notice
//   raw TEXT                                bytes, unframed
//   register NAME ID MASK                   a registration
//   sleep MS | wait N | accept N            pause; wait for N frames (bytes with -r) in
//                                           all; (hub) wait for N clients
//   close | exit                            close the connection(s) | end now
// In hub mode frames go to every connected client.
//
// Output: one line per frame received, in the form of HUBTEST_frame_text
// ("frame type=1 id=8 flags=0 len=108 tag=\"xorder:303\" cod kind=1 ..."),
// flushed at once. With -r, received bytes are printed escaped, each
// newline byte as "\n" and a line break. Diagnostics go to standard error.
// Exit status: 0 done, 1 -c not met, 2 usage or connection error.
#include "runtime/fdwrite.h"
#include "runtime/zvmsg.h"
#include "support/testclock.h"
#include "support/hubtest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {
enum Mode { HUB, CLIENT, POS };

struct Peer {
    int fd;
    FRAMER *framer;
};

struct State {
    Mode mode;
    std::string addr;
    int raw = 0;
    long count_goal = -1;
    long received = 0;
    int listen_fd = -1;
    std::vector<Peer> peers;
    std::deque<std::string> script;
    int script_fd = -1; // stdin while its script lines are still coming
    std::string script_buf;
    long long deadline = 0;
    long long wake_at = 0; // a sleep in progress
    long wait_frames = -1;
    long wait_clients = -1;
    int reg = 0;
    std::string reg_name;
    long reg_id = 0, reg_mask = 0;
    int peer_closed = 0;
    int exit_now = 0;
};

void out_line(const std::string &s)
{
    fwrite(s.data(), 1, s.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr,
            "zv_hubpeer: %s\nusage: zv_hubpeer hub|client|pos ADDR [-n NAME -i ID -m MASK] "
            "[-e LINE]... [-f FILE] [-c COUNT] [-w SECONDS] [-r]\n",
            why);
    exit(2);
}

bool parse_long(const std::string &s, long *v)
{
    if (s.empty())
        return false;
    char *end;
    errno = 0;
    long long x = strtoll(s.c_str(), &end, 0);
    if (errno || *end)
        return false;
    *v = long(x);
    return true;
}

bool parse_time(const std::string &s, struct timeval *tv)
{
    size_t dot = s.find('.');
    long sec, usec = 0;
    if (!parse_long(s.substr(0, dot), &sec))
        return false;
    if (dot != std::string::npos && !parse_long(s.substr(dot + 1), &usec))
        return false;
    tv->tv_sec = sec;
    tv->tv_usec = usec;
    return true;
}

std::string unescape(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n')
            o += '\n';
        else if (c == 'r')
            o += '\r';
        else if (c == 't')
            o += '\t';
        else if (c == 'x' && i + 2 < s.size() && isxdigit(s[i + 1]) && isxdigit(s[i + 2])) {
            o += char(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else
            o += c;
    }
    return o;
}

// Splits off the first n words; the remainder (after one blank) is the rest.
std::vector<std::string> words(const std::string &line, size_t n, std::string *rest)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (w.size() < n) {
        while (i < line.size() && line[i] == ' ')
            i++;
        if (i >= line.size())
            break;
        size_t j = line.find(' ', i);
        if (j == std::string::npos)
            j = line.size();
        w.push_back(line.substr(i, j - i));
        i = j;
    }
    if (i < line.size())
        i++;
    *rest = i < line.size() ? line.substr(i) : "";
    return w;
}

void deliver_frame(void *user, const unsigned char *frame, int n)
{
    static_cast<State *>(user)->received++;
    out_line(HUBTEST_frame_text(frame, n));
}

void add_peer(State &st, int fd)
{
    Peer p{fd, zv_io_open_ctx(int(ZV_FRAME_MAX), deliver_frame, &st)};
    st.peers.push_back(p);
}

void close_peers(State &st)
{
    for (Peer &p : st.peers) {
        close(p.fd);
        FRAMER_destructor(p.framer);
    }
    st.peers.clear();
}

int send_all(State &st, const std::string &frame_or_bytes)
{
    int bad = 0;
    for (Peer &p : st.peers)
        if (FDWRITE_all(p.fd, frame_or_bytes.data(), frame_or_bytes.size()) < 0)
            bad = 1;
    if (st.peers.empty())
        fprintf(stderr, "zv_hubpeer: nobody to send to\n");
    return bad ? -1 : 0;
}

std::string build_frame(long type, long id, long flags, const std::string &tag, const std::string &data)
{
    return HUBTEST_frame(int(type), int(id), int(flags), tag == "-" ? nullptr : tag.c_str(), data.data(), data.size());
}

std::string record(const uint8_t *b, size_t n) { return std::string(reinterpret_cast<const char *>(b), n); }

// Runs one script line; false for a line it does not understand.
bool run_line(State &st, const std::string &line)
{
    std::string rest;
    std::vector<std::string> w = words(line, 1, &rest);
    if (w.empty() || w[0][0] == '#')
        return true;
    const std::string &cmd = w[0];
    std::vector<std::string> a;
    std::vector<long> v;
    auto need = [&](size_t n) {
        a = words(rest, n, &rest);
        v.assign(a.size(), 0);
        return a.size() == n;
    };
    auto nums = [&](std::initializer_list<size_t> idx) {
        for (size_t i : idx)
            if (!parse_long(a[i], &v[i]))
                return false;
        return true;
    };
    if (cmd == "frame") {
        if (!need(4) || !nums({0, 1, 2}))
            return false;
        send_all(st, build_frame(v[0], v[1], v[2], a[3], unescape(rest)));
    } else if (cmd == "cod") {
        if (!need(5) || !nums({0, 1, 2, 3, 4}))
            return false;
        ZV_COD c{};
        c.type = int32_t(v[1]);
        c.order_no = int32_t(v[2]);
        c.qty = int32_t(v[3]);
        c.price = int32_t(v[4]);
        std::string m = unescape(rest);
        strncpy(c.mnemonic, m.c_str(), sizeof c.mnemonic - 1);
        uint8_t b[ZV_COD_SIZE];
        zvwire_cod_encode(&c, b);
        send_all(st, build_frame(ZV_MSG_COD, ZV_ID_RPORT, v[0], "hubpeer", record(b, sizeof b)));
    } else if (cmd == "orx") {
        if (!need(13) || !nums({0}))
            return false;
        ZV_ORX_ORDER_EVENT r{};
        r.flags = uint32_t(v[0]);
        for (size_t i = 0; i < 12; i++) {
            struct timeval *tv = i % 2 ? &r.event[i / 2].off : &r.event[i / 2].on;
            if (!parse_time(a[1 + i], tv))
                return false;
        }
        uint8_t b[ZV_ORX_SIZE];
        zvwire_orx_encode(&r, b);
        send_all(st, build_frame(ZV_MSG_ORX, ZV_ID_ORX, 0, "hubpeer", record(b, sizeof b)));
    } else if (cmd == "promo") {
        ZV_PROMO p{};
        if (!need(4) || !nums({0, 3}) || !parse_time(a[1], &p.begin) || !parse_time(a[2], &p.end))
            return false;
        p.mode = int32_t(v[0]);
        p.binder_id = v[3];
        uint8_t b[ZV_PROMO_SIZE];
        zvwire_promo_encode(&p, b);
        send_all(st, build_frame(ZV_MSG_PROMO, ZV_ID_KOPA, 0, "hubpeer", record(b, sizeof b)));
    } else if (cmd == "db") {
        if (!need(4) || !nums({0, 3}))
            return false;
        ZV_DB_CHANGE d;
        zvwire_db_change_set(&d, int32_t(v[0]), a[1].c_str(), a[2].c_str(), v[3]);
        uint8_t b[ZV_DB_CHANGE_SIZE];
        zvwire_db_change_encode(&d, b);
        send_all(st, build_frame(ZV_MSG_DB_CHANGE, ZV_ID_DATABASE, 0, "hubpeer", record(b, sizeof b)));
    } else if (cmd == "raw") {
        send_all(st, unescape(rest));
    } else if (cmd == "register") {
        if (!need(3) || !nums({1, 2}))
            return false;
        send_all(st, build_frame(ZV_MSG_REGISTER, v[1], v[2], a[0], ""));
    } else if (cmd == "sleep") {
        if (!need(1) || !nums({0}))
            return false;
        st.wake_at = TESTCLOCK_now_ms() + v[0];
    } else if (cmd == "wait") {
        if (!need(1) || !nums({0}))
            return false;
        st.wait_frames = v[0];
    } else if (cmd == "accept") {
        if (!need(1) || !nums({0}))
            return false;
        st.wait_clients = v[0];
    } else if (cmd == "close") {
        close_peers(st);
    } else if (cmd == "exit") {
        st.exit_now = 1;
        st.script.clear();
    } else {
        return false;
    }
    return true;
}

bool blocked(State &st)
{
    long long now = TESTCLOCK_now_ms();
    if (st.wake_at && now < st.wake_at)
        return true;
    st.wake_at = 0;
    if (st.wait_frames >= 0 && st.received < st.wait_frames && !st.peer_closed)
        return true;
    st.wait_frames = -1;
    if (st.wait_clients >= 0 && long(st.peers.size()) < st.wait_clients)
        return true;
    st.wait_clients = -1;
    return false;
}

void run_script(State &st)
{
    while (!st.exit_now && !blocked(st) && !st.script.empty()) {
        std::string line = st.script.front();
        st.script.pop_front();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!run_line(st, line))
            fprintf(stderr, "zv_hubpeer: bad script line: %s\n", line.c_str());
    }
}

bool script_done(State &st) { return st.script.empty() && st.script_fd < 0 && !blocked(st); }

int connect_addr(const State &st, int timeout_ms)
{
    if (st.addr.rfind("unix:", 0) == 0)
        return HUBTEST_connect_unix(st.addr.c_str() + 5, timeout_ms);
    long port;
    if (!parse_long(st.addr, &port))
        usage("bad address");
    return HUBTEST_connect_tcp(int(port), timeout_ms);
}

int listen_addr(const State &st)
{
    if (st.addr.rfind("unix:", 0) == 0) {
        const char *path = st.addr.c_str() + 5;
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        if (strlen(path) >= sizeof a.sun_path)
            usage("socket path too long");
        strcpy(a.sun_path, path);
        unlink(path);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0)
            return -1;
        return fd;
    }
    long port;
    if (!parse_long(st.addr, &port))
        usage("bad address");
    return HUBTEST_listen_tcp(int(port));
}

void read_script_input(State &st)
{
    char buf[4096];
    ssize_t n = read(st.script_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        if (!st.script_buf.empty())
            st.script.push_back(st.script_buf);
        st.script_buf.clear();
        st.script_fd = -1;
        return;
    }
    st.script_buf.append(buf, size_t(n));
    size_t nl;
    while ((nl = st.script_buf.find('\n')) != std::string::npos) {
        st.script.push_back(st.script_buf.substr(0, nl));
        st.script_buf.erase(0, nl + 1);
    }
}

void read_peer(State &st, size_t i)
{
    unsigned char buf[4096];
    ssize_t n = read(st.peers[i].fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        fprintf(stderr, "zv_hubpeer: connection %zu closed\n", i + 1);
        close(st.peers[i].fd);
        FRAMER_destructor(st.peers[i].framer);
        st.peers.erase(st.peers.begin() + long(i));
        if (st.mode != HUB)
            st.peer_closed = 1;
        return;
    }
    if (!st.raw) {
        FRAMER_feed(st.peers[i].framer, buf, int(n));
        return;
    }
    st.received += n;
    std::string text;
    for (ssize_t k = 0; k < n; k++)
        text += buf[k] == '\n' ? std::string("\\n\n") : HUBTEST_escape(buf + k, 1);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

bool goal_met(const State &st) { return st.count_goal < 0 || st.received >= st.count_goal; }
} // namespace

static int serve(State &st);

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc < 3)
        usage("mode and address needed");
    State st;
    std::string m = argv[1];
    st.mode = m == "hub" ? HUB : m == "client" ? CLIENT : m == "pos" ? POS : (usage("bad mode"), HUB);
    st.addr = argv[2];
    long wait_s = 30;
    optind = 3;
    int c;
    while ((c = getopt(argc, argv, "n:i:m:e:f:c:w:r")) != -1) {
        switch (c) {
        case 'n':
            st.reg = 1;
            st.reg_name = optarg;
            break;
        case 'i':
            if (!parse_long(optarg, &st.reg_id))
                usage("bad -i");
            st.reg = 1;
            break;
        case 'm':
            if (!parse_long(optarg, &st.reg_mask))
                usage("bad -m");
            st.reg = 1;
            break;
        case 'e':
            st.script.push_back(optarg);
            break;
        case 'f':
            if (strcmp(optarg, "-") == 0) {
                st.script_fd = 0;
            } else {
                FILE *f = fopen(optarg, "r");
                if (!f)
                    usage("cannot open script");
                char line[8192];
                while (fgets(line, sizeof line, f)) {
                    line[strcspn(line, "\n")] = '\0';
                    st.script.push_back(line);
                }
                fclose(f);
            }
            break;
        case 'c':
            if (!parse_long(optarg, &st.count_goal))
                usage("bad -c");
            break;
        case 'w':
            if (!parse_long(optarg, &wait_s))
                usage("bad -w");
            break;
        case 'r':
            st.raw = 1;
            break;
        default:
            usage("bad option");
        }
    }
    st.deadline = TESTCLOCK_now_ms() + wait_s * 1000;

    if (st.mode == HUB) {
        st.listen_fd = listen_addr(st);
        if (st.listen_fd < 0) {
            perror("zv_hubpeer: listen");
            return 2;
        }
        fprintf(stderr, "zv_hubpeer: listening on %s\n", st.addr.c_str());
    } else {
        int fd = connect_addr(st, int(wait_s * 1000));
        if (fd < 0) {
            fprintf(stderr, "zv_hubpeer: cannot connect to %s\n", st.addr.c_str());
            return 2;
        }
        add_peer(st, fd);
        if (st.reg && send_zvreg(fd, st.reg_name.c_str(), int(st.reg_id), int(st.reg_mask)) != 0) {
            close_peers(st);
            return 2;
        }
    }

    int status = serve(st);
    close_peers(st);
    if (st.listen_fd >= 0)
        close(st.listen_fd);
    return status;
}

// The main loop: runs the script and reads the peers until the end; the exit status.
static int serve(State &st)
{
    for (;;) {
        run_script(st);
        if (st.exit_now)
            return 0;
        if (script_done(st) && st.count_goal >= 0 && goal_met(st))
            return 0;
        if (script_done(st) && st.peer_closed)
            return goal_met(st) ? 0 : 1;
        if (script_done(st) && st.mode == POS && st.count_goal < 0)
            return 0; // a feeder with nothing to wait for is done
        long long now = TESTCLOCK_now_ms();
        if (now >= st.deadline)
            return goal_met(st) ? 0 : 1;

        std::vector<struct pollfd> pfds;
        if (st.listen_fd >= 0)
            pfds.push_back({st.listen_fd, POLLIN, 0});
        if (st.script_fd >= 0)
            pfds.push_back({st.script_fd, POLLIN, 0});
        size_t first_peer = pfds.size();
        for (const Peer &p : st.peers)
            pfds.push_back({p.fd, POLLIN, 0});
        long long until = st.deadline;
        if (st.wake_at && st.wake_at < until)
            until = st.wake_at;
        int r = poll(pfds.data(), pfds.size(), int(until > now ? until - now : 0));
        if (r < 0 && errno != EINTR) {
            perror("zv_hubpeer: poll");
            return 2;
        }
        if (r <= 0)
            continue;
        for (size_t i = 0; i < first_peer; i++) {
            if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (pfds[i].fd == st.listen_fd) {
                int fd = accept4(st.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    add_peer(st, fd);
                    fprintf(stderr, "zv_hubpeer: client %zu connected\n", st.peers.size());
                }
            } else {
                read_script_input(st);
            }
        }
        // Read peers from the last, so removing one keeps the others' indexes.
        for (size_t i = pfds.size(); i-- > first_peer;)
            if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR))
                read_peer(st, i - first_peer);
    }
}
