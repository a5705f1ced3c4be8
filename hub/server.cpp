/*
 * Runs the hub as one epoll loop in a single thread: it accepts connections, serves clients,
 * supervises child processes and obeys control files. HUB_open_listeners and HUB_install_signals
 * must both run before HUB_run, which puts their descriptors into its epoll set. Signal handlers
 * only set flags and write a byte to a pipe; the loop wakes on that byte and does the real work.
 * Nearly all state hangs off HubServer, and its hub.now_ms, refreshed after each wait, is the
 * clock that the accept pause, the log bursts and the periodic work compare against.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hub/control.h"
#include "hub/startconf.h"
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/init.h"

const char *const HUB_CONTROL_FILES[7] = {"/tmp/unlock", "/tmp/lock", "/tmp/reload", "/tmp/time",
                                          "/tmp/exec",   "/tmp/kill", "/tmp/killall"};

namespace {

// Upper bound on one wait, so the periodic work also runs when no descriptor has anything to
// report.
constexpr int kPassTimeoutMs = 500;
constexpr int kPeriodicMs = 100; // day part and control files at most this often
constexpr int kAcceptPerPass = 16;
constexpr int kAcceptPauseMs = 250;
// Connections one peer may hold open (one remote address, or one local
// user): far more than the suite's programs need, far fewer than the hub's
// descriptors.
constexpr int kMaxPerPeer = 64;

// Set by the handler and read by the loop; this is the type the language lets a handler write.
volatile sig_atomic_t g_sig_chld, g_sig_term, g_sig_pipe;
// Write end of the wake pipe; -1 until HUB_install_signals has made it.
int g_wake_fd = -1;

// May interrupt any code, so it keeps to flags and write(), which is async-signal-safe, and puts
// errno back for the code it interrupted. Every signal other than SIGCHLD and SIGPIPE means stop.
void on_signal(int sig)
{
    int saved = errno;
    if (sig == SIGCHLD)
        g_sig_chld = 1;
    else if (sig == SIGPIPE)
        g_sig_pipe = 1;
    else
        g_sig_term = 1;
    // The byte ends a wait in progress or makes the next one return at once. If the pipe is full
    // the write fails, which does no harm: the pipe is readable already and the flag is set.
    if (g_wake_fd >= 0) {
        char b = 0;
        ssize_t ignored = write(g_wake_fd, &b, 1);
        (void)ignored;
    }
    errno = saved;
}

// A burst is a run of events less than 10 s apart: its first event is
// logged, with the count of the events of the bursts before that were not.
struct Burst {
    int64_t last_ms = -1;
    long unlogged = 0;
};

// The gap is measured from the last event, not from the first of the burst. Events at 1000, 5000
// and 13000 ms are one burst (gaps of 4000 and 8000) and only the first is logged; one at 24000 is
// logged again, with unlogged at 2. The caller resets unlogged after reporting it.
bool burst_should_log(Burst *b, int64_t now_ms)
{
    bool same_burst = b->last_ms >= 0 && now_ms - b->last_ms < 10000;
    b->last_ms = now_ms;
    if (same_burst)
        ++b->unlogged;
    return !same_burst;
}

Burst g_peer_limit_burst, g_accept_error_burst;

// Dead clients still in the list are left out, so they do not use up their peer's allowance.
int connections_from(const Hub *hub, const std::string &key)
{
    int n = 0;
    for (const HubClient *c : hub->clients)
        if (!c->dead && c->peer.key == key)
            ++n;
    return n;
}

// Out of descriptors (or another failure of accept): stop accepting for a
// moment instead of spinning on a listener that stays readable. The
// connections waiting are taken off the backlog through the reserved
// descriptor and closed, so their peers learn at once.
void pause_accepting(HubServer *s, int listener, const char *what)
{
    // Taken before anything else can overwrite it; it is put back below for the report that prints
    // it.
    int err = errno;
    bool no_fds = err == EMFILE || err == ENFILE;
    if (burst_should_log(&g_accept_error_burst, s->hub.now_ms)) {
        errno = err;
        ERRLOG_REPORT_ERRNO("error while accepting client");
        ERRLOG_REPORT("unable to accept %s", what);
        ERRLOG_REPORT("not accepting connections for %d ms at a time while this lasts%s (%ld failures not logged "
                      "before this)",
                      kAcceptPauseMs, no_fds ? "; connections waiting are closed" : "", g_accept_error_burst.unlogged);
        g_accept_error_burst.unlogged = 0;
    }
    // Giving up the reserve frees one descriptor, which is enough for many connections because
    // each is closed before the next is taken. The listener must be non-blocking, or the loop
    // would hang once the backlog is empty. If the reserve cannot be reopened it is -1 and this
    // step is skipped next time.
    if (no_fds && s->reserve_fd >= 0) {
        close(s->reserve_fd);
        for (int i = 0; i < kAcceptPerPass; ++i) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                break;
            close(fd);
        }
        s->reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // At 10000 ms this sets 10250. The pause covers all three listeners: accept_on tests it, and
    // HUB_run stops watching them until then.
    s->accept_resume_ms = s->hub.now_ms + kAcceptPauseMs;
}

void accept_on(HubServer *s, int listener, int kind, const char *what)
{
    // A few per pass, so a flood of connections cannot starve the clients.
    for (int i = 0; i < kAcceptPerPass && s->hub.now_ms >= s->accept_resume_ms; ++i) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Nothing is waiting, or a signal came in; epoll reports the listener again if
            // connections remain.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // That peer gave up before it was accepted; the next one in the backlog may be fine.
            if (errno == ECONNABORTED)
                continue;
            pause_accepting(s, listener, what);
            return;
        }
        HubPeer peer;
        HUB_peer_of(fd, &peer);
        // Counted before the new connection joins the list: with 63 open it is admitted as the
        // 64th, with 64 open it is refused.
        int open_now = connections_from(&s->hub, peer.key);
        if (open_now >= kMaxPerPeer) {
            if (burst_should_log(&g_peer_limit_burst, s->hub.now_ms)) {
                ERRLOG_REPORT("connection from %s refused: %d connections from it are open (%ld refused before this "
                              "not logged)",
                              HUB_peer_text(peer).c_str(), open_now, g_peer_limit_burst.unlogged);
                g_peer_limit_burst.unlogged = 0;
            }
            close(fd);
            continue;
        }
        // Skipped for the Unix socket, which has no TCP options.
        if (listener != s->listen_local) {
            // Relayed frames and POS bytes are small and must go out at once:
            // without this, Nagle holds each one for the peer's delayed ACK.
            int on = 1;
            if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
                ERRLOG_REPORT_ERRNO("setsockopt(TCP_NODELAY)");
        }
        if (kind == HUB_POS) {
            ERRLOG_REPORT("Client file handle : %d\n", fd);
            int on = 1;
            if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
                ERRLOG_REPORT_ERRNO("setsockopt failed for socket server");
        }
        // When add_client turns the connection down, the descriptor is still this function's to
        // close.
        if (!add_client(&s->hub, fd, kind, peer)) {
            close(fd);
            continue;
        }
        if (listener == s->listen_local)
            ERRLOG_REPORT("local client accepted");
        else if (kind == HUB_POS)
            ERRLOG_REPORT("pos client accepted");
        else
            ERRLOG_REPORT("net client accepted");
    }
}

// What the loop's epoll events carry for the hub's own descriptors (a
// client's carry its HubClient).
char g_wake_mark;
// One for each listener, in the order of the arrays in HUB_run. Only the addresses matter; the
// values are not used.
char g_listener_marks[3];

// Must be asked before an event's pointer is cast to HubClient.
bool is_own_mark(const void *p)
{
    return p == &g_wake_mark || p == &g_listener_marks[0] || p == &g_listener_marks[1] || p == &g_listener_marks[2];
}

// Adds the descriptor to the set or changes it, watched for input when `on`.
void watch_own(int epfd, int op, int fd, char *mark, bool on)
{
    // With `on` false the descriptor stays in the set with no input events, so it can be switched
    // back with EPOLL_CTL_MOD.
    epoll_event ev = {};
    ev.events = on ? uint32_t(EPOLLIN) : 0u;
    ev.data.ptr = mark;
    if (epoll_ctl(epfd, op, fd, &ev) != 0)
        ERRLOG_FATAL_ERRNO("epoll_ctl()");
}

// HUB_run sets hub->owner to the HubServer, which lets the routing code ask for a reload while
// knowing only the Hub.
void on_reload_message(Hub *hub) { reload_system(static_cast<HubServer *>(hub->owner)); }

int open_local_listener(const char *path)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, as strcpy needs room for the closing zero byte.
    if (strlen(path) >= sizeof addr.sun_path)
        ERRLOG_FATAL("socket path too long for %s", path);
    strcpy(addr.sun_path, path);
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        ERRLOG_FATAL_ERRNO("socket failed for %s", path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        ERRLOG_FATAL_ERRNO("bind failed for %s", path);
    if (listen(fd, 64) != 0)
        ERRLOG_FATAL_ERRNO("listen failed for %s", path);
    return fd;
}

int open_tcp_listener(int port)
{
    int fd = INIT_tcp_listen(port);
    listen(fd, 64); // a longer backlog than the helper's, for clients that connect together
    // accept_on calls accept until nothing is left; on a blocking listener that last call would
    // stop the whole hub.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0)
        ERRLOG_REPORT_ERRNO("fcntl() failed");
    return fd;
}

// A file already gone is the wanted result, so ENOENT is not reported.
void remove_if_present(const char *path)
{
    if (unlink(path) != 0 && errno != ENOENT)
        ERRLOG_REPORT_ERRNO("unlink(\"%s\")", path);
}

// The TCP ports close first, so no new network peer gets in while the children are being stopped.
// Setting them to -1 keeps a second call from closing a descriptor number that has since been
// reused.
void shut_down(HubServer *s)
{
    for (int *fd : {&s->listen_net, &s->listen_pos}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    stop_children(&s->sv);
    HUB_close_all(&s->hub);
}

} // namespace

// If the file cannot be loaded, the start entries and day-part settings stay as they were.
void read_config(HubServer *s)
{
    CFG_DICT dict;
    if (!CFG_DICT_constructor(&dict, s->conf_path.c_str())) {
        ERRLOG_REPORT("CFG_DICT_create(\"%s\") failed.", s->conf_path.c_str());
        return;
    }
    read_start_entries(&s->sv, &dict);
    read_tod_settings(&s->hub.tod, &dict);
    CFG_DICT_destructor(&dict);
}

// The children are stopped while their entries still stand; only then is the list emptied and read
// anew. After a failed read the list stays empty, so no old entry is started again.
void reload_system(HubServer *s)
{
    ERRLOG_REPORT("reloading system");
    stop_children(&s->sv);
    ERRLOG_REPORT("removing all processes");
    s->sv.entries.clear();
    read_config(s);
    start_all_children(&s->sv);
}

// The order decides when several files are present: with both /tmp/reload and /tmp/kill, the
// children are started afresh and then stopped, and no_restart ends up true. /tmp/killall does not
// return.
void poll_control_files(HubServer *s)
{
    if (CONTROL_check("/tmp/unlock", CONTROL_READABLE))
        remove_if_present("/tmp/unlock");
    if (CONTROL_check("/tmp/lock", CONTROL_READABLE))
        remove_if_present("/tmp/lock");
    if (CONTROL_check("/tmp/reload", CONTROL_READABLE)) {
        // Undoes an earlier /tmp/kill. The saved start lines must be back in the file before
        // reload_system reads it.
        s->sv.no_restart = false;
        if (s->have_saved_lines)
            HUB_restore_start_lines(s->conf_path.c_str(), s->saved_start_lines);
        reload_system(s);
        remove_if_present("/tmp/reload");
    }
    if (CONTROL_check("/tmp/killall", CONTROL_READABLE)) {
        ERRLOG_REPORT("shutting down system");
        shut_down(s);
        // Removed before leaving, or the next hub to start would find it and shut down too.
        remove_if_present("/tmp/killall");
        exit(0);
    }
    if (CONTROL_check("/tmp/kill", CONTROL_READABLE)) {
        ERRLOG_REPORT("shutting down processes");
        stop_children(&s->sv);
        remove_if_present("/tmp/kill");
        s->sv.no_restart = true;
    }
    // A nonzero special_pid holds back the next one, so /tmp/exec is not even looked at until it
    // is 0 again.
    if (s->sv.special_pid == 0 && CONTROL_check("/tmp/exec", CONTROL_EXECUTABLE))
        HUB_run_special(&s->sv);
}

void HUB_open_listeners(HubServer *s)
{
    s->listen_local = open_local_listener(s->socket_path.c_str());
    s->listen_net = open_tcp_listener(HUB_NET_PORT);
    s->listen_pos = open_tcp_listener(HUB_POS_PORT);
}

void HUB_install_signals(HubServer *s)
{
    // Both ends are non-blocking: the handler must not stall on a full pipe, and the draining loop
    // in HUB_run ends when a read finds it empty.
    if (pipe2(s->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        ERRLOG_FATAL_ERRNO("pipe2()");
    // Set before the handlers are installed, so their first signal can already wake the loop.
    g_wake_fd = s->wake_pipe[1];
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE})
        sigaction(sig, &sa, nullptr);
}

// Returns 0 after a stop signal; /tmp/killall leaves through exit instead. Each pass sets its
// deadline, waits, handles signals, accepts, serves clients, does periodic work when due, and
// starts children.
int HUB_run(HubServer *s)
{
    s->hub.owner = s;
    s->hub.reload = on_reload_message;
    s->hub.now_ms = HUB_now_ms();
    // Kept free so a connection can still be taken and closed when the
    // descriptors run out.
    s->reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    s->hub.epfd = epoll_create1(EPOLL_CLOEXEC);
    if (s->hub.epfd < 0)
        ERRLOG_FATAL_ERRNO("epoll_create1()");
    // These arrays and g_listener_marks share one index, so their order must be changed together.
    const int listeners[3] = {s->listen_local, s->listen_net, s->listen_pos};
    const int kinds[3] = {HUB_FRAMED, HUB_FRAMED, HUB_POS};
    const char *const what[3] = {"client", "net client", "pos client"};
    watch_own(s->hub.epfd, EPOLL_CTL_ADD, s->wake_pipe[0], &g_wake_mark, true);
    for (int i = 0; i < 3; ++i)
        watch_own(s->hub.epfd, EPOLL_CTL_ADD, listeners[i], &g_listener_marks[i], true);
    bool listening = true;
    // g_sig_term is left as it is: a stop signal since the handlers were
    // installed (while the listeners opened) ends the hub on the first pass.
    g_sig_pipe = 0;
    start_all_children(&s->sv);
    std::vector<epoll_event> events;
    for (;;) {
        // The stop signal is handled further down, which sets this and jumps back here.
        if (s->terminating) {
            shut_down(s);
            return 0;
        }
        bool accepting = s->hub.now_ms >= s->accept_resume_ms;
        // A paused listener stays readable, so leaving it watched would end every wait at once.
        // The set is changed only when the state flips, not on every pass.
        if (accepting != listening) {
            for (int i = 0; i < 3; ++i)
                watch_own(s->hub.epfd, EPOLL_CTL_MOD, listeners[i], &g_listener_marks[i], accepting);
            listening = accepting;
        }
        HUB_watch_output(&s->hub);
        // Room for each client plus the wake pipe and three listeners: 10 clients need 14 slots.
        // It only grows.
        if (events.size() < s->hub.clients.size() + 4)
            events.resize(s->hub.clients.size() + 4);
        int64_t timeout = kPassTimeoutMs;
        int64_t next_start = HUB_next_start_in_ms(&s->sv);
        // A child due in 120 ms cuts the wait from 500 to 120; a negative value sets no deadline.
        if (next_start >= 0 && next_start < timeout)
            timeout = next_start;
        // With the pause ending at 10250 and the time 10100, the wait is at most 150 ms, so
        // accepting resumes on time.
        if (!accepting)
            timeout = std::min<int64_t>(timeout, s->accept_resume_ms - s->hub.now_ms);
        int n = epoll_wait(s->hub.epfd, events.data(), static_cast<int>(events.size()),
                           static_cast<int>(std::max<int64_t>(timeout, 0)));
        s->hub.now_ms = HUB_now_ms();
        // An interrupted wait goes on to the signal flags; n is then -1, which skips the event
        // handling below.
        if (n < 0 && errno != EINTR) {
            ERRLOG_REPORT_ERRNO("epoll_wait()");
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr != &g_wake_mark)
                continue;
            char drain[64];
            // Drained before the flags are read. A signal after this point leaves a new byte for
            // the next wait; the other way round, its byte could be swallowed with the flag not
            // yet seen.
            while (read(s->wake_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (g_sig_chld) {
            // Cleared before reaping, so a child that ends meanwhile sets it again for another
            // pass.
            g_sig_chld = 0;
            reap_children(&s->sv);
        }
        if (g_sig_term) {
            s->terminating = true;
            ERRLOG_REPORT("Terminated by a superior process!");
            continue;
        }
        if (g_sig_pipe) {
            g_sig_pipe = 0;
            // The hub's own writes never raise it (MSG_NOSIGNAL): the signal came from outside.
            if (s->hub.current)
                ERRLOG_REPORT("received sigpipe from client %s", HUB_client_name(s->hub.current).c_str());
            else
                ERRLOG_REPORT("received sigpipe");
        }
        if (n > 0) {
            // Clients accepted here have no entry in events yet; they are first served in a later
            // pass.
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 3; ++k)
                    if (events[i].data.ptr == &g_listener_marks[k])
                        accept_on(s, listeners[k], kinds[k], what[k]);
            s->hub.reloaded_this_pass = false;
            for (int i = 0; i < n; ++i) {
                void *mark = events[i].data.ptr;
                if (is_own_mark(mark))
                    continue;
                HubClient *c = static_cast<HubClient *>(mark);
                uint32_t re = events[i].events;
                // Serving one client can mark another dead while its event is still in this batch.
                // Clients are swept only after the loop, so the pointer still holds.
                if (c->dead)
                    continue;
                if (re & EPOLLOUT)
                    HUB_flush(&s->hub, c);
                // The flush may have marked the client dead, hence the second test. Hang-ups and
                // errors also go to read_client, where the read meets them.
                if (!c->dead && (re & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    read_client(&s->hub, c);
                // A reload ends the batch early; the clients not yet reached wait for a later
                // pass.
                if (s->hub.reloaded_this_pass)
                    break;
            }
            HUB_flush_all(&s->hub);
            // Last, so that clients marked dead by any step above go in this same pass.
            HUB_sweep_clients(&s->hub);
        }
        // Work done at 5000 ms is next due at 5100, so a pass at 5060 skips it. When idle, the gap
        // can stretch to the length of a wait.
        if (s->hub.now_ms >= s->next_periodic_ms) {
            s->next_periodic_ms = s->hub.now_ms + kPeriodicMs;
            reap_children(&s->sv); // also catches a child whose signal was missed
            HUB_daypart_step(&s->hub);
            poll_control_files(s);
            HUB_drop_idle_clients(&s->hub);
            HUB_flush_all(&s->hub);
            HUB_sweep_clients(&s->hub);
        }
        // Outside the periodic block because the wait is cut short to end when the next start is
        // due.
        respawn_children(&s->sv);
    }
}
