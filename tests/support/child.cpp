// Child processes of tests: started with fork and execve (or a function run
// in the forked child), output captured in files, reaped with time-outs.
#include "support/child.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/testclock.h"
#include "support/testfile.h"

#ifdef ZV_TESTSUPPORT_GTEST
#include <gtest/gtest.h>
#endif

extern char **environ;

namespace {

const int POLL_MS = 10;
const size_t SHOWN_TAIL = 16000; // bytes of a failed test's child output shown

bool test_failed()
{
#ifdef ZV_TESTSUPPORT_GTEST
    return ::testing::UnitTest::GetInstance()->current_test_info() && ::testing::Test::HasFailure();
#else
    return false;
#endif
}

// The environment of the child: ours with opt.env applied.
std::vector<std::string> child_env(const CHILD_OPTIONS &opt)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    for (const std::string &change : opt.env) {
        std::string name = change.substr(0, change.find('='));
        std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Appends what the file has gained since the last read.
void refresh(int fd, std::string *text)
{
    if (fd < 0)
        return;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text->append(buf, size_t(n));
}

void refresh_all(CHILD *c)
{
    refresh(c->out_fd, &c->out);
    refresh(c->err_fd, &c->err);
}

int status_code(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Reaps the child if it has ended: true when it has.
bool reaped(CHILD *c)
{
    if (c->pid <= 0)
        return true;
    int st = 0;
    struct rusage use = {};
    pid_t r;
    while ((r = wait4(c->pid, &st, WNOHANG, &use)) < 0 && errno == EINTR) {
    }
    if (r == 0)
        return false;
    c->status = r == c->pid ? status_code(st) : -1;
    c->max_rss_kb = use.ru_maxrss;
    c->pid = -1;
    return true;
}

// The child and what is left of its group (a program's own children); only
// while the child is still there, so the group is surely its own.
void kill_and_reap(CHILD *c)
{
    if (c->pid <= 0)
        return;
    kill(-c->pid, SIGKILL);
    kill(c->pid, SIGKILL);
    int st;
    while (waitpid(c->pid, &st, 0) < 0 && errno == EINTR) {
    }
    c->pid = -1;
}

void show_output(CHILD *c)
{
    refresh_all(c);
    const std::string &text = c->merged ? c->out : c->err;
    if (text.empty())
        return;
    size_t from = text.size() > SHOWN_TAIL ? text.size() - SHOWN_TAIL : 0;
    fprintf(stderr, "---- %s: %s%s ----\n%s%s---- end of %s ----\n", c->name.c_str(),
            c->merged ? "output" : "standard error", from ? " (its end)" : "", text.c_str() + from,
            text.back() == '\n' ? "" : "\n", c->name.c_str());
}

// With SIGCHLD ignored the kernel reaps children itself and their exit
// statuses are lost; a test's event server may have set that.
void keep_exit_statuses()
{
    struct sigaction sa;
    if (sigaction(SIGCHLD, nullptr, &sa) == 0 && (sa.sa_handler == SIG_IGN || (sa.sa_flags & SA_NOCLDWAIT))) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &dfl, nullptr);
    }
}

// Writes into the pipe until it holds no more; it stays blocking.
void fill_pipe(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
}

// Forgets an earlier run's capture, so a CHILD can be started again.
void release(CHILD *c)
{
    for (int *fd : {&c->out_fd, &c->err_fd, &c->held_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!c->dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(c->dir, ec);
        c->dir.clear();
    }
}

} // namespace

namespace {

// Starts argv[0], or, without argv, body in the forked child (its return
// value the exit status).
int spawn(CHILD *c, const std::vector<std::string> &argv, const std::function<int()> *body, const std::string &name,
          const CHILD_OPTIONS &opt)
{
    if ((!body && argv.empty()) || c->pid > 0)
        return -1;
    release(c);
    char tmpl[] = "/tmp/zvchild.XXXXXX";
    if (!mkdtemp(tmpl))
        return -1;
    c->dir = tmpl;
    c->name = name;
    c->merged = opt.merge_stderr;
    c->out.clear();
    c->err.clear();
    c->next_line = 0;
    c->status = -1;
    c->max_rss_kb = 0;
    std::string out_path = c->dir + "/out", err_path = c->dir + "/err";
    // Standard input: the given bytes from a file of the child's, or /dev/null.
    std::string in_path = "/dev/null";
    if (!opt.input.empty()) {
        in_path = c->dir + "/in";
        int in_w = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool written = in_w >= 0 && write(in_w, opt.input.data(), opt.input.size()) == ssize_t(opt.input.size());
        if (in_w >= 0)
            close(in_w);
        if (!written)
            return -1;
    }
    int out_w = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int err_w = opt.merge_stderr ? -1 : open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in_r = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    int report[2] = {-1, -1}; // the exec's errno, when it fails
    int held[2] = {-1, -1};
    if (out_w < 0 || (!opt.merge_stderr && err_w < 0) || in_r < 0 || pipe2(report, O_CLOEXEC) != 0 ||
        (opt.held_stdout > 0 &&
         (pipe2(held, O_CLOEXEC) != 0 || fcntl(held[1], F_SETPIPE_SZ, opt.held_stdout) < opt.held_stdout))) {
        for (int fd : {out_w, err_w, in_r, report[0], report[1], held[0], held[1]})
            if (fd >= 0)
                close(fd);
        return -1;
    }
    c->held_fd = held[0];
    if (held[1] >= 0 && opt.held_full)
        fill_pipe(held[1]);
    c->out_fd = open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
    c->err_fd = opt.merge_stderr ? -1 : open(err_path.c_str(), O_RDONLY | O_CLOEXEC);

    // Everything the child needs is made before the fork: only async-signal-safe
    // calls come after it (the test may have threads).
    std::vector<std::string> args = argv, env = child_env(opt);
    std::vector<char *> arg_p = pointers(args), env_p = pointers(env);
    const char *cwd = opt.cwd.empty() ? nullptr : opt.cwd.c_str();
    pid_t parent = getpid();
    keep_exit_statuses();
    fflush(nullptr); // the test's buffered output is not the child's too

    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        bool as_user = opt.uid != uid_t(-1);
        bool ready = !as_user || (setgroups(0, nullptr) == 0 && setgid(opt.gid) == 0 && setuid(opt.uid) == 0);
        // After the change of account, which clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
        if (getppid() != parent)
            _exit(127);
        dup2(in_r, 0);
        dup2(held[1] >= 0 ? held[1] : out_w, 1);
        dup2(opt.merge_stderr ? out_w : err_w, 2);
        // Handlers are reset by exec; ignored signals and the mask are not.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
            sigaction(sig, &dfl, nullptr);
        if (body && ready && (!cwd || chdir(cwd) == 0)) {
            close(report[1]);
            for (const std::string &e : opt.env)
                e.find('=') == std::string::npos ? unsetenv(e.c_str()) : putenv(const_cast<char *>(e.c_str()));
            int rc = (*body)();
            fflush(nullptr);
            _exit(rc);
        }
        if (!body && ready && (!cwd || chdir(cwd) == 0))
            execve(arg_p[0], arg_p.data(), env_p.data());
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    for (int fd : {out_w, err_w, in_r, report[1], held[1]})
        if (fd >= 0)
            close(fd);
    if (pid < 0) {
        close(report[0]);
        return -1;
    }
    c->pid = pid;
    setpgid(pid, pid); // also from here, so a signal to the group right away finds it
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n > 0) {
        fprintf(stderr, "CHILD_start: cannot run %s%s%s: %s\n", name.c_str(), cwd ? " in " : "", cwd ? cwd : "",
                strerror(e));
        int st;
        waitpid(pid, &st, 0);
        c->pid = -1;
        return -1;
    }
    return 0;
}

} // namespace

