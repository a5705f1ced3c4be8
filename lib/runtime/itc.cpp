/*
 * Starts threads that each build their own event server, and passes that server back to the
 * spawner. The spawner fills the shared handover record, creates the thread and sleeps;
 * thread_main stores the new server there and runs fn, which must call ITC_release_parent to wake
 * the spawner. If fn never does, the spawner waits forever with spawn_lock held and blocks later
 * spawns.
 */
#include "runtime/itc.h"

#include "runtime/errlog.h"

#include <sched.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>

// One spawn at a time: spawn_lock is held from the hand-over of fn and arg
// until the new thread has released its parent.
static std::mutex spawn_lock;

// fn and arg are read without the lock: they are written before pthread_create, and spawn_lock
// keeps the next spawn from overwriting them. srv and released change while both threads run, so
// lock guards them.
static struct {
    ITC_THREAD_FN fn;
    void *arg;
    EVENTSRV *srv;
    int released;
    std::mutex lock;
    std::condition_variable cond;
} handover;

// cond often holds the call itself, so this check must stay in every build, unlike assert.
#define ITC_ASSERT(cond, operation)                                                       \
    do {                                                                                  \
        if (!(cond))                                                                      \
            ERRLOG_fatal_at(__FILE__, __LINE__, "itc assertion failed in %s", operation); \
    } while (0)

EVENTSRV *ITC_initialize(void) { return EVENTSRV_constructor(&thread_eventsrv); }

static void *thread_main(void *)
{
    ITC_THREAD_FN fn = handover.fn;
    void *arg = handover.arg;
    EVENTSRV *srv = EVENTSRV_constructor(&thread_eventsrv);
    ITC_ASSERT(srv, "thread_main");
    {
        std::lock_guard<std::mutex> guard(handover.lock);
        handover.srv = srv;
    }
    return (void *)(intptr_t)fn(arg);
}

int ITC_spawn_thread_sched(EVENTSRV **out, ITC_THREAD_FN fn, void *arg, int policy, int priority)
{
    pthread_attr_t attr;
    ITC_ASSERT(pthread_attr_init(&attr) == 0, "ITC_spawn_thread_sched");
    ITC_ASSERT(pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) == 0, "ITC_spawn_thread_sched");
    if (policy == -1) {
        ITC_ASSERT(pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED) == 0, "ITC_spawn_thread_sched");
    } else {
        int lo = sched_get_priority_min(policy);
        int hi = sched_get_priority_max(policy);
        // Both limits are -1 for an unknown policy, which is therefore refused here too.
        if (lo == -1 || hi == -1 || priority < lo || priority > hi) {
            ERRLOG_REPORT("priority= %d must be between %d and %d inclusive.", priority, lo, hi);
            pthread_attr_destroy(&attr);
            return 1;
        }
        struct sched_param param = {};
        param.sched_priority = priority;
        // Without explicit scheduling the policy and priority set below would be ignored in favour
        // of the creator's.
        ITC_ASSERT(pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0, "ITC_spawn_thread_sched");
        ITC_ASSERT(pthread_attr_setschedpolicy(&attr, policy) == 0, "ITC_spawn_thread_sched");
        ITC_ASSERT(pthread_attr_setschedparam(&attr, &param) == 0, "ITC_spawn_thread_sched");
    }
    // Born with every outside signal blocked, so that no signal meant for the
    // process is taken by the new thread outside its own server's wait.
    sigset_t blocked;
    EVENTSRV_outside_signals(&blocked);
    ITC_ASSERT(pthread_attr_setsigmask_np(&attr, &blocked) == 0, "ITC_spawn_thread_sched");

    // Held until return, so a new thread must release its parent before it spawns threads itself,
    // or both wait on each other.
    std::lock_guard<std::mutex> spawning(spawn_lock);
    handover.fn = fn;
    handover.arg = arg;
    handover.srv = nullptr;
    {
        std::lock_guard<std::mutex> guard(handover.lock);
        // Cleared before the thread exists; a 1 left by the previous spawn would end the wait at
        // once.
        handover.released = 0;
    }
    pthread_t thread;
    int err = pthread_create(&thread, &attr, thread_main, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0)
        return err;

    std::unique_lock<std::mutex> guard(handover.lock);
    // The predicate covers spurious wake-ups and a release that came before this wait began.
    handover.cond.wait(guard, [] { return handover.released != 0; });
    if (out)
        *out = handover.srv;
    return 0;
}

int ITC_spawn_thread(EVENTSRV **out, ITC_THREAD_FN fn, void *arg)
{
    return ITC_spawn_thread_sched(out, fn, arg, -1, 0);
}

// Call it once per spawn: a late second call could release another spawn's parent before that
// thread has stored its server.
int ITC_release_parent(void)
{
    std::lock_guard<std::mutex> guard(handover.lock);
    handover.released = 1;
    handover.cond.notify_all();
    return 0;
}
