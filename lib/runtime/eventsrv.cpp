#include "runtime/eventsrv.h"

#include "runtime/errlog.h"
#include "runtime/timeval.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

thread_local EVENTSRV thread_eventsrv;

// Signals caught by this thread since its server last looked, one bit each,
// and the socket that wakes this thread's server.
static thread_local std::atomic<uint32_t> pending_signals{0};
static thread_local int wake_fd = -1;

// Signals some server has registered a handler for: a later construction
// leaves their catcher in place.
static std::mutex disposition_lock;
static uint32_t caught_signals;

static std::atomic<int64_t> timer_tolerance_us{10000};

static const uint32_t VSIG_RAISED = 0x20;

[[noreturn]] static void eventsrv_fatal(const char *file, int line, const char *operation)
{
    ERRLOG_fatal_at(file, line, "eventsrv assertion failed in %s", operation);
}
#define EVENTSRV_ASSERT(cond, operation)                   \
    do {                                                   \
        if (!(cond))                                       \
            eventsrv_fatal(__FILE__, __LINE__, operation); \
    } while (0)

static uint32_t sigbit(int sig) { return 1u << sig; }

// Signals that end the program belong to the main thread: when one sent to
// the whole process lands on another thread, it is handed to the main thread.
static bool ends_program(int sig)
{
    return sig == SIGHUP || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM || sig == SIGABRT;
}

// Raised by faults in the program itself; left to their default handling (and
// to the sanitizers' handlers) instead of being ignored.
static bool fault_signal(int sig)
{
    return sig == SIGILL || sig == SIGTRAP || sig == SIGBUS || sig == SIGFPE || sig == SIGSEGV || sig == SIGSYS;
}

void EVENTSRV_outside_signals(sigset_t *set)
{
    sigfillset(set);
    for (int sig = 1; sig <= 31; sig++)
        if (fault_signal(sig))
            sigdelset(set, sig);
}

// A signal that ends the program, sent to the whole process, that landed on
// another thread is sent on to the main thread: true when it was.
static bool hand_to_main_thread(int sig, const siginfo_t *info)
{
    pid_t pid = getpid();
    if (!ends_program(sig) || info->si_code == SI_TKILL || syscall(SYS_gettid) == pid)
        return false;
    syscall(SYS_tgkill, pid, pid, sig);
    return true;
}

static void catchSignal(int sig, siginfo_t *info, void *)
{
    int saved_errno = errno;
    if (!hand_to_main_thread(sig, info)) {
        pending_signals.fetch_or(sigbit(sig), std::memory_order_relaxed);
        if (wake_fd >= 0) {
            char byte = 0;
            ssize_t r = write(wake_fd, &byte, 1);
            (void)r;
        }
    }
    errno = saved_errno;
}

static int install_catcher(int sig)
{
    struct sigaction sa = {};
    sa.sa_sigaction = catchSignal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr);
}

static int64_t now_usec(void)
{
    struct timeval now;
    TIMEVAL_now_monotonic(&now);
    return TIMEVAL_to_usec(&now);
}

EVENTSRV::EVENTSRV()
    : owner(), constructed(0), flags(0), current(nullptr), poll_dirty(1), vsig_raised(0), wake_fds{-1, -1}
{
    sigemptyset(&sigmask);
    sigemptyset(&wait_mask);
}

EVENTSRV::~EVENTSRV()
{
    // Thread or process exit, perhaps from inside a callback (exit() in a
    // handler): no dispatcher will come back, so the running handler goes too.
    current = nullptr;
    if (constructed)
        EVENTSRV_destructor(this);
}

int EVENTSRV_ignore_signals(void)
{
    std::lock_guard<std::mutex> guard(disposition_lock);
    for (int sig = 1; sig <= 31; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP || fault_signal(sig) || (caught_signals & sigbit(sig)))
            continue;
        struct sigaction sa = {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        if (sigaction(sig, &sa, nullptr) != 0) {
            ERRLOG_REPORT_ERRNO("sigaction(%d)", sig);
            return -1;
        }
    }
    return 0;
}

