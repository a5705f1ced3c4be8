// What the kernel counts for one thread of this process, for tests and
// benchmarks that check a thread sleeps while idle, for the process as a
// whole, for benchmarks that report their memory, and for another process
// (a program under test), read from /proc.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <string>

// voluntary_ctxt_switches in a /proc status file, and of thread tid (a kernel thread id), -1 when unknown.
inline long THREADSTAT_switches_in(const std::string &status_path)
{
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

inline long THREADSTAT_voluntary_switches(pid_t tid)
{
    return THREADSTAT_switches_in("/proc/self/task/" + std::to_string(tid) + "/status");
}

// The process's peak resident memory so far, in kilobytes.
inline long THREADSTAT_peak_kb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// User and system CPU time a process has used so far, in seconds; 0 when
// unknown.
inline double THREADSTAT_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t p = stat.rfind(')'); // the command name before it may hold blanks
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are 14 and 15.
    if (p == std::string::npos ||
        sscanf(stat.c_str() + p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// voluntary_ctxt_switches of a process's main thread (its sleeps that
// ended: wake-ups), -1 when unknown.
inline long THREADSTAT_voluntary_switches_of(pid_t pid)
{
    return THREADSTAT_switches_in("/proc/" + std::to_string(pid) + "/status");
}

// CPU time the main thread of a process has run, in seconds, to the
// nanosecond the scheduler counts (/proc/PID/schedstat); 0 when unknown.
inline double THREADSTAT_run_seconds_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return double(ns) / 1e9;
}

// The most memory a process has held (VmHWM), in kilobytes; -1 when unknown.
inline long THREADSTAT_peak_kb_of(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return atol(line.c_str() + 6);
    return -1;
}
