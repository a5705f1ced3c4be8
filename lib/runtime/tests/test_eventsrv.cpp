// Event server on one thread: registration, dispatch order and aging,
// timers, descriptors, removal during callbacks, signals and virtual signals.
#include "runtime/eventsrv.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "support/child.h"
#include "support/testclock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class EventSrv : public ::testing::Test {
protected:
    EVENTSRV *srv = nullptr;
    void SetUp() override
    {
        EVENTSRV_set_timer_tolerance(0.010);
        srv = ITC_initialize();
        ASSERT_NE(srv, nullptr);
    }
    void TearDown() override
    {
        EVENTSRV_destructor(srv);
        EVENTSRV_set_timer_tolerance(0.010);
    }
    // Runs passes until done() or the deadline; false on the deadline.
    template <class F> bool run_until(F done, int64_t limit_ms = 5000)
    {
        int64_t end = TESTCLOCK_now_ms() + limit_ms;
        struct timeval slice = TESTCLOCK_tv_ms(20);
        while (!done()) {
            if (TESTCLOCK_now_ms() > end)
                return false;
            EVENTSRV_run_once(srv, &slice);
        }
        return true;
    }
};

// A callback that appends its name to a trace and returns a fixed result.
struct Recorder {
    std::string *trace;
    char name;
    int result;
    int calls;
};

int record(void *arg)
{
    auto *r = static_cast<Recorder *>(arg);
    r->trace->push_back(r->name);
    r->calls++;
    return r->result;
}

int return_one(void *) { return 1; }

TEST_F(EventSrv, RegistrationRejectsBadArguments)
{
    Recorder r{nullptr, 'x', 0, 0};
    for (int sig : {0, 32, -1, 64})
        EXPECT_EQ(EVENTSRV_register_sig_handler(srv, 0, sig, record, &r), nullptr) << "signal " << sig;
    for (int io : {-1, 3, 7})
        EXPECT_EQ(EVENTSRV_register_fd_handler(srv, 10, 0, io, record, &r), nullptr) << "io_event " << io;
    struct timeval zero = TESTCLOCK_tv_ms(0);
    EXPECT_EQ(EVENTSRV_register_timer_handler(srv, 10, &zero, nullptr, record, &r), nullptr);

    EVENTSRV_HANDLER *h = EVENTSRV_register_vsig_handler(srv, 10, 1, record, &r);
    ASSERT_NE(h, nullptr);
    EVENTSRV_HANDLER stranger{};
    EXPECT_EQ(EVENTSRV_remove_handler(srv, &stranger), 1);
    EXPECT_EQ(EVENTSRV_remove_handler(srv, h), 0);
    EXPECT_EQ(EVENTSRV_vsignal(nullptr, 1), 1);
}

// A is a periodic timer due at every pass (its period is far below the
// tolerance) whose callback ends the pass; B is raised once and waits, its
// pending count kept from pass to pass and growing by one per callback run.
// B runs once priority(B) / pending(B) drops below priority(A) / 1; equal
// ranks keep list order (A registered first).
struct AgingCase {
    int prio_a, prio_b;
    std::string expected;
};

class EventSrvAging : public EventSrv, public ::testing::WithParamInterface<AgingCase> {};