EVENTSRV *EVENTSRV_constructor(EVENTSRV *srv)
{
    if (!srv)
        return nullptr;
    if (srv->constructed)
        EVENTSRV_destructor(srv);
    srv->owner = pthread_self();

    {
        std::lock_guard<std::mutex> guard(disposition_lock);
        EVENTSRV_ASSERT(install_catcher(SIGUSR1) == 0, "EVENTSRV_constructor");
        caught_signals |= sigbit(SIGUSR1);
    }

    srv->flags = 0;
    srv->current = nullptr;
    srv->handlers.reserve(30);
    srv->sig_handlers.reserve(10);
    srv->vsig_handlers.reserve(10);
    srv->timer_handlers.reserve(10);
    srv->fd_handlers.reserve(10);
    srv->vsig_keys.reserve(3);
    srv->vsig_raised = 0;

    sigset_t previous;
    sigemptyset(&srv->sigmask);
    sigaddset(&srv->sigmask, SIGUSR1);
    EVENTSRV_ASSERT(pthread_sigmask(SIG_BLOCK, &srv->sigmask, &previous) == 0, "EVENTSRV_constructor");
    srv->wait_mask = previous;
    sigdelset(&srv->wait_mask, SIGUSR1);

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, srv->wake_fds) != 0) {
        ERRLOG_REPORT_ERRNO("socketpair() failed");
        eventsrv_fatal(__FILE__, __LINE__, "EVENTSRV_constructor");
    }
    wake_fd = srv->wake_fds[0];
    srv->poll_dirty = 1;
    srv->constructed = 1;
    return srv;
}

EVENTSRV *EVENTSRV_destructor(EVENTSRV *srv)
{
    if (!srv || !srv->constructed)
        return srv;
    EVENTSRV_reset(srv);
    if (wake_fd == srv->wake_fds[0])
        wake_fd = -1;
    close(srv->wake_fds[0]);
    close(srv->wake_fds[1]);
    srv->wake_fds[0] = srv->wake_fds[1] = -1;
    srv->handlers.clear();
    srv->poll_set.clear();
    srv->poll_owner.clear();
    srv->constructed = 0;
    return srv;
}

static void erase_from(std::vector<EVENTSRV_HANDLER *> &list, EVENTSRV_HANDLER *h)
{
    auto it = std::find(list.begin(), list.end(), h);
    if (it != list.end())
        list.erase(it);
}

// Called with vsig_lock held.
static void add_vsig_key(EVENTSRV *srv, int key)
{
    for (auto &k : srv->vsig_keys) {
        if (k.key == key) {
            k.refcount++;
            return;
        }
    }
    srv->vsig_keys.push_back(EVENTSRV_VSIG_KEY{key, 0, 1});
}

int EVENTSRV_reset(EVENTSRV *srv)
{
    if (!srv)
        return -1;
    // A callback may reset its own server: its handler lives on until the
    // callback returns, then the dispatcher removes it.
    EVENTSRV_HANDLER *keep = nullptr;
    for (EVENTSRV_HANDLER *h : srv->handlers) {
        if (h == srv->current) {
            h->flags |= EVENTSRV_HANDLER_REMOVE;
            keep = h;
        } else {
            delete h;
        }
    }
    srv->handlers.clear();
    srv->sig_handlers.clear();
    srv->vsig_handlers.clear();
    srv->timer_handlers.clear();
    srv->fd_handlers.clear();
    {
        std::lock_guard<std::mutex> guard(srv->vsig_lock);
        srv->vsig_keys.clear();
        if (keep && keep->kind == EVENTSRV_KIND_VSIG)
            add_vsig_key(srv, keep->key);
    }
    if (keep) {
        srv->handlers.push_back(keep);
        switch (keep->kind) {
        case EVENTSRV_KIND_SIG:
            srv->sig_handlers.push_back(keep);
            break;
        case EVENTSRV_KIND_VSIG:
            srv->vsig_handlers.push_back(keep);
            break;
        case EVENTSRV_KIND_TIMER:
            srv->timer_handlers.push_back(keep);
            break;
        case EVENTSRV_KIND_FD:
            srv->fd_handlers.push_back(keep);
            break;
        }
    }
    srv->poll_dirty = 1;
    return 0;
}

