// Threads with their own event servers: spawning, virtual signals across
// threads, idle servers, and ending a multi-threaded program with SIGTERM.
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "support/child.h"
#include "support/testclock.h"
#include "support/threadstat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

int return_one(void *) { return 1; }

// A worker that runs its loop until virtual signal 1.
struct Worker {
    std::atomic<pid_t> tid{0};
    EVENTSRV *own = nullptr;
    int result = 0;
};

int stoppable_worker(void *arg)
{
    auto *w = static_cast<Worker *>(arg);
    w->own = &thread_eventsrv;
    w->tid = (pid_t)syscall(SYS_gettid);
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 0, 1, return_one, nullptr);
    ITC_release_parent();
    EVENTSRV_run(&thread_eventsrv);
    return w->result;
}

void stop_and_join(EVENTSRV *srv, void **result = nullptr)
{
    pthread_t thread = srv->owner;
    EXPECT_EQ(EVENTSRV_vsignal(srv, 1), 0);
    EXPECT_EQ(pthread_join(thread, result), 0);
}

TEST(Itc, SpawnReturnsTheNewThreadsServerAndItsResult)
{
    ASSERT_NE(ITC_initialize(), nullptr);
    Worker w;
    w.result = 7;
    EVENTSRV *srv = nullptr;
    ASSERT_EQ(ITC_spawn_thread(&srv, stoppable_worker, &w), 0);
    EXPECT_EQ(srv, w.own);
    EXPECT_NE(srv, &thread_eventsrv);
    EXPECT_FALSE(pthread_equal(srv->owner, pthread_self()));
    void *result = nullptr;
    stop_and_join(srv, &result);
    EXPECT_EQ((intptr_t)result, 7);
}

TEST(Itc, SchedulingPriorityIsChecked)
{
    struct Case {
        int policy, priority, expected;
    };
    int fifo_max = sched_get_priority_max(SCHED_FIFO);
    const Case cases[] = {
        {SCHED_FIFO, fifo_max + 1, 1},
        {SCHED_FIFO, 0, 1},
        {SCHED_OTHER, 5, 1},
        {SCHED_OTHER, sched_get_priority_min(SCHED_OTHER), 0}, // the metrics thread's choice
    };
    ASSERT_NE(ITC_initialize(), nullptr);
    debug_mode = 1;
    for (const Case &c : cases) {
        Worker w;
        EVENTSRV *srv = nullptr;
        testing::internal::CaptureStderr();
        int r = ITC_spawn_thread_sched(&srv, stoppable_worker, &w, c.policy, c.priority);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.expected) << "policy " << c.policy << " priority " << c.priority;
        if (r == 0) {
            stop_and_join(srv);
        } else {
            EXPECT_EQ(w.own, nullptr); // no thread was started
            std::string range = "priority= " + std::to_string(c.priority) + " must be between " +
                                std::to_string(sched_get_priority_min(c.policy)) + " and " +
                                std::to_string(sched_get_priority_max(c.policy)) + " inclusive.";
            EXPECT_NE(log.find(range), std::string::npos) << log;
        }
    }
    debug_mode = 0;
}

// Holds its parent for a while before releasing it.
int slow_starter(void *arg)
{
    auto *w = static_cast<Worker *>(arg);
    usleep(50 * 1000);
    return stoppable_worker(w);
}

TEST(Itc, ConcurrentSpawnsEachGetTheirOwnServer)
{
    ASSERT_NE(ITC_initialize(), nullptr);
    Worker w1, w2;
    EVENTSRV *s1 = nullptr, *s2 = nullptr;
    int r1 = -1, r2 = -1;
    std::thread a([&] { r1 = ITC_spawn_thread(&s1, slow_starter, &w1); });
    std::thread b([&] { r2 = ITC_spawn_thread(&s2, slow_starter, &w2); });
    a.join();
    b.join();
    ASSERT_EQ(r1, 0);
    ASSERT_EQ(r2, 0);
    EXPECT_EQ(s1, w1.own);
    EXPECT_EQ(s2, w2.own);
    EXPECT_NE(s1, s2);
    stop_and_join(s1);
    stop_and_join(s2);
}

