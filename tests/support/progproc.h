#pragma once
// A program under test as a real process: its standard output and error
// together in a log file the test reads while it runs, and its CPU time.
//
//   ProgProcess bridge({ZVTEST_program("udpbridge"), "-d", "-c", "127.0.0.1"});
//   ASSERT_TRUE(bridge.logged("Socket connected"));
//   EXPECT_EQ(0, bridge.stop());                 // SIGTERM, then its exit status
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/hubsys.h"

class ProgProcess {
public:
    std::string log;
    pid_t pid = -1;

    explicit ProgProcess(const std::vector<std::string> &args)
    {
        char tmpl[] = "/tmp/progprocXXXXXX";
        int fd = mkstemp(tmpl);
        log = tmpl;
        pid = fork();
        if (pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fd);
    }
    ~ProgProcess()
    {
        if (pid > 0)
            stop();
        unlink(log.c_str());
    }
    ProgProcess(const ProgProcess &) = delete;
    ProgProcess &operator=(const ProgProcess &) = delete;

    std::string text() const { return hubsys::read_text(log); }
    bool logged(const std::string &what, int ms = 15000) const
    {
        return hubsys::eventually([&] { return text().find(what) != std::string::npos; }, ms);
    }
    size_t count(const std::string &what) const
    {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1))
            n++;
        return n;
    }
    // Its exit status once it ended by itself (128 + signal when killed by
    // one), or -1 when it is still running after ms.
    int wait_exit(int ms)
    {
        int status = 0;
        if (!hubsys::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms))
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // SIGTERM, then its exit status; killed when it has not ended in 5 s (-1).
    int stop()
    {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int rc = wait_exit(5000);
        if (rc < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        return rc;
    }
    // User and system CPU time so far, in seconds.
    double cpu_seconds() const
    {
        std::string stat = hubsys::read_text("/proc/" + std::to_string(pid) + "/stat");
        size_t close_paren = stat.rfind(')');
        unsigned long utime = 0, stime = 0;
        if (close_paren == std::string::npos ||
            std::sscanf(stat.c_str() + close_paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) != 2)
            return -1;
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
};