TEST_P(EventSrvAging, LongWaitingHandlerOvertakesUrgentOne)
{
    const AgingCase &c = GetParam();
    std::string trace;
    Recorder a{&trace, 'A', 1, 0}, b{&trace, 'B', 1, 0};
    struct timeval zero = TESTCLOCK_tv_ms(0), tiny = {0, 1};
    ASSERT_NE(EVENTSRV_register_timer_handler(srv, c.prio_a, &zero, &tiny, record, &a), nullptr);
    ASSERT_NE(EVENTSRV_register_vsig_handler(srv, c.prio_b, 7, record, &b), nullptr);
    EXPECT_EQ(EVENTSRV_vsignal(srv, 7), 0);
    while (b.calls == 0 && a.calls < 30)
        EXPECT_EQ(EVENTSRV_run(srv), 1);
    EXPECT_EQ(trace, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ranks, EventSrvAging,
                         ::testing::Values(AgingCase{10, 100, "AAAAAAAAAAB"},    // 100/11 < 10
                                           AgingCase{10, 20, "AAB"},             // 20/3 < 10
                                           AgingCase{100, 10, "B"},              // more urgent at once
                                           AgingCase{0, 5, std::string(30, 'A')} // priority 0 always wins
                                           ),
                         [](const auto &info) {
                             return "A" + std::to_string(info.param.prio_a) + "_B" + std::to_string(info.param.prio_b);
                         });

TEST_F(EventSrv, NonZeroReturnEndsRunAndOthersStayPending)
{
    std::string trace;
    Recorder stop{&trace, 'S', 1, 0}, later{&trace, 'L', 0, 0};
    EVENTSRV_register_vsig_handler(srv, 10, 1, record, &stop);
    EVENTSRV_register_vsig_handler(srv, 20, 2, record, &later);
    EVENTSRV_vsignal(srv, 1);
    EVENTSRV_vsignal(srv, 2);
    EXPECT_EQ(EVENTSRV_run(srv), 1);
    EXPECT_EQ(trace, "S");
    struct timeval zero = TESTCLOCK_tv_ms(0);
    EXPECT_EQ(EVENTSRV_run_once(srv, &zero), 0);
    EXPECT_EQ(trace, "SL");
}

TEST_F(EventSrv, EqualRanksRunInRegistrationOrder)
{
    std::string trace;
    std::vector<Recorder> recs;
    recs.reserve(4);
    for (char name : std::string("wxyz")) {
        recs.push_back(Recorder{&trace, name, 0, 0});
        EVENTSRV_register_vsig_handler(srv, 50, 3, record, &recs.back());
    }
    EVENTSRV_vsignal(srv, 3);
    struct timeval zero = TESTCLOCK_tv_ms(0);
    EVENTSRV_run_once(srv, &zero);
    EXPECT_EQ(trace, "wxyz");
}

struct SelfRemover {
    EVENTSRV *srv;
    EVENTSRV_HANDLER *self;
    int calls;
    int remove_result;
};

TEST_F(EventSrv, CallbackRemovingItselfIsFreedAfterItReturns)
{
    SelfRemover s{srv, nullptr, 0, -1};
    struct timeval zero = TESTCLOCK_tv_ms(0), period = TESTCLOCK_tv_ms(1);
    s.self = EVENTSRV_register_timer_handler(
        srv, 10, &zero, &period,
        [](void *arg) {
            auto *s = static_cast<SelfRemover *>(arg);
            s->calls++;
            s->remove_result = EVENTSRV_remove_handler(s->srv, s->self);
            // Still valid here: freed only after the return.
            s->self->arg = s;
            return 0;
        },
        &s);
    ASSERT_NE(s.self, nullptr);
    int64_t end = TESTCLOCK_now_ms() + 100;
    struct timeval slice = TESTCLOCK_tv_ms(10);
    while (TESTCLOCK_now_ms() < end)
        EVENTSRV_run_once(srv, &slice);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.remove_result, 0);
    EXPECT_TRUE(srv->timer_handlers.empty());
    EXPECT_TRUE(srv->handlers.empty());
}

TEST_F(EventSrv, CallbackRemovingAnotherPendingHandlerStopsIt)
{
    std::string trace;
    Recorder victim{&trace, 'V', 0, 0};
    EVENTSRV_HANDLER *vh = EVENTSRV_register_vsig_handler(srv, 50, 1, record, &victim);
    struct Killer {
        EVENTSRV *srv;
        EVENTSRV_HANDLER *victim;
        int result;
    } k{srv, vh, -1};
    EVENTSRV_register_vsig_handler(
        srv, 10, 1,
        [](void *arg) {
            auto *k = static_cast<Killer *>(arg);
            k->result = EVENTSRV_remove_handler(k->srv, k->victim);
            return 0;
        },
        &k);
    EVENTSRV_vsignal(srv, 1);
    struct timeval zero = TESTCLOCK_tv_ms(0);
    EVENTSRV_run_once(srv, &zero);
    EXPECT_EQ(k.result, 0);
    EXPECT_EQ(trace, "");
    EXPECT_EQ(srv->handlers.size(), 1u);
}