int CHILD_start(CHILD *c, const std::vector<std::string> &argv, const CHILD_OPTIONS &opt)
{
    return argv.empty() ? -1 : spawn(c, argv, nullptr, argv[0].substr(argv[0].rfind('/') + 1), opt);
}

int CHILD_start_function(CHILD *c, const std::function<int()> &body, const CHILD_OPTIONS &opt)
{
    return spawn(c, {}, &body, "function", opt);
}

const std::string &CHILD_text(CHILD *c, CHILD_STREAM which)
{
    refresh_all(c);
    return which == CHILD_ERR && !c->merged ? c->err : c->out;
}

size_t CHILD_count_text(CHILD *c, const std::string &text, CHILD_STREAM which)
{
    return TESTFILE_count(CHILD_text(c, which), text);
}

bool CHILD_wait_text(CHILD *c, const std::string &text, int timeout_ms, CHILD_STREAM which, size_t times)
{
    return TESTCLOCK_wait_until([&] { return CHILD_count_text(c, text, which) >= times; }, timeout_ms,
                                POLL_MS);
}

int CHILD_read_line(CHILD *c, std::string *line, int timeout_ms)
{
    int64_t deadline = TESTCLOCK_now_ms() + timeout_ms;
    for (;;) {
        bool ended = reaped(c); // before reading, so nothing written before the end is missed
        refresh_all(c);
        size_t nl = c->out.find('\n', c->next_line);
        if (nl != std::string::npos) {
            *line = c->out.substr(c->next_line, nl - c->next_line);
            c->next_line = nl + 1;
            return 0;
        }
        if (ended || TESTCLOCK_now_ms() >= deadline)
            return -1;
        usleep(POLL_MS * 1000);
    }
}

