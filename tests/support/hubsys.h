/*
 * Runs the real hub as a forked child and talks to it over loopback TCP or a Unix socket, so a
 * test can check both what it sends and what it logs. HubProcess keeps the configuration and the
 * log in a fresh directory, and learns of progress by reading that log again and again through
 * eventually. In Peer, pump does the reading: each chunk goes into raw_ and through the framer,
 * whose callback fills frames, so next_frame and raw draw on separate stores of the same bytes.
 * Wait for ready() before connecting peers.
 */
#pragma once
// Helpers for tests that run the real zvserver inside a private namespace:
// the hub process with its log, and framed or raw peers on its sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/zvmsg.h"
#include "support/testclock.h"

namespace hubsys {

inline std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

inline int64_t now_ms() { return TESTCLOCK_now_ms(); }

// Polls cond every 20 ms for up to ms milliseconds.
inline bool eventually(const std::function<bool()> &cond, int ms = 5000)
{
    // The condition is tested before the clock, so it runs at least once even with ms 0, and once
    // more after the last sleep. With ms 50 and a quick condition the tests fall at about 0, 20,
    // 40 and 60 ms.
    int64_t end = now_ms() + ms;
    for (;;) {
        if (cond())
            return true;
        if (now_ms() >= end)
            return false;
        usleep(20 * 1000);
    }
}

// The buffer is made for the largest result and then cut to the length the encoder reports. When
// encoding fails the vector is empty, and send_frame then sends nothing and still returns true.
inline std::vector<uint8_t> frame(int type, int id, int flags, const char *tag, const void *data, size_t len)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, type, id, flags, static_cast<int32_t>(len), tag);
    std::vector<uint8_t> out(len + ZV_FRAME_OVERHEAD);
    long n = zvwire_frame_encode(&h, data, out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The running hub: zvserver -d with its standard error in a log file.
class HubProcess {
public:
    std::string dir, conf, log;
    pid_t pid = -1;

    // zvserver -d -c <conf> followed by extra_args; in_child runs in the
    // child before the exec (a working directory, environment).
    explicit HubProcess(const std::string &conf_text, std::vector<std::string> extra_args = {},
                        std::function<void()> in_child = nullptr)
    {
        char tmpl[] = "/tmp/hubsysXXXXXX";
        dir = mkdtemp(tmpl);
        conf = dir + "/zv.conf";
        log = dir + "/hub.log";
        write_text(conf, conf_text);
        std::vector<std::string> args = {std::string(ZV_BINARY_DIR) + "/bin/zvserver", "-d", "-c", conf};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        pid = fork();
        if (pid == 0) {
            // Both streams share one open file and so one write position; two separate opens would
            // let output and error lines overwrite each other.
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            dup2(fd, 1);
            // The setting survives the exec. Linux sends the signal when the thread that forked
            // ends, so construct the hub on a thread that lives as long as the test needs it.
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the test
            // Runs after the redirection, so whatever it prints lands in the hub's log.
            if (in_child)
                in_child();
            // The pointers borrow the strings in args, which stay in place until execv replaces
            // the process; the list has to end with a null pointer.
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and buffered output
            // copied from the test process, and wait_exit reports the 127.
            _exit(127);
        }
    }
    ~HubProcess()
    {
        // wait_exit sets pid to -1, so a hub already waited for is left alone. The check also
        // matters after a failed fork, since kill with pid -1 signals every process it may reach.
        if (pid > 0) {
            kill(pid, SIGTERM);
            wait_exit(15000);
        }
    }
    // The hub accepts connections and has made its first day-part broadcast.
    bool ready()
    {
        // Each probe needs a socket of its own and closes it at once, so the hub may see a client
        // that leaves without registering.
        bool up = eventually([] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(10162);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(fd);
            return ok;
        });
        // The log wait has its own 5 s on top of the 5 s for the port, so a failing ready() can
        // take about 10 s.
        return up && logged("sent ZV_MSG (zvmsg->type=4)");
    }
    std::string text() const { return read_text(log); }
    bool logged(const std::string &what, int ms = 5000) const
    {
        // The whole log is read again at each poll, from the hub's start. A line logged earlier
        // satisfies the wait at once; to wait for a repeat, compare counts as registered_peer
        // does.
        return eventually([&] { return text().find(what) != std::string::npos; }, ms);
    }
    // Exit status, or -1 when the hub did not end in time.
    int wait_exit(int ms)
    {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the hub runs. The call that returns pid has also
        // reaped it, so status is filled in exactly once.
        bool done = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // Once reaped, the number may be given to another process, so it must not be signalled
        // again.
        pid = -1;
        // A hub ended by a signal gives -1 too, even when it ended in time.
        return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// One connection to the hub.
class Peer {
public:
    int fd = -1;
    std::deque<std::vector<uint8_t>> frames;

    static Peer tcp(int port, const char *source = nullptr)
    {
        Peer p;
        p.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (source) {
            sockaddr_in s = {};
            s.sin_family = AF_INET;
            inet_pton(AF_INET, source, &s.sin_addr);
            bind(p.fd, reinterpret_cast<sockaddr *>(&s), sizeof s);
            a.sin_addr = s.sin_addr;
        } else {
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        if (connect(p.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(p.fd);
            p.fd = -1;
        }
        return p;
    }
    static Peer local(const char *path = "/tmp/zvsoc.server")
    {
        Peer p;
        p.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        // The structure is zeroed and its last byte left alone, so the path always ends in a null.
        strncpy(a.sun_path, path, sizeof a.sun_path - 1);
        if (connect(p.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(p.fd);
            p.fd = -1;
        }
        return p;
    }
    Peer() = default;
    // The framer was given the address of the old Peer for its callback, so it cannot move along.
    // It is destroyed here and the next pump makes a new one, which knows nothing of a frame read
    // halfway; move a Peer before reading from it.
    Peer(Peer &&o) noexcept : fd(o.fd), frames(std::move(o.frames)), raw_(std::move(o.raw_))
    {
        o.fd = -1;
        if (o.reader_)
            FRAMER_destructor(o.reader_);
        o.reader_ = nullptr;
    }
    Peer &operator=(Peer &&) = delete;
    ~Peer()
    {
        if (fd >= 0)
            close(fd);
        if (reader_)
            FRAMER_destructor(reader_);
    }

    bool send_bytes(const void *p, size_t n)
    {
        const char *b = static_cast<const char *>(p);
        while (n) {
            // MSG_NOSIGNAL turns a write to a closed connection into a false result; otherwise
            // SIGPIPE would end the test. send may take only part of the bytes, hence the loop.
            ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            b += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool send_frame(const std::vector<uint8_t> &f) { return send_bytes(f.data(), f.size()); }
    bool reg(const char *name, int id, int mask)
    {
        return send_frame(frame(ZV_MSG_REGISTER, id, mask, name, nullptr, 0));
    }

    // Reads whatever arrives within ms; raw bytes are kept, frames are cut out.
    bool pump(int ms)
    {
        // True means that bytes came, not that a frame is complete. A time-out returns false and
        // leaves closed as it was.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        uint8_t buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            closed = true;
            return false;
        }
        raw_.insert(raw_.end(), buf, buf + n);
        // Made on first use, when the Peer has reached its final place, because the framer keeps
        // this for on_frame.
        if (!reader_)
            reader_ = zv_io_open_ctx(512, on_frame, this);
        FRAMER_feed(reader_, buf, static_cast<int>(n));
        return true;
    }
    // The next frame within ms, or an empty vector.
    std::vector<uint8_t> next_frame(int ms = 3000)
    {
        int64_t end = now_ms() + ms;
        while (frames.empty() && now_ms() < end)
            pump(static_cast<int>(end - now_ms()));
        if (frames.empty())
            return {};
        // One read can bring several frames. If three came together, this call returns the first
        // and the next two calls return the others without touching the socket.
        auto f = frames.front();
        frames.pop_front();
        return f;
    }
    // Exactly n raw bytes (everything read, framed or not), or fewer on time-out.
    std::string raw(size_t n, int ms = 5000)
    {
        int64_t end = now_ms() + ms;
        while (raw_.size() < n && now_ms() < end)
            pump(static_cast<int>(end - now_ms()));
        // Takes from the front and leaves the rest: with 10 bytes held, raw(4) returns 4 and keeps
        // 6. The frames queue is not changed by it.
        size_t k = std::min(n, raw_.size());
        std::string out(raw_.begin(), raw_.begin() + static_cast<long>(k));
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<long>(k));
        return out;
    }
    // Lets a raw comparison start from a known point; frames already cut out stay queued.
    void forget_raw() { raw_.clear(); }
    bool closed = false;

private:
    static void on_frame(void *user, const unsigned char *f, int len)
    {
        static_cast<Peer *>(user)->frames.emplace_back(f, f + len);
    }
    FRAMER *reader_ = nullptr;
    std::deque<uint8_t> raw_;
};

// A client registered under name with id and mask, returned once the hub
// has logged its registration (so nothing sent after it can miss it).
inline Peer registered_peer(const HubProcess &hub, const char *name, int id, int mask)
{
    const std::string line = std::string("client \"") + name + "\" has registered";
    auto count = [&] {
        std::string t = hub.text();
        size_t n = 0;
        for (size_t at = t.find(line); at != std::string::npos; at = t.find(line, at + 1))
            n++;
        return n;
    };
    // Counted before connecting, so an earlier client of the same name does not end the wait: with
    // two such lines in the log, it waits for a third.
    size_t before = count();
    Peer p = Peer::tcp(10162);
    if (p.reg(name, id, mask))
        eventually([&] { return count() > before; }, 10000);
    return p;
}

inline ZV_HDR header_of(const std::vector<uint8_t> &f)
{
    // The header starts after the frame's first byte. A frame too short to hold one gives an
    // all-zero header.
    ZV_HDR h = {};
    if (f.size() >= ZV_FRAME_OVERHEAD)
        zvwire_hdr_decode(f.data() + 1, &h);
    return h;
}

} // namespace hubsys