TEST_F(EventSrv, ResetFromInsideACallback)
{
    struct timeval zero = TESTCLOCK_tv_ms(0);
    int others = 0;
    EVENTSRV_register_vsig_handler(
        srv, 50, 1,
        [](void *arg) {
            ++*static_cast<int *>(arg);
            return 0;
        },
        &others);
    EVENTSRV_register_vsig_handler(
        srv, 10, 1, [](void *arg) { return EVENTSRV_reset(static_cast<EVENTSRV *>(arg)); }, srv);
    EVENTSRV_vsignal(srv, 1);
    EVENTSRV_run_once(srv, &zero);
    EXPECT_EQ(others, 0);
    EXPECT_TRUE(srv->handlers.empty());
    EXPECT_TRUE(srv->vsig_keys.empty());
}

TEST_F(EventSrv, OneShotTimerRunsExactlyOnceThenIsGone)
{
    std::string trace;
    Recorder r{&trace, 'T', 0, 0};
    struct timeval zero = TESTCLOCK_tv_ms(0);
    ASSERT_NE(EVENTSRV_register_timer_handler(srv, 10, &zero, &zero, record, &r), nullptr);
    struct timeval slice = TESTCLOCK_tv_ms(0);
    EVENTSRV_run_once(srv, &slice); // delay 0: due at the next pass
    EXPECT_EQ(r.calls, 1);
    slice = TESTCLOCK_tv_ms(30);
    for (int i = 0; i < 3; i++)
        EVENTSRV_run_once(srv, &slice);
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(srv->timer_handlers.empty());
}

// A timer due within the tolerance of the pass's time runs in that pass.
struct ToleranceCase {
    double tolerance;
    int second_delay_ms;
    const char *first_pass;
};

class EventSrvTolerance : public EventSrv, public ::testing::WithParamInterface<ToleranceCase> {};

