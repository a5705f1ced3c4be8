/*
 * Runs the programs named by the start values as children of the hub and starts them again when
 * they end. read_start_entries fills the list, start_all_children marks every entry pending, and
 * respawn_children, which has to be called repeatedly, makes at most one first start per call and
 * restarts dead entries. reap_children collects ended children, and HUB_next_start_in_ms tells how
 * long until respawn_children has work. What they share is each entry's pid, where 0 means not
 * running, together with its restart count and last start time.
 */
#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/errlog.h"
#include "runtime/config_dict.h"
#include "runtime/init.h"

namespace {

const size_t kMaxArgWords = 98;

// The first restart is immediate, later ones are held to the interval. With 3000 ms, an entry
// started at 10000 that dies at 10400 restarts at once; if it dies again at 11000, only 600 ms
// have passed since that start, so it waits until 13400.
bool restart_due(const Supervisor *sv, const StartEntry &e, int64_t now)
{
    return e.restarts == 0 || now - e.last_start_ms >= sv->restart_interval_ms;
}

// A failed fork counts too: restarts and last_start_ms move on either way, so the next try waits
// out the interval instead of forking on every pass.
void restart_entry(StartEntry *e, int64_t now)
{
    start_child(e);
    e->restarts++;
    e->last_start_ms = now;
}

StartEntry *entry_of(Supervisor *sv, pid_t pid)
{
    for (auto &e : sv->entries)
        if (e.pid == pid)
            return &e;
    return nullptr;
}

// In a fresh child: stdio on /dev/null, default signal state, then exec.
// The child ends with its hub: a hub that dies and is started again starts
// its programs anew, and a program left over from the old one (a second data
// writer storing every order twice) must not live on beside them.
[[noreturn]] void exec_child(const char *path, char *const argv[], pid_t hub)
{
    // The death signal covers only a hub that dies after this call; comparing the parent with the
    // pid taken before the fork catches one that died earlier.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != hub)
        _exit(255);
    // The signal mask and ignored signals survive an exec, so both are reset here or the program
    // would inherit the hub's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGHUP})
        signal(sig, SIG_DFL);
    // The hub's standard error, kept (closed by a successful exec) to report a failed exec in debug mode.
    int log_fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("open() failed");
        _exit(255);
    }
    for (int target = 0; target < 3; ++target) {
        // If the hub runs with one of descriptors 0 to 2 closed, open can return that number; it
        // then needs no dup2 and must not be closed below.
        if (fd != target && dup2(fd, target) < 0) {
            ERRLOG_REPORT_ERRNO("dup2() failed");
            _exit(255);
        }
    }
    if (fd > 2)
        close(fd);
    execv(path, argv);
    int err = errno;
    if (log_fd >= 0)
        dup2(log_fd, 2);
    errno = err;
    ERRLOG_REPORT_ERRNO("error executing %s", path);
    _exit(255);
}

pid_t fork_exec(const std::string &path, const std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (const auto &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    pid_t hub = getpid();
    pid_t pid = fork();
    if (pid == 0)
        exec_child(path.c_str(), argv.data(), hub);
    return pid;
}

// Waits up to ms for pid to end; true when it ended (or is gone).
bool wait_for(pid_t pid, int64_t ms)
{
    int64_t deadline = HUB_now_ms() + ms;
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // waitpid collects the child here, so reap_children will not see it; ECHILD means it is no
        // longer there to wait for.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (r < 0 && errno != EINTR)
            return true;
        if (HUB_now_ms() >= deadline)
            return false;
        struct timespec nap = {0, 20 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
}

} // namespace

int64_t HUB_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int HUB_parse_start_value(const char *value, StartEntry *out)
{
    const char *blanks = " \t";
    std::string v(value);
    size_t b = v.find_first_not_of(blanks);
    if (b == std::string::npos) {
        ERRLOG_REPORT("Cannot execute \"\": empty start value");
        return -1;
    }
    size_t e = v.find_first_of(blanks, b);
    std::string exe = v.substr(b, e == std::string::npos ? std::string::npos : e - b);
    std::string args;
    if (e != std::string::npos) {
        size_t a = v.find_first_not_of(blanks, e);
        if (a != std::string::npos)
            args = v.substr(a, 1023);
    }
    if (debug_mode)
        ERRLOG_REPORT("start exe= \"%s\" args= \"%s\"\n", exe.c_str(), args.c_str());

    char *full = INIT_path(exe.c_str(), "");
    if (!full) {
        ERRLOG_REPORT("malloc failed for pid");
        return -1;
    }
    std::string path(full);
    free(full);
    struct stat st;
    if (access(path.c_str(), X_OK) != 0) {
        ERRLOG_REPORT_ERRNO("Cannot execute \"%s\"", path.c_str());
        return -1;
    }
    // access also grants X_OK on a directory that may be searched, so the file type is tested too.
    // A successful stat sets no errno, hence EACCES for the log.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EACCES;
        ERRLOG_REPORT_ERRNO("Cannot execute \"%s\"", path.c_str());
        return -1;
    }

    out->path = path;
    size_t slash = path.rfind('/');
    out->name = slash == std::string::npos ? path : path.substr(slash + 1);
    out->args = args;
    out->argv.assign(1, out->name);
    size_t p = 0;
    // Words are split at blanks alone, without quoting: "-p 80  x" gives "-p", "80" and "x". After
    // the last word p is npos and the next search ends the loop.
    while ((p = args.find_first_not_of(blanks, p)) != std::string::npos) {
        size_t end = args.find_first_of(blanks, p);
        out->argv.push_back(args.substr(p, end == std::string::npos ? std::string::npos : end - p));
        p = end;
    }
    if (out->argv.size() - 1 > kMaxArgWords) {
        ERRLOG_REPORT("Cannot execute \"%s\": more than %d argument words", path.c_str(),
                      static_cast<int>(kMaxArgWords));
        return -1;
    }
    return 0;
}

