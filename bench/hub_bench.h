#pragma once
// What the hub benchmarks share: the real zvserver started as a daemon
// would run (detached, no -d) and figures read from /proc.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/hubtest.h"

// Starts zvserver with a configuration of conf_text and returns the process
// id of the daemon, found through the credentials of its unix socket.
inline pid_t HUBBENCH_start_daemon(const std::string &conf_text)
{
    FILE *conf = fopen("/tmp/bench.conf", "w");
    fputs(conf_text.c_str(), conf);
    fclose(conf);
    pid_t launcher = fork();
    if (launcher == 0) {
        std::string bin = std::string(ZV_BINARY_DIR) + "/bin/zvserver";
        execl(bin.c_str(), bin.c_str(), "-c", "/tmp/bench.conf", nullptr);
        _exit(127);
    }
    waitpid(launcher, nullptr, 0); // the hub detaches; this is its parent leaving
    for (int i = 0; i < 100; ++i) {
        int fd = HUBTEST_connect_unix("/tmp/zvsoc.server", 100);
        if (fd < 0)
            continue;
        struct ucred cred = {};
        socklen_t len = sizeof cred;
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
        close(fd);
        return cred.pid;
    }
    fprintf(stderr, "the hub did not start\n");
    exit(1);
}

// User and system CPU time of a process, in seconds.
inline double HUBBENCH_cpu_seconds(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char buf[2048];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *p = strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state is field 3; utime and stime are 14 and 15.
    if (p)
        sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The most memory the process has held (VmHWM), in kB; -1 when unknown.
inline long HUBBENCH_peak_kb(pid_t pid)
{
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    fclose(f);
    return kb;
}