TEST_P(EventSrvTolerance, NearTimersRunInTheSamePass)
{
    const ToleranceCase &c = GetParam();
    EVENTSRV_set_timer_tolerance(c.tolerance);
    std::string trace;
    Recorder t1{&trace, '1', 0, 0}, t2{&trace, '2', 0, 0};
    struct timeval zero = TESTCLOCK_tv_ms(0), later = TESTCLOCK_tv_ms(c.second_delay_ms);
    EVENTSRV_register_timer_handler(srv, 10, &zero, &zero, record, &t1);
    EVENTSRV_register_timer_handler(srv, 10, &later, &zero, record, &t2);
    struct timeval none = TESTCLOCK_tv_ms(0);
    EVENTSRV_run_once(srv, &none);
    EXPECT_EQ(trace, c.first_pass);
    ASSERT_TRUE(run_until([&] { return t2.calls == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Window, EventSrvTolerance,
                         ::testing::Values(ToleranceCase{0.5, 50, "12"}, ToleranceCase{0.0, 200, "1"},
                                           ToleranceCase{0.010, 200, "1"}),
                         [](const auto &info) {
                             return "Tol" + std::to_string(int(info.param.tolerance * 1000)) + "ms_Delay" +
                                    std::to_string(info.param.second_delay_ms) + "ms";
                         });

// Records the time of each call; ends the loop after `stop_after` calls.
struct Ticks {
    std::vector<int64_t> at_ms;
    size_t stop_after = 0;
};

int tick(void *arg)
{
    auto *t = static_cast<Ticks *>(arg);
    t->at_ms.push_back(TESTCLOCK_now_ms());
    return t->at_ms.size() == t->stop_after ? 1 : 0;
}

TEST_F(EventSrv, PeriodicTimerKeepsItsPeriod)
{
    Ticks t;
    struct timeval delay = TESTCLOCK_tv_ms(20), period = TESTCLOCK_tv_ms(20), zero = TESTCLOCK_tv_ms(0),
                   end = TESTCLOCK_tv_ms(300);
    EVENTSRV_register_timer_handler(srv, 10, &delay, &period, tick, &t);
    EVENTSRV_register_timer_handler(srv, 10, &end, &zero, return_one, nullptr);
    EVENTSRV_run(srv);
    // One call per period, give or take the tolerance and a loaded machine;
    // never a burst.
    EXPECT_GE(t.at_ms.size(), 3u);
    EXPECT_LE(t.at_ms.size(), 16u);
    for (size_t i = 1; i < t.at_ms.size(); i++)
        EXPECT_GE(t.at_ms[i] - t.at_ms[i - 1], 10) << "call " << i;
    EXPECT_EQ(srv->timer_handlers.size(), 1u); // the periodic one stays
}

TEST_F(EventSrv, LatePeriodicTimerRunsOnceAndCountsOnFromThen)
{
    Ticks t;
    t.stop_after = 2;
    struct timeval zero = TESTCLOCK_tv_ms(0), period = TESTCLOCK_tv_ms(30);
    EVENTSRV_register_timer_handler(srv, 100, &period, &period, tick, &t);
    EVENTSRV_register_timer_handler(
        srv, 10, &zero, &zero,
        [](void *) {
            usleep(130 * 1000); // several periods
            return 0;
        },
        nullptr);
    int64_t start = TESTCLOCK_now_ms();
    EVENTSRV_run(srv);
    ASSERT_EQ(t.at_ms.size(), 2u);
    EXPECT_GE(t.at_ms[0] - start, 120);
    // No burst of catch-up calls: the next one is a period after the late one.
    EXPECT_GE(t.at_ms[1] - t.at_ms[0], 15);
}

// Short timers, periodic or re-armed by their own callback, each run at most
// once a period: no dispatch runs one again without a wait in between, so the
// thread sleeps between calls (the CPU ceiling is generous, not a measurement).
struct ShortTimerCase {
    int period_ms;
    bool periodic;
};

struct ShortTimer {
    EVENTSRV *srv;
    struct timeval period;
    int calls;
};

int short_tick(void *arg)
{
    auto *t = static_cast<ShortTimer *>(arg);
    t->calls++;
    struct timeval zero = TESTCLOCK_tv_ms(0);
    if (t->period.tv_sec == 0 && t->period.tv_usec == 0)
        return 0;
    return EVENTSRV_register_timer_handler(t->srv, 10, &t->period, &zero, short_tick, t) ? 0 : 1;
}

int64_t thread_cpu_us()
{
    struct rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return TIMEVAL_to_usec(&ru.ru_utime) + TIMEVAL_to_usec(&ru.ru_stime);
}

class EventSrvShortTimer : public EventSrv, public ::testing::WithParamInterface<ShortTimerCase> {};

TEST_P(EventSrvShortTimer, RunsOncePerPeriodAndSleepsBetween)
{
    const ShortTimerCase &c = GetParam();
    const int run_ms = 200;
    struct timeval period = TESTCLOCK_tv_ms(c.period_ms), zero = TESTCLOCK_tv_ms(0), end = TESTCLOCK_tv_ms(run_ms);
    // Periodic: registered once with the period. Re-armed: a one-shot timer
    // whose callback registers the next one.
    ShortTimer t{srv, c.periodic ? zero : period, 0};
    ASSERT_NE(EVENTSRV_register_timer_handler(srv, 10, &period, c.periodic ? &period : &zero, short_tick, &t),
              nullptr);
    ASSERT_NE(EVENTSRV_register_timer_handler(srv, 10, &end, &zero, return_one, nullptr), nullptr);
    int64_t cpu_before = thread_cpu_us();
    EVENTSRV_run(srv);
    int64_t cpu_us = thread_cpu_us() - cpu_before;
    EXPECT_GE(t.calls, 1);
    EXPECT_LE(t.calls, run_ms / c.period_ms + 1);
    EXPECT_LT(cpu_us, run_ms * 1000 / 4) << t.calls << " calls";
}

INSTANTIATE_TEST_SUITE_P(Periods, EventSrvShortTimer,
                         ::testing::Values(ShortTimerCase{1, true}, ShortTimerCase{5, true}, ShortTimerCase{9, true},
                                           ShortTimerCase{20, true}, ShortTimerCase{1, false},
                                           ShortTimerCase{5, false}, ShortTimerCase{9, false},
                                           ShortTimerCase{20, false}),
                         [](const auto &info) {
                             return std::to_string(info.param.period_ms) + "ms" +
                                    (info.param.periodic ? "Periodic" : "Rearmed");
                         });

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

TEST_F(EventSrv, TwoHandlersOnOneDescriptorAndRemovingOne)
{
    Pipe p;
    std::string trace;
    Recorder a{&trace, 'a', 0, 0}, b{&trace, 'b', 0, 0};
    EVENTSRV_HANDLER *ha = EVENTSRV_register_fd_handler(srv, 10, p.fds[0], EVENTSRV_IO_READ, record, &a);
    EVENTSRV_register_fd_handler(srv, 20, p.fds[0], EVENTSRV_IO_READ, record, &b);
    struct timeval slice = TESTCLOCK_tv_ms(0);
    EVENTSRV_run_once(srv, &slice);
    EXPECT_EQ(trace, ""); // nothing to read yet
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EVENTSRV_run_once(srv, &slice);
    EXPECT_EQ(trace, "ab");
    EXPECT_EQ(EVENTSRV_remove_handler(srv, ha), 0);
    EVENTSRV_run_once(srv, &slice); // level-triggered: the byte is still there
    EXPECT_EQ(trace, "abb");
}

TEST_F(EventSrv, TimerShorterThanToleranceDoesNotStarveDescriptors)
{
    Pipe p;
    std::string trace;
    Recorder r{&trace, 'r', 1, 0};
    EVENTSRV_register_fd_handler(srv, 100, p.fds[0], EVENTSRV_IO_READ, record, &r);
    int ticks = 0;
    struct timeval zero = TESTCLOCK_tv_ms(0), period = TESTCLOCK_tv_ms(1);
    EVENTSRV_register_timer_handler(
        srv, 10, &zero, &period,
        [](void *arg) {
            usleep(500);
            return ++*static_cast<int *>(arg) >= 2000 ? 1 : 0;
        },
        &ticks);
    EVENTSRV_run_once(srv, nullptr);
    ASSERT_EQ(write(p.fds[1], "x", 1), 1);
    EVENTSRV_run(srv);
    EXPECT_EQ(trace, "r");
    EXPECT_LT(ticks, 2000);
}

TEST_F(EventSrv, WriteAndHighNumberedDescriptors)
{
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < 2100) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
        if (lim.rlim_cur < 2100 || setrlimit(RLIMIT_NOFILE, &lim) != 0)
            GTEST_SKIP() << "descriptor limit too low";
    }
    Pipe p;
    int high_read = fcntl(p.fds[0], F_DUPFD_CLOEXEC, 2000);
    int high_write = fcntl(p.fds[1], F_DUPFD_CLOEXEC, 2050);
    ASSERT_GE(high_read, 2000);
    std::string trace;
    Recorder r{&trace, 'r', 0, 0}, w{&trace, 'w', 0, 0};
    EVENTSRV_register_fd_handler(srv, 10, high_read, EVENTSRV_IO_READ, record, &r);
    EVENTSRV_HANDLER *hw = EVENTSRV_register_fd_handler(srv, 20, high_write, EVENTSRV_IO_WRITE, record, &w);
    struct timeval slice = TESTCLOCK_tv_ms(0);
    EVENTSRV_run_once(srv, &slice);
    EXPECT_EQ(trace, "w");
    EVENTSRV_remove_handler(srv, hw);
    ASSERT_EQ(write(high_write, "x", 1), 1);
    EVENTSRV_run_once(srv, &slice);
    EXPECT_EQ(trace, "wr");
    close(high_read);
    close(high_write);
}

TEST_F(EventSrv, VirtualSignalRaisedOutsideTheLoopIsKept)
{
    std::string trace;
    Recorder r{&trace, 'v', 0, 0};
    EVENTSRV_register_vsig_handler(srv, 10, 4, record, &r);
    // Raised before the owner is in its loop, twice: kept, counted once.
    EXPECT_EQ(EVENTSRV_vsignal(srv, 4), 0);
    EXPECT_EQ(EVENTSRV_vsignal(srv, 4), 0);
    EXPECT_EQ(EVENTSRV_run_once(srv, nullptr), 0);
    EXPECT_EQ(trace, "v");
}

TEST_F(EventSrv, VirtualSignalWithoutHandlerStillWakesTheLoop)
{
    EXPECT_EQ(EVENTSRV_vsignal(srv, 99), 0);
    // Without the wake-up this wait would have no end.
    EXPECT_EQ(EVENTSRV_run_once(srv, nullptr), 0);
}

TEST_F(EventSrv, SignalHandlerRunsForACaughtSignal)
{
    std::string trace;
    Recorder r{&trace, 's', 0, 0};
    ASSERT_NE(EVENTSRV_register_sig_handler(srv, 0, SIGUSR2, record, &r), nullptr);
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0);
    EXPECT_EQ(trace, ""); // blocked until the wait
    ASSERT_TRUE(run_until([&] { return r.calls == 1; }));
}