// Ping-pong: every raise on the worker must be answered by one raise back.
struct PingPong {
    EVENTSRV *main_srv;
    EVENTSRV *worker_srv;
    std::atomic<int> answered{0};
    int rounds = 0;
    int target = 0;
};

int answer_ping(void *arg)
{
    auto *p = static_cast<PingPong *>(arg);
    p->answered++;
    EVENTSRV_vsignal(p->main_srv, 2);
    return 0;
}

int pong_worker(void *arg)
{
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 10, 2, answer_ping, arg);
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 0, 1, return_one, nullptr);
    ITC_release_parent();
    return EVENTSRV_run(&thread_eventsrv);
}

TEST(Itc, NoVirtualSignalLostInPingPong)
{
    EVENTSRV *srv = ITC_initialize();
    ASSERT_NE(srv, nullptr);
    PingPong p;
    p.main_srv = srv;
    p.target = 20000;
    ASSERT_EQ(ITC_spawn_thread(&p.worker_srv, pong_worker, &p), 0);
    EVENTSRV_register_vsig_handler(
        srv, 10, 2,
        [](void *arg) {
            auto *p = static_cast<PingPong *>(arg);
            if (++p->rounds == p->target)
                return 1;
            EVENTSRV_vsignal(p->worker_srv, 2);
            return 0;
        },
        &p);
    bool timed_out = false;
    struct timeval limit = TESTCLOCK_tv_ms(60000), zero = TESTCLOCK_tv_ms(0);
    EVENTSRV_register_timer_handler(
        srv, 0, &limit, &zero,
        [](void *arg) {
            *static_cast<bool *>(arg) = true;
            return 1;
        },
        &timed_out);
    EVENTSRV_vsignal(p.worker_srv, 2); // at once after the spawn
    EVENTSRV_run(srv);
    EXPECT_FALSE(timed_out) << "stalled after " << p.rounds << " rounds";
    EXPECT_EQ(p.rounds, p.target);
    stop_and_join(p.worker_srv);
    EVENTSRV_destructor(srv);
}

// A worker that runs one pass at a time with work of its own between passes,
// as a display thread does: raises landing between passes must not be lost.
struct Queue {
    std::mutex lock;
    std::deque<int> items;
    std::atomic<int> consumed{0};
    std::atomic<bool> stop{false};
};

int drain_queue(void *arg)
{
    auto *q = static_cast<Queue *>(arg);
    std::lock_guard<std::mutex> guard(q->lock);
    q->consumed += (int)q->items.size();
    q->items.clear();
    return 0;
}

int pass_by_pass_worker(void *arg)
{
    auto *q = static_cast<Queue *>(arg);
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 10, 3, drain_queue, q);
    ITC_release_parent();
    usleep(2000); // not yet in the loop when the first raises come
    unsigned n = 0;
    while (!q->stop) {
        EVENTSRV_run_once(&thread_eventsrv, nullptr);
        if (++n % 3 == 0)
            usleep(50); // between passes
    }
    return 0;
}

TEST(Itc, NoVirtualSignalLostBetweenPasses)
{
    ASSERT_NE(ITC_initialize(), nullptr);
    Queue q;
    EVENTSRV *worker = nullptr;
    ASSERT_EQ(ITC_spawn_thread(&worker, pass_by_pass_worker, &q), 0);
    pthread_t thread = worker->owner;
    const int total = 20000;
    for (int i = 0; i < total; i++) {
        {
            std::lock_guard<std::mutex> guard(q.lock);
            q.items.push_back(i);
        }
        EXPECT_EQ(EVENTSRV_vsignal(worker, 3), 0);
        if (i % 64 == 0)
            usleep(20);
    }
    // No further raise: the last one must already be enough.
    int64_t end = TESTCLOCK_now_ms() + 10000;
    while (q.consumed < total && TESTCLOCK_now_ms() < end)
        usleep(1000);
    EXPECT_EQ(q.consumed, total);
    q.stop = true;
    EVENTSRV_vsignal(worker, 3);
    pthread_join(thread, nullptr);
}