static EVENTSRV_HANDLER *new_handler(int priority, int kind, EVENTSRV_CALLBACK callback, void *arg)
{
    EVENTSRV_HANDLER *h = new (std::nothrow) EVENTSRV_HANDLER();
    if (!h)
        return nullptr;
    h->priority = priority;
    h->kind = kind;
    h->callback = callback;
    h->arg = arg;
    return h;
}

EVENTSRV_HANDLER *EVENTSRV_register_sig_handler(EVENTSRV *srv, int priority, int signum, EVENTSRV_CALLBACK callback,
                                                void *arg)
{
    if (!srv || signum < 1 || signum > 31)
        return nullptr;
    EVENTSRV_HANDLER *h = new_handler(priority, EVENTSRV_KIND_SIG, callback, arg);
    EVENTSRV_ASSERT(h, "EVENTSRV_register_sig_handler");
    h->signum = signum;

    // Blocked first: outside the wait the signal stays pending for the wait.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signum);
    EVENTSRV_ASSERT(pthread_sigmask(SIG_BLOCK, &one, nullptr) == 0, "EVENTSRV_register_sig_handler");
    sigaddset(&srv->sigmask, signum);
    sigdelset(&srv->wait_mask, signum);
    {
        std::lock_guard<std::mutex> guard(disposition_lock);
        EVENTSRV_ASSERT(install_catcher(signum) == 0, "EVENTSRV_register_sig_handler");
        caught_signals |= sigbit(signum);
    }
    srv->handlers.push_back(h);
    srv->sig_handlers.push_back(h);
    return h;
}

EVENTSRV_HANDLER *EVENTSRV_register_vsig_handler(EVENTSRV *srv, int priority, int key, EVENTSRV_CALLBACK callback,
                                                 void *arg)
{
    if (!srv)
        return nullptr;
    EVENTSRV_HANDLER *h = new_handler(priority, EVENTSRV_KIND_VSIG, callback, arg);
    EVENTSRV_ASSERT(h, "EVENTSRV_register_vsig_handler");
    h->key = key;
    {
        std::lock_guard<std::mutex> guard(srv->vsig_lock);
        add_vsig_key(srv, key);
    }
    srv->handlers.push_back(h);
    srv->vsig_handlers.push_back(h);
    return h;
}

EVENTSRV_HANDLER *EVENTSRV_register_timer_handler(EVENTSRV *srv, int priority, const struct timeval *delay,
                                                  const struct timeval *period, EVENTSRV_CALLBACK callback, void *arg)
{
    if (!srv || !delay || !period)
        return nullptr;
    EVENTSRV_HANDLER *h = new_handler(priority, EVENTSRV_KIND_TIMER, callback, arg);
    if (!h)
        return nullptr;
    struct timeval now;
    TIMEVAL_now_monotonic(&now);
    TIMEVAL_add(&h->expiry, &now, delay);
    h->period = *period;
    TIMEVAL_normalize(&h->period);
    if (h->period.tv_sec != 0 || h->period.tv_usec != 0)
        h->flags |= EVENTSRV_HANDLER_PERIODIC;
    srv->flags |= EVENTSRV_RESORT_TIMERS;
    srv->handlers.push_back(h);
    srv->timer_handlers.push_back(h);
    return h;
}

EVENTSRV_HANDLER *EVENTSRV_register_fd_handler(EVENTSRV *srv, int priority, int fd, int io_event,
                                               EVENTSRV_CALLBACK callback, void *arg)
{
    if (!srv)
        return nullptr;
    if (io_event < EVENTSRV_IO_READ || io_event > EVENTSRV_IO_EXCEPT) {
        ERRLOG_REPORT("unrecognized io_event = %d", io_event);
        return nullptr;
    }
    EVENTSRV_HANDLER *h = new_handler(priority, EVENTSRV_KIND_FD, callback, arg);
    EVENTSRV_ASSERT(h, "EVENTSRV_register_fd_handler");
    h->fd = fd;
    h->io_event = io_event;
    srv->handlers.push_back(h);
    srv->fd_handlers.push_back(h);
    srv->poll_dirty = 1;
    return h;
}

