// Event-server latencies: lateness of a 100 ms periodic timer over 10 s,
// latency of a virtual signal raised from another thread, and the wake-ups
// of an idle loop over 5 s.
#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "support/threadstat.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Runs three measurements one after the other and prints a line for each. The timer is measured on
// the main thread's own event loop; the signal and idle measurements each spawn a worker with its
// own loop, which virtual signal 1 ends before the thread is joined. Handlers end their loop by
// returning 1, and times come from the monotonic clock.
static int64_t now_us()
{
    struct timeval tv;
    TIMEVAL_now_monotonic(&tv);
    return TIMEVAL_to_usec(&tv);
}

// Takes the samples by value so that sorting leaves the caller's order alone, and returns
// milliseconds. The rank is rounded to the nearest index: for 5000 samples, p = 0.99 gives 4949
// and p = 1.0 gives 4999, the maximum.
static double percentile(std::vector<int64_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5));
    return (double)v[i] / 1000.0;
}

// --- periodic timer lateness
struct Periodic {
    EVENTSRV_HANDLER *h;
    // The expiry that the next call is measured against.
    int64_t due_us;
    int64_t end_us;
    std::vector<int64_t> lateness_us;
};

static int periodic_tick(void *arg)
{
    auto *p = static_cast<Periodic *>(arg);
    int64_t now = now_us();
    // Must come before due_us is replaced, as h->expiry already holds the following expiry.
    p->lateness_us.push_back(now - p->due_us);
    p->due_us = TIMEVAL_to_usec(&p->h->expiry); // re-armed before the call
    // Checked only on a tick, so the run ends with the first tick at or after end_us.
    return now >= p->end_us ? 1 : 0;
}

static void bench_timer(EVENTSRV *srv)
{
    Periodic p{};
    struct timeval period;
    TIMEVAL_set(&period, 0, 100000);
    p.h = EVENTSRV_register_timer_handler(srv, 100, &period, &period, periodic_tick, &p);
    // The tick reads p.h and due_us, so both are set before the loop runs.
    p.due_us = TIMEVAL_to_usec(&p.h->expiry);
    p.end_us = now_us() + 10 * 1000000;
    EVENTSRV_run(srv);
    EVENTSRV_remove_handler(srv, p.h);
    std::printf("periodic 100 ms timer over 10 s: %zu calls, lateness median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                p.lateness_us.size(), percentile(p.lateness_us, 0.5), percentile(p.lateness_us, 0.99),
                percentile(p.lateness_us, 1.0));
}

// --- cross-thread virtual signal
struct VsigShared {
    std::atomic<int64_t> raised_at{0};
    std::atomic<int> answered{0};
    // Not locked: the worker alone appends to it, and the main thread reads it only after the
    // join.
    std::vector<int64_t> latency_us;
    std::atomic<pid_t> tid{0};
};

static int vsig_seen(void *arg)
{
    auto *s = static_cast<VsigShared *>(arg);
    // The sample is stored before answered goes up, because the main thread may then overwrite
    // raised_at for the next round.
    s->latency_us.push_back(now_us() - s->raised_at.load());
    s->answered++;
    return 0;
}

static int stop_loop(void *) { return 1; }

static int vsig_worker(void *arg)
{
    auto *s = static_cast<VsigShared *>(arg);
    s->tid = (pid_t)syscall(SYS_gettid);
    // Both handlers are in place before the parent is released, so its first signal finds them.
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 10, 2, vsig_seen, s);
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 0, 1, stop_loop, nullptr);
    ITC_release_parent();
    return EVENTSRV_run(&thread_eventsrv);
}

static void bench_vsignal()
{
    VsigShared s;
    EVENTSRV *worker = nullptr;
    if (ITC_spawn_thread(&worker, vsig_worker, &s) != 0) {
        std::printf("ITC_spawn_thread() failed.\n");
        return;
    }
    // Kept aside so that the join does not need the worker's server after its loop was told to
    // end.
    pthread_t thread = worker->owner;
    const int rounds = 5000;
    for (int i = 0; i < rounds; i++) {
        usleep(200); // let the worker go back to sleep in its wait
        s.raised_at = now_us();
        EVENTSRV_vsignal(worker, 2);
        // After round i the count is i + 1, so only one signal is under way at a time and each
        // sample matches its own raise.
        while (s.answered.load() <= i)
            sched_yield();
    }
    EVENTSRV_vsignal(worker, 1);
    pthread_join(thread, nullptr);
    std::printf("cross-thread virtual signal, %d raises: latency median %.3f ms, p99 %.3f ms, max %.3f ms\n", rounds,
                percentile(s.latency_us, 0.5), percentile(s.latency_us, 0.99), percentile(s.latency_us, 1.0));
}

// --- idle wake-ups
static int idle_worker(void *arg)
{
    auto *tid = static_cast<std::atomic<pid_t> *>(arg);
    *tid = (pid_t)syscall(SYS_gettid);
    // Nothing is written to this pipe, so its handler gives the loop a descriptor to watch without
    // waking it.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 1;
    struct timeval hour;
    // Far longer than the 5 s window, so the timer is armed but does not expire during it.
    TIMEVAL_set(&hour, 3600, 0);
    EVENTSRV_register_fd_handler(&thread_eventsrv, 10, fds[0], EVENTSRV_IO_READ, stop_loop, nullptr);
    EVENTSRV_register_timer_handler(&thread_eventsrv, 10, &hour, &hour, stop_loop, nullptr);
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 0, 1, stop_loop, nullptr);
    ITC_release_parent();
    EVENTSRV_run(&thread_eventsrv);
    close(fds[0]);
    close(fds[1]);
    return 0;
}

static void bench_idle()
{
    std::atomic<pid_t> tid{0};
    EVENTSRV *worker = nullptr;
    if (ITC_spawn_thread(&worker, idle_worker, &tid) != 0) {
        std::printf("ITC_spawn_thread() failed.\n");
        return;
    }
    pthread_t thread = worker->owner;
    // Lets the worker settle in its wait, keeping the switches of its start out of the first
    // reading.
    usleep(200 * 1000);
    long before = THREADSTAT_voluntary_switches(tid);
    sleep(5);
    // Read before the stop signal, whose own wake-up would otherwise be counted.
    long after = THREADSTAT_voluntary_switches(tid);
    EVENTSRV_vsignal(worker, 1);
    pthread_join(thread, nullptr);
    std::printf("idle loop over 5 s (fd handler, 1 h timer): %ld wake-ups\n", after - before);
}

int main()
{
    EVENTSRV *srv = ITC_initialize();
    if (!srv) {
        std::printf("ITC_initialize() failed.\n");
        return 1;
    }
    bench_timer(srv);
    bench_vsignal();
    bench_idle();
    return 0;
}