int idle_worker(void *arg)
{
    auto *w = static_cast<Worker *>(arg);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 1;
    struct timeval hour = TESTCLOCK_tv_ms(3600 * 1000);
    EVENTSRV_register_fd_handler(&thread_eventsrv, 10, fds[0], EVENTSRV_IO_READ, return_one, nullptr);
    EVENTSRV_register_timer_handler(&thread_eventsrv, 10, &hour, &hour, return_one, nullptr);
    int r = stoppable_worker(w);
    close(fds[0]);
    close(fds[1]);
    return r;
}

TEST(Itc, IdleServerDoesNotWakeUp)
{
    ASSERT_NE(ITC_initialize(), nullptr);
    Worker w;
    EVENTSRV *srv = nullptr;
    ASSERT_EQ(ITC_spawn_thread(&srv, idle_worker, &w), 0);
    // Settled once the count stays put for a moment.
    long before = THREADSTAT_voluntary_switches(w.tid);
    for (int i = 0; i < 100; i++) {
        usleep(50 * 1000);
        long now = THREADSTAT_voluntary_switches(w.tid);
        if (now == before)
            break;
        before = now;
    }
    usleep(1000 * 1000);
    long after = THREADSTAT_voluntary_switches(w.tid);
    ASSERT_GE(before, 0);
    EXPECT_EQ(after - before, 0);
    stop_and_join(srv);
}

// The shape of the programs: the main thread ends its loop on SIGTERM, then
// stops its workers, one with pthread_kill(SIGTERM) as the timer and order
// display do, one with a virtual signal. Both workers register SIGTERM
// handlers too, so a SIGTERM for the process could land on either.
int busy_tick(void *)
{
    int64_t until = TESTCLOCK_now_ms() + 1;
    while (TESTCLOCK_now_ms() < until) {
    }
    return 0;
}

int sigterm_worker(void *)
{
    struct timeval period = TESTCLOCK_tv_ms(1);
    EVENTSRV_register_sig_handler(&thread_eventsrv, 0, SIGTERM, return_one, nullptr);
    EVENTSRV_register_vsig_handler(&thread_eventsrv, 0, 1, return_one, nullptr);
    EVENTSRV_register_timer_handler(&thread_eventsrv, 50, &period, &period, busy_tick, nullptr);
    ITC_release_parent();
    EVENTSRV_run(&thread_eventsrv);
    return 0;
}

// Says "ready" on its standard output once its threads run.
int three_thread_program()
{
    EVENTSRV *srv = ITC_initialize();
    if (!srv)
        return 10;
    EVENTSRV_register_sig_handler(srv, 0, SIGTERM, return_one, nullptr);
    EVENTSRV *by_signal = nullptr, *by_vsignal = nullptr;
    if (ITC_spawn_thread(&by_signal, sigterm_worker, nullptr) != 0 ||
        ITC_spawn_thread(&by_vsignal, sigterm_worker, nullptr) != 0)
        return 11;
    pthread_t t1 = by_signal->owner, t2 = by_vsignal->owner;
    // Busy most of the time, so the kernel often finds SIGTERM blocked here.
    struct timeval period = TESTCLOCK_tv_ms(2);
    EVENTSRV_register_timer_handler(srv, 50, &period, &period, busy_tick, nullptr);
    if (write(STDOUT_FILENO, "ready\n", 6) != 6)
        return 12;
    EVENTSRV_run(srv);
    pthread_kill(t1, SIGTERM);
    EVENTSRV_vsignal(by_vsignal, 1);
    pthread_join(t1, nullptr);
    pthread_join(t2, nullptr);
    return 0;
}

TEST(Itc, SigtermEndsThreeThreadProgramEveryTime)
{
    for (int run = 0; run < 25; run++) {
        CHILD c;
        ASSERT_EQ(0, CHILD_start_function(&c, three_thread_program));
        ASSERT_TRUE(CHILD_wait_text(&c, "ready", 20000)) << "run " << run << ": status " << CHILD_wait(&c, 0);
        usleep((run % 5) * 3000);
        ASSERT_EQ(0, CHILD_signal(&c, SIGTERM));
        EXPECT_EQ(0, CHILD_wait(&c, 20000)) << "run " << run << ": -1 when it did not end on SIGTERM";
    }
}

} // namespace