// A signal that comes while input is always waiting (a flood), or that was
// already pending when the loop started (sent during start-up), is handled on
// the next pass all the same.
TEST_F(EventSrv, SignalIsHandledWhileADescriptorIsAlwaysReady)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1); // never drained: readable on every pass
    std::string trace;
    Recorder input{&trace, 'i', 0, 0}, sig{&trace, 's', 1, 0};
    ASSERT_NE(EVENTSRV_register_fd_handler(srv, 100, fds[0], EVENTSRV_IO_READ, record, &input), nullptr);
    ASSERT_NE(EVENTSRV_register_sig_handler(srv, 0, SIGUSR2, record, &sig), nullptr);
    struct timeval none = TESTCLOCK_tv_ms(0);
    EXPECT_EQ(EVENTSRV_run_once(srv, &none), 0);
    ASSERT_EQ(kill(getpid(), SIGUSR2), 0); // to the process, as a stop signal comes
    EXPECT_EQ(EVENTSRV_run_once(srv, &none), 1);
    EXPECT_EQ(sig.calls, 1) << trace;
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0); // pending before the loop runs
    EXPECT_EQ(EVENTSRV_run(srv), 1);
    EXPECT_EQ(sig.calls, 2) << trace;
    close(fds[0]);
    close(fds[1]);
}

