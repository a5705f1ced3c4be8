#pragma once
// Threads with their own event server. A spawn returns once the new thread
// has set itself up and called ITC_release_parent; the caller gets the new
// thread's server and may at once raise virtual signals on it.
//
// A spawned thread starts with every outside signal blocked (see
// EVENTSRV_outside_signals); its server unblocks only the signals it
// registers, and only while it waits. Signals sent to the whole process that
// end it go to the main thread; a worker is stopped by a virtual signal, a
// stop flag, or a signal sent to it with pthread_kill.
#include "runtime/eventsrv.h"

typedef int (*ITC_THREAD_FN)(void *arg);

// The calling thread's server, constructed; null when construction fails.
EVENTSRV *ITC_initialize(void);

// policy -1 inherits the creator's scheduling. 0 with *out set once the
// thread has released its parent; 1 when priority is outside the policy's
// range; the thread-creation error number when no thread could be started.
int ITC_spawn_thread_sched(EVENTSRV **out, ITC_THREAD_FN fn, void *arg, int policy, int priority);
int ITC_spawn_thread(EVENTSRV **out, ITC_THREAD_FN fn, void *arg);

// Called once by a spawned thread when its set-up is done.
int ITC_release_parent(void);