static void remove_now(EVENTSRV *srv, EVENTSRV_HANDLER *h)
{
    switch (h->kind) {
    case EVENTSRV_KIND_SIG:
        // The disposition and the thread's mask stay as they are.
        erase_from(srv->sig_handlers, h);
        break;
    case EVENTSRV_KIND_VSIG: {
        erase_from(srv->vsig_handlers, h);
        std::lock_guard<std::mutex> guard(srv->vsig_lock);
        for (auto it = srv->vsig_keys.begin(); it != srv->vsig_keys.end(); ++it) {
            if (it->key == h->key) {
                if (--it->refcount <= 0)
                    srv->vsig_keys.erase(it);
                break;
            }
        }
        break;
    }
    case EVENTSRV_KIND_TIMER:
        erase_from(srv->timer_handlers, h);
        srv->flags |= EVENTSRV_RESORT_TIMERS;
        break;
    case EVENTSRV_KIND_FD:
        erase_from(srv->fd_handlers, h);
        srv->poll_dirty = 1;
        break;
    }
    delete h;
}

int EVENTSRV_remove_handler(EVENTSRV *srv, EVENTSRV_HANDLER *h)
{
    if (!srv || !h)
        return 1;
    if (h == srv->current) {
        h->flags |= EVENTSRV_HANDLER_REMOVE;
        return 0;
    }
    auto it = std::find(srv->handlers.begin(), srv->handlers.end(), h);
    if (it == srv->handlers.end())
        return 1;
    srv->handlers.erase(it);
    remove_now(srv, h);
    return 0;
}

int EVENTSRV_vsignal(EVENTSRV *srv, int key)
{
    if (!srv || !srv->constructed)
        return 1;
    {
        std::lock_guard<std::mutex> guard(srv->vsig_lock);
        for (auto &k : srv->vsig_keys) {
            if (k.key == key) {
                k.flags |= VSIG_RAISED;
                break;
            }
        }
    }
    // Kept until the owner's next pass, whenever that comes: the flag is looked
    // at on every pass and the byte ends the owner's next wait.
    srv->vsig_raised.store(1, std::memory_order_release);
    char byte = 0;
    ssize_t r = write(srv->wake_fds[0], &byte, 1);
    (void)r; // a full socket already wakes the owner
    return 0;
}

void EVENTSRV_set_timer_tolerance(double seconds)
{
    struct timeval tv;
    TIMEVAL_from_double(&tv, seconds);
    timer_tolerance_us = TIMEVAL_to_usec(&tv);
}

static bool cmpTimers(const EVENTSRV_HANDLER *a, const EVENTSRV_HANDLER *b)
{
    return TIMEVAL_lt(&a->expiry, &b->expiry);
}

// Pending handlers first, by priority / pending (unsigned); idle ones last.
static bool cmpHandlers(const EVENTSRV_HANDLER *a, const EVENTSRV_HANDLER *b)
{
    if (a->pending == 0)
        return false;
    if (b->pending == 0)
        return true;
    return (uint32_t)a->priority / a->pending < (uint32_t)b->priority / b->pending;
}

static void sort_timers(EVENTSRV *srv)
{
    if (!(srv->flags & EVENTSRV_RESORT_TIMERS))
        return;
    if (srv->timer_handlers.size() >= 2)
        std::stable_sort(srv->timer_handlers.begin(), srv->timer_handlers.end(), cmpTimers);
    srv->flags &= ~EVENTSRV_RESORT_TIMERS;
}

