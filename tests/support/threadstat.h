// What the kernel counts for one thread of this process, for tests and
// benchmarks that check a thread sleeps while idle, and for the process as
// a whole, for benchmarks that report their memory.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <fstream>
#include <string>

// voluntary_ctxt_switches of thread tid (a kernel thread id), -1 when unknown.
inline long THREADSTAT_voluntary_switches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// The process's peak resident memory so far, in kilobytes.
inline long THREADSTAT_peak_kb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}