int idle_thread(void *)
{
    EVENTSRV_register_vsig_handler(
        &thread_eventsrv, 10, 1, [](void *) { return 1; }, nullptr);
    ITC_release_parent();
    return EVENTSRV_run(&thread_eventsrv);
}

TEST_F(EventSrv, LaterServerKeepsRegisteredSignalHandlers)
{
    std::string trace;
    Recorder r{&trace, 's', 0, 0};
    ASSERT_NE(EVENTSRV_register_sig_handler(srv, 0, SIGUSR2, record, &r), nullptr);
    EVENTSRV *other = nullptr;
    ASSERT_EQ(ITC_spawn_thread(&other, idle_thread, nullptr), 0); // constructs a server
    pthread_t thread = other->owner;
    EVENTSRV_vsignal(other, 1);
    pthread_join(thread, nullptr);
    struct sigaction sa;
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &sa), 0);
    EXPECT_NE(sa.sa_handler, SIG_IGN);
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR2), 0);
    ASSERT_TRUE(run_until([&] { return r.calls == 1; }));
    // Constructing a server changes no other signal's disposition; the
    // program's start-up ignores the rest, and the registered handler stays.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_DFL);
    ASSERT_EQ(EVENTSRV_ignore_signals(), 0);
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &sa), 0);
    EXPECT_NE(sa.sa_handler, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
}

// A program may end from inside a handler (exit() in a callback); under the
// leak checker that must leave nothing unfreed.
TEST_F(EventSrv, ExitFromInsideACallbackFreesEveryHandler)
{
    CHILD c;
    ASSERT_EQ(0, CHILD_start_function(&c, [] {
                  EVENTSRV *own = ITC_initialize();
                  struct timeval zero = TESTCLOCK_tv_ms(0), second = TESTCLOCK_tv_ms(1000);
                  EVENTSRV_register_vsig_handler(own, 10, 1, record, nullptr);
                  EVENTSRV_register_timer_handler(own, 10, &second, &second, record, nullptr);
                  EVENTSRV_register_timer_handler(
                      own, 10, &zero, &zero, [](void *) -> int { exit(0); }, nullptr);
                  EVENTSRV_run(own);
                  return 3;
              }));
    EXPECT_EQ(CHILD_wait(&c, 20000), 0) << CHILD_text(&c, CHILD_ERR);
}

TEST_F(EventSrv, WakeSocketsAreCloseOnExec)
{
    for (int fd : srv->wake_fds)
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
}

} // namespace