static short ready_events(int io_event)
{
    switch (io_event) {
    case EVENTSRV_IO_READ:
        return POLLIN | POLLHUP | POLLERR | POLLNVAL;
    case EVENTSRV_IO_WRITE:
        return POLLOUT | POLLERR | POLLNVAL;
    default:
        return POLLPRI | POLLNVAL;
    }
}

static short wanted_events(int io_event)
{
    switch (io_event) {
    case EVENTSRV_IO_READ:
        return POLLIN;
    case EVENTSRV_IO_WRITE:
        return POLLOUT;
    default:
        return POLLPRI;
    }
}

// limit: the dispatch's start plus the tolerance. Timers are looked at on
// the dispatch's first cycle only, so each due timer runs at most once in a
// dispatch: one whose period is shorter than the tolerance, or a one-shot
// timer that its callback registers again, waits for the next pass instead
// of running again and again without a wait (and keeping signals and
// descriptors from ever being looked at again).
static void mark_timers(EVENTSRV *srv, int64_t limit)
{
    int64_t now = now_usec();
    sort_timers(srv);
    for (EVENTSRV_HANDLER *h : srv->timer_handlers) {
        if (TIMEVAL_to_usec(&h->expiry) > limit)
            break;
        h->pending++;
        if (h->flags & EVENTSRV_HANDLER_PERIODIC) {
            // Re-armed a period after the later of its expiry and now: a late
            // timer runs once, not once per missed period, and one run early
            // within the tolerance does not shorten its period.
            struct timeval base;
            TIMEVAL_set(&base, 0, std::max(now, TIMEVAL_to_usec(&h->expiry)));
            TIMEVAL_add(&h->expiry, &base, &h->period);
            srv->flags |= EVENTSRV_RESORT_TIMERS;
        } else {
            h->flags |= EVENTSRV_HANDLER_REMOVE;
        }
    }
}

static void mark_vsignals(EVENTSRV *srv, uint32_t signals)
{
    bool raised = srv->vsig_raised.exchange(0, std::memory_order_acquire) != 0;
    if (!raised && !(signals & sigbit(SIGUSR1)))
        return;
    std::lock_guard<std::mutex> guard(srv->vsig_lock);
    for (auto &k : srv->vsig_keys) {
        if (!(k.flags & VSIG_RAISED))
            continue;
        k.flags &= ~VSIG_RAISED;
        for (EVENTSRV_HANDLER *h : srv->vsig_handlers)
            if (h->key == k.key)
                h->pending++;
    }
}

// mask: 1 timers and signals, 2 descriptors. 1 when a callback returned non-zero.
static int svcEvents(EVENTSRV *srv, int mask, uint32_t signals)
{
    int64_t limit = now_usec() + timer_tolerance_us.load(std::memory_order_relaxed);
    for (bool first = true;; first = false) {
        if (first)
            mark_timers(srv, limit);
        if (first && (mask & 1)) {
            for (EVENTSRV_HANDLER *h : srv->sig_handlers)
                if (signals & sigbit(h->signum))
                    h->pending++;
            mark_vsignals(srv, signals);
        }
        if (first && (mask & 2)) {
            for (size_t i = 0; i < srv->poll_owner.size(); i++) {
                EVENTSRV_HANDLER *h = srv->poll_owner[i];
                if (srv->poll_set[i + 1].revents & ready_events(h->io_event))
                    h->pending++;
            }
        }

        std::stable_sort(srv->handlers.begin(), srv->handlers.end(), cmpHandlers);
        if (srv->handlers.empty() || srv->handlers[0]->pending == 0)
            return 0;

        EVENTSRV_HANDLER *h = srv->handlers[0];
        EVENTSRV_HANDLER *outer = srv->current;
        srv->current = h;
        h->pending = 0;
        int r = h->callback(h->arg);
        srv->current = outer;
        if (h->flags & EVENTSRV_HANDLER_REMOVE) {
            erase_from(srv->handlers, h);
            remove_now(srv, h);
        }
        for (EVENTSRV_HANDLER *other : srv->handlers)
            if (other->pending)
                other->pending++;
        if (r)
            return 1;
    }
}