bool CHILD_wait_line(CHILD *c, const std::string &text, int timeout_ms, std::string *line)
{
    int64_t deadline = TESTCLOCK_now_ms() + timeout_ms;
    std::string l;
    while (CHILD_read_line(c, &l, int(std::max<int64_t>(0, deadline - TESTCLOCK_now_ms()))) == 0) {
        if (l.find(text) != std::string::npos) {
            if (line)
                *line = l;
            return true;
        }
    }
    return false;
}

int CHILD_held_bytes(CHILD *c)
{
    int n = 0;
    return c->held_fd >= 0 && ioctl(c->held_fd, FIONREAD, &n) == 0 ? n : 0;
}

bool CHILD_running(CHILD *c) { return !reaped(c); }

int CHILD_signal(CHILD *c, int sig) { return CHILD_running(c) && kill(c->pid, sig) == 0 ? 0 : -1; }

int CHILD_wait(CHILD *c, int timeout_ms)
{
    if (TESTCLOCK_wait_until([&] { return reaped(c); }, timeout_ms, POLL_MS)) {
        refresh_all(c);
        return c->status;
    }
    fprintf(stderr, "CHILD_wait: %s (pid %d) did not end within %d ms: killed\n", c->name.c_str(), int(c->pid),
            timeout_ms);
    kill_and_reap(c);
    refresh_all(c);
    c->status = -1;
    return -1;
}

int CHILD_stop(CHILD *c, int timeout_ms)
{
    CHILD_signal(c, SIGTERM);
    return CHILD_wait(c, timeout_ms);
}

int CHILD_run(const std::vector<std::string> &argv, std::string *out, int timeout_ms, const CHILD_OPTIONS &opt,
              std::string *err)
{
    CHILD c;
    out->clear();
    if (err)
        err->clear();
    if (CHILD_start(&c, argv, opt) != 0)
        return -1;
    int status = CHILD_wait(&c, timeout_ms);
    *out = c.out;
    if (err)
        *err = c.err;
    return status;
}

CHILD::~CHILD()
{
    if (pid > 0)
        CHILD_stop(this, 10000);
    if (test_failed())
        show_output(this);
    release(this);
}