// Appends without clearing, so reading again needs an emptied list. A value that fails to parse
// loses only its own entry.
void read_start_entries(Supervisor *sv, CFG_DICT *dict)
{
    CFG_DICT_ENTRY *entry = CFG_DICT_find(dict, "start");
    if (!entry)
        return;
    for (unsigned i = 0; i < CFG_DICT_ENTRY_count(entry); ++i) {
        StartEntry e;
        if (HUB_parse_start_value(CFG_DICT_ENTRY_value(entry, i), &e) == 0)
            sv->entries.push_back(std::move(e));
    }
}

int start_child(StartEntry *e)
{
    pid_t pid = fork_exec(e->path, e->argv);
    if (pid < 0) {
        ERRLOG_REPORT_ERRNO("error forking process");
        e->pid = 0; // tried again under the restart rule
    } else {
        e->pid = pid;
    }
    ERRLOG_REPORT("starting process %s id: %i", e->path.c_str(), pid < 0 ? -1 : static_cast<int>(pid));
    return pid < 0 ? -1 : 0;
}

// Expects that no entry is running: start_child overwrites pid, so stop_children could no longer
// reach a child still alive.
void start_all_children(Supervisor *sv)
{
    for (auto &e : sv->entries) {
        e.restarts = 0;
        e.first_start_pending = true;
    }
    sv->next_first_start_ms = HUB_now_ms();
    respawn_children(sv);
}

void respawn_children(Supervisor *sv)
{
    int64_t now = HUB_now_ms();
    bool first_started = false;
    // First starts clear the pending marks from the front of the list, so the break passes over
    // entries still waiting for their turn. With 500 ms spacing, three entries start at about 0,
    // 500 and 1000 ms, over at least three calls.
    for (auto &e : sv->entries) {
        if (e.first_start_pending) {
            // One at a time, in list order, spaced from the previous actual start.
            if (first_started || now < sv->next_first_start_ms)
                break;
            first_started = true;
            e.first_start_pending = false;
            e.last_start_ms = now;
            if (start_child(&e) != 0)
                e.restarts++;
            // Spaced from when the fork returned, however long it took.
            sv->next_first_start_ms = HUB_now_ms() + sv->start_spacing_ms;
            continue;
        }
        if (e.pid == 0 && !sv->no_restart && restart_due(sv, e, now))
            restart_entry(&e, now);
    }
}

void reap_children(Supervisor *sv)
{
    // Loops until nothing is left, since several deaths can arrive as one SIGCHLD. The status is
    // logged as waitpid gives it: exit code 1 shows as 256, death by SIGTERM as 15.
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid <= 0)
            return;
        if (StartEntry *e = entry_of(sv, pid)) {
            ERRLOG_REPORT("process %s [%d] died with status of %d", e->path.c_str(), static_cast<int>(pid), status);
            e->pid = 0;
            int64_t now = HUB_now_ms();
            if (restart_due(sv, *e, now))
                restart_entry(e, now);
        } else if (sv->special_pid != 0 && pid == sv->special_pid) {
            sv->special_pid = 0;
            ERRLOG_REPORT("special file .exec completed with status of %d", status);
            unlink(sv->special_path);
        } else {
            ERRLOG_REPORT("unknown child [%d] died", static_cast<int>(pid));
        }
    }
}

// Each entry is waited for before the next gets its signal. Afterwards it looks like a dead one,
// so respawn_children would start it again unless no_restart is set.
void stop_children(Supervisor *sv)
{
    for (auto &e : sv->entries) {
        e.first_start_pending = false;
        // kill with pid 0 would signal the hub's own process group.
        if (e.pid < 1)
            continue;
        if (debug_mode)
            ERRLOG_REPORT("sending SIGTERM to %d\n", static_cast<int>(e.pid));
        kill(e.pid, SIGTERM);
        if (!wait_for(e.pid, sv->term_grace_ms)) {
            ERRLOG_REPORT("process %s [%d] did not end on SIGTERM, sending SIGKILL", e.path.c_str(),
                          static_cast<int>(e.pid));
            kill(e.pid, SIGKILL);
            wait_for(e.pid, 60 * 1000);
        }
        if (debug_mode)
            ERRLOG_REPORT("process %d exited.\n", static_cast<int>(e.pid));
        e.pid = 0;
    }
}

int HUB_run_special(Supervisor *sv)
{
    ERRLOG_REPORT("executing special file .exec");
    pid_t pid = fork_exec(sv->special_path, {sv->special_path});
    if (pid < 0) {
        ERRLOG_REPORT_ERRNO("error forking process");
        return -1;
    }
    sv->special_pid = pid;
    return 0;
}

// The smallest wait over all entries, with 0 for one already overdue. A dead entry restarted
// before, last started at 10000 with a 3000 ms interval, gives 1800 at 11200 and 0 from 13000 on.
int64_t HUB_next_start_in_ms(const Supervisor *sv)
{
    int64_t now = HUB_now_ms();
    int64_t best = -1;
    for (const auto &e : sv->entries) {
        int64_t due;
        if (e.first_start_pending)
            due = sv->next_first_start_ms;
        else if (e.pid == 0 && !sv->no_restart)
            due = e.restarts == 0 ? now : e.last_start_ms + sv->restart_interval_ms;
        else
            continue;
        int64_t in = due > now ? due - now : 0;
        if (best < 0 || in < best)
            best = in;
    }
    return best;
}