static void rebuild_poll_set(EVENTSRV *srv)
{
    srv->poll_set.clear();
    srv->poll_owner.clear();
    srv->poll_set.push_back(pollfd{srv->wake_fds[1], POLLIN, 0});
    for (EVENTSRV_HANDLER *h : srv->fd_handlers) {
        srv->poll_set.push_back(pollfd{h->fd, wanted_events(h->io_event), 0});
        srv->poll_owner.push_back(h);
    }
    srv->poll_dirty = 0;
}

static void drain_wake_socket(EVENTSRV *srv)
{
    char buf[64];
    while (read(srv->wake_fds[1], buf, sizeof buf) > 0) {
    }
}

// ppoll opens the signal mask only while it waits: when a descriptor is
// already ready it returns at once and a pending signal stays pending, so
// under a steady flood of input a stop signal would never be seen. Each pass
// therefore opens the mask for a moment when one of the server's signals is
// pending, so that it reaches the catcher on this thread as inside the wait.
// (Taking it with sigtimedwait instead raced with the catcher's hand-over of
// stop signals between threads: a thread could miss the one sent to it.)
static void deliver_pending_signals(const EVENTSRV *srv)
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return;
    for (int sig = 1; sig <= 31; sig++) {
        if (sigismember(&srv->sigmask, sig) == 1 && sigismember(&pending, sig) == 1) {
            sigset_t held;
            pthread_sigmask(SIG_SETMASK, &srv->wait_mask, &held);
            pthread_sigmask(SIG_SETMASK, &held, nullptr);
            return;
        }
    }
}

// One wait and the dispatch that follows it; 1 when a callback returned non-zero.
static int waitEvents(EVENTSRV *srv, const struct timeval *timeout)
{
    int64_t wait_us = timeout ? std::max<int64_t>(0, TIMEVAL_to_usec(timeout)) : -1;
    if (!srv->timer_handlers.empty()) {
        sort_timers(srv);
        int64_t t = TIMEVAL_to_usec(&srv->timer_handlers[0]->expiry) - now_usec();
        if (wait_us < 0 || t < wait_us)
            wait_us = std::max<int64_t>(0, t);
    }
    if (srv->poll_dirty)
        rebuild_poll_set(srv);

    struct timespec ts;
    ts.tv_sec = wait_us / 1000000;
    ts.tv_nsec = (wait_us % 1000000) * 1000;
    int n = ppoll(srv->poll_set.data(), srv->poll_set.size(), wait_us < 0 ? nullptr : &ts, &srv->wait_mask);
    if (n < 0 && errno != EINTR) {
        ERRLOG_REPORT_ERRNO("pselect() error");
        usleep(1000);
        return 0;
    }
    deliver_pending_signals(srv);
    uint32_t signals = pending_signals.exchange(0, std::memory_order_relaxed);
    if (n < 0) {
        drain_wake_socket(srv);
        return svcEvents(srv, 1, signals);
    }
    if (srv->poll_set[0].revents)
        drain_wake_socket(srv);
    return svcEvents(srv, n == 0 ? 1 : 3, signals) == 1 ? 1 : 0;
}

int EVENTSRV_run(EVENTSRV *srv)
{
    if (!srv || !srv->constructed)
        return -1;
    uint32_t was_running = srv->flags & EVENTSRV_RUNNING;
    srv->flags |= EVENTSRV_RUNNING;
    while (waitEvents(srv, nullptr) != 1) {
    }
    srv->flags = (srv->flags & ~EVENTSRV_RUNNING) | was_running;
    return 1;
}

int EVENTSRV_run_once(EVENTSRV *srv, const struct timeval *timeout)
{
    if (!srv || !srv->constructed)
        return -1;
    uint32_t was_running = srv->flags & EVENTSRV_RUNNING;
    srv->flags |= EVENTSRV_RUNNING;
    int r = waitEvents(srv, timeout);
    srv->flags = (srv->flags & ~EVENTSRV_RUNNING) | was_running;
    return r;
}
