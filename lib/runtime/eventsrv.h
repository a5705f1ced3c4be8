#pragma once
// Per-thread event server: signal, virtual-signal, timer and descriptor
// handlers, served one at a time by a rank of priority and waiting time.
//
// Every thread owns one server (thread_eventsrv). Only EVENTSRV_vsignal may
// be called from a thread other than the owner. Timers run on the monotonic
// clock. Signals sent to the whole process that end it (SIGINT, SIGTERM,
// SIGQUIT, SIGHUP, SIGABRT) are always handled by the main thread's server;
// a thread receives them only when they are sent to it with pthread_kill.
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <poll.h>

typedef int (*EVENTSRV_CALLBACK)(void *arg);

enum {
    EVENTSRV_KIND_SIG = 0,
    EVENTSRV_KIND_VSIG = 1,
    EVENTSRV_KIND_TIMER = 2,
    EVENTSRV_KIND_FD = 3,
};

enum {
    EVENTSRV_IO_READ = 0,
    EVENTSRV_IO_WRITE = 1,
    EVENTSRV_IO_EXCEPT = 2,
};

// Handler flags.
enum {
    EVENTSRV_HANDLER_REMOVE = 0x8,    // remove once the running callback returns
    EVENTSRV_HANDLER_PERIODIC = 0x10, // periodic timer
};

// Server flags.
enum {
    EVENTSRV_RESORT_TIMERS = 0x1,
    EVENTSRV_RUNNING = 0x2,
};

struct EVENTSRV_HANDLER {
    int priority;     // smaller is more urgent; compared as unsigned
    uint32_t pending; // 0 idle, else 1 + marks and aging steps since marked
    uint32_t flags;
    int kind;
    EVENTSRV_CALLBACK callback;
    void *arg;
    int signum;            // signal kind
    int key;               // virtual-signal kind
    struct timeval expiry; // timer kind: on the monotonic clock
    struct timeval period; // timer kind: 0.0 for a one-shot timer
    int fd;                // descriptor kind
    int io_event;          // descriptor kind: EVENTSRV_IO_*
};

struct EVENTSRV_VSIG_KEY {
    int key;
    uint32_t flags; // 0x20 raised
    int refcount;   // virtual-signal handlers registered on the key
};

struct EVENTSRV {
    pthread_t owner;
    int constructed;
    std::vector<EVENTSRV_HANDLER *> handlers;
    std::vector<EVENTSRV_HANDLER *> sig_handlers;
    std::vector<EVENTSRV_HANDLER *> vsig_handlers;
    std::vector<EVENTSRV_HANDLER *> timer_handlers;
    std::vector<EVENTSRV_HANDLER *> fd_handlers;
    uint32_t flags;
    EVENTSRV_HANDLER *current;
    sigset_t sigmask;   // signals this server has blocked in its thread
    sigset_t wait_mask; // the thread's mask while it waits
    // Descriptors watched: entry 0 is the wake socket, entry i + 1 belongs to
    // poll_owner[i]; rebuilt before a wait after the descriptor list changed.
    std::vector<struct pollfd> poll_set;
    std::vector<EVENTSRV_HANDLER *> poll_owner;
    int poll_dirty;
    std::vector<EVENTSRV_VSIG_KEY> vsig_keys; // guarded by vsig_lock
    std::mutex vsig_lock;
    std::atomic<int> vsig_raised; // some key was raised since the last pass
    int wake_fds[2];              // [0] written to wake the loop, [1] watched

    EVENTSRV();
    ~EVENTSRV();
    EVENTSRV(const EVENTSRV &) = delete;
    EVENTSRV &operator=(const EVENTSRV &) = delete;
};

// The calling thread's own server (constructed by ITC_initialize or the
// thread spawner).
extern thread_local EVENTSRV thread_eventsrv;

EVENTSRV *EVENTSRV_constructor(EVENTSRV *srv);
EVENTSRV *EVENTSRV_destructor(EVENTSRV *srv);
int EVENTSRV_reset(EVENTSRV *srv);

EVENTSRV_HANDLER *EVENTSRV_register_sig_handler(EVENTSRV *srv, int priority, int signum, EVENTSRV_CALLBACK callback,
                                                void *arg);
EVENTSRV_HANDLER *EVENTSRV_register_vsig_handler(EVENTSRV *srv, int priority, int key, EVENTSRV_CALLBACK callback,
                                                 void *arg);
EVENTSRV_HANDLER *EVENTSRV_register_timer_handler(EVENTSRV *srv, int priority, const struct timeval *delay,
                                                  const struct timeval *period, EVENTSRV_CALLBACK callback, void *arg);
EVENTSRV_HANDLER *EVENTSRV_register_fd_handler(EVENTSRV *srv, int priority, int fd, int io_event,
                                               EVENTSRV_CALLBACK callback, void *arg);
int EVENTSRV_remove_handler(EVENTSRV *srv, EVENTSRV_HANDLER *h);

// Raises key on srv from any thread and wakes its loop. The raise is kept
// until the owner's next pass, whether or not the owner is inside its loop
// now; several raises before that pass count as one. 1 when srv is not a
// constructed server.
int EVENTSRV_vsignal(EVENTSRV *srv, int key);

int EVENTSRV_run(EVENTSRV *srv);
int EVENTSRV_run_once(EVENTSRV *srv, const struct timeval *timeout);

void EVENTSRV_set_timer_tolerance(double seconds);

// Sets every signal to "ignore" except SIGKILL, SIGSTOP, the signals raised
// by faults and those a server catches (registered handlers, SIGUSR1), so that
// writes to a closed socket fail with an error instead of ending the program.
// Process-wide; called once by the program's start-up, never by a
// constructor. 0, or -1 after logging the failed call.
int EVENTSRV_ignore_signals(void);

// Every signal but those raised by a fault of the program itself (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS), which are never ignored or
// blocked, so that they keep their default or sanitizer handling.
void EVENTSRV_outside_signals(sigset_t *set);
