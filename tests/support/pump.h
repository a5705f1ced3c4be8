// Drives this thread's event server (thread_eventsrv) in a test: the code
// under test runs its callbacks while the test waits for a condition.
#pragma once

#include <functional>

// Runs the event server in steps of at most 20 ms until done() is true
// (returns true) or seconds have passed (returns false).
bool ZVTEST_pump_until(const std::function<bool()> &done, double seconds = 10);
