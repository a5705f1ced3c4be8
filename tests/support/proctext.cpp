/*
 * Runs programs by fork and execv, either exchanging text with them over three pipes or sending
 * their output to files. PROCTEXT_run serves all three pipes from a single poll loop, so neither
 * side can block the other when a pipe fills up. It then hands the child to PROCTEXT_stop, which
 * collects the exit status or kills the child, within what is left of the same deadline.
 */
#include "support/proctext.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testclock.h"

namespace {

// The pointers borrow from argv, which must outlive the result. execv needs the closing null.
std::vector<char *> c_args(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// A child killed by SIGKILL (9) gives 128 + 9 = 137.
int status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

} // namespace

int PROCTEXT_run(const std::vector<std::string> &argv, const std::string &input, std::string *out, std::string *err,
                 int timeout_ms)
{
    int in[2], o[2], e[2];
    if (argv.empty() || pipe2(in, O_CLOEXEC) || pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC))
        return -1;
    std::vector<char *> args = c_args(argv);
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so the child keeps just its three standard
        // streams while execv closes the original pipe ends.
        dup2(in[0], 0);
        dup2(o[1], 1);
        dup2(e[1], 2);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held a write end open, read
    // would never report end of file.
    close(in[0]);
    close(o[1]);
    close(e[1]);
    // A blocking write of a large input could stall here while the child waits for its output to
    // be read.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    out->clear();
    err->clear();
    size_t written = 0;
    // With no input the pipe is closed at once, so the child reads end of file. The -1 makes poll
    // ignore that slot.
    int to_child = input.empty() ? (close(in[1]), -1) : in[1];
    int from[2] = {o[0], e[0]};
    std::string *into[2] = {out, err};
    int64_t deadline = TESTCLOCK_now_ms() + timeout_ms;
    while ((from[0] >= 0 || from[1] >= 0) && TESTCLOCK_now_ms() < deadline) {
        pollfd p[3] = {{from[0], POLLIN, 0}, {from[1], POLLIN, 0}, {to_child, POLLOUT, 0}};
        if (poll(p, 3, int(deadline - TESTCLOCK_now_ms())) <= 0)
            continue;
        for (int i = 0; i < 2; i++) {
            if (from[i] < 0 || !p[i].revents)
                continue;
            char buf[65536];
            ssize_t n = read(from[i], buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(from[i]);
                from[i] = -1;
            }
        }
        if (to_child >= 0 && p[2].revents) {
            ssize_t n = write(to_child, input.data() + written, input.size() - written);
            if (n > 0)
                written += size_t(n);
            // Closing the pipe tells the child that its input is complete. A write error such as a
            // closed reader ends the feeding too, but output is still gathered.
            if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close(to_child);
                to_child = -1;
            }
        }
    }
    for (int fd : {from[0], from[1], to_child})
        if (fd >= 0)
            close(fd);
    // Signal 0 sends nothing, so a child that closed its outputs may still finish by itself in the
    // time left.
    return PROCTEXT_stop(pid, 0, int(deadline - TESTCLOCK_now_ms()));
}

pid_t PROCTEXT_spawn(const std::vector<std::string> &argv, const std::string &out_path, const std::string &err_path)
{
    if (argv.empty())
        return -1;
    std::vector<char *> args = c_args(argv);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || o < 0 || e < 0)
            _exit(127);
        dup2(null, 0);
        dup2(o, 1);
        dup2(e, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int PROCTEXT_stop(pid_t pid, int signal, int timeout_ms)
{
    if (signal)
        kill(pid, signal);
    int64_t deadline = TESTCLOCK_now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    int status = 0;
    for (;;) {
        // Checked before the deadline, so a child that has already ended yields its status even
        // with a time-out of zero or less.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status_of(status);
        if (r < 0)
            return -1;
        if (TESTCLOCK_now_ms() >= deadline)
            break;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    // Waits without WNOHANG, so the killed child is reaped and does not stay behind as a zombie.
    waitpid(pid, &status, 0);
    return -1;
}
