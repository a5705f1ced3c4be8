// The one way tests start a process:
//
//   CHILD c;
//   ASSERT_EQ(0, CHILD_start(&c, {ZVTEST_program("zvorx"), "-g"}, {.env = {"TZ=UTC"}}));
//   ASSERT_TRUE(CHILD_wait_line(&c, "connected", 10000));  // a line of its standard output
//   ASSERT_TRUE(CHILD_wait_text(&c, "registered", 10000, CHILD_ERR));
//   EXPECT_EQ(0, CHILD_stop(&c));                            // SIGTERM: its exit status
//
// Standard output and error go to files of the child's own, read as they
// grow; standard input is /dev/null unless given. The child runs in a process group of
// its own and dies with the test. Children's exit statuses are kept: a
// SIGCHLD that the test ignores (an event server may) is set back to default. When a CHILD goes away it is stopped
// (SIGTERM, then SIGKILL to its whole group) and reaped; if the test has
// failed by then, the end of its standard error (or of its output, when
// merged) is printed to the test's standard error.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct CHILD_OPTIONS {
    std::vector<std::string> env; // "NAME=value" set, "NAME" removed: for the child only
    std::string cwd;              // working directory; empty: the test's own
    std::string input;            // bytes on standard input (then its end); empty: /dev/null
    bool merge_stderr = false;    // standard error into the standard output capture
    uid_t uid = uid_t(-1);        // run as this account (a test running as root); -1: ours
    gid_t gid = gid_t(-1);
    // > 0: standard output goes to a pipe of this many bytes that nobody
    // reads, so the child stands still in a write once it is full
    // (CHILD_held_bytes); standard error is captured as usual.
    int held_stdout = 0;
    bool held_full = false; // the held pipe is full before the child starts
};

enum CHILD_STREAM { CHILD_OUT, CHILD_ERR };

struct CHILD {
    pid_t pid = -1;
    std::string name; // argv[0]'s last part, in messages
    std::string dir;  // holds the capture files "out" and "err"
    int out_fd = -1;  // read ends of the capture files
    int err_fd = -1;
    int held_fd = -1;     // read end of the held standard output, never read
    std::string out, err; // captured so far (out holds err too when merged)
    size_t next_line = 0; // where CHILD_read_line goes on in out
    int status = -1;      // exit status once it ended: the code, or 128 + signal
    long max_rss_kb = 0;  // its largest resident size (kB) once it ended
    bool merged = false;

    CHILD() = default;
    CHILD(const CHILD &) = delete;
    CHILD &operator=(const CHILD &) = delete;
    ~CHILD();
};

// Starts argv[0] (a path) with argv: 0, or -1 when it could not be started
// (no such program: the reason is on standard error).
int CHILD_start(CHILD *c, const std::vector<std::string> &argv, const CHILD_OPTIONS &opt = {});
// Runs body in a forked copy of the test, for library code that keeps
// process-wide state or ends the process; its return value is the exit
// status. Output, options and teardown as CHILD_start.
int CHILD_start_function(CHILD *c, const std::function<int()> &body, const CHILD_OPTIONS &opt = {});
// The captured text so far, read up to now.
const std::string &CHILD_text(CHILD *c, CHILD_STREAM which = CHILD_OUT);
// Waits until the captured text holds text (times times in all): true, or
// false after timeout_ms.
// How many times the captured output holds text (its lines so far).
size_t CHILD_count_text(CHILD *c, const std::string &text, CHILD_STREAM which = CHILD_OUT);
bool CHILD_wait_text(CHILD *c, const std::string &text, int timeout_ms, CHILD_STREAM which = CHILD_OUT,
                     size_t times = 1);
// The next line of standard output without its newline: 0, or -1 on time-out
// or when the child has ended without another whole line.
int CHILD_read_line(CHILD *c, std::string *line, int timeout_ms);
// Reads lines until one holds text (kept in *line when given): true, or
// false after timeout_ms or at the end of the output.
bool CHILD_wait_line(CHILD *c, const std::string &text, int timeout_ms, std::string *line = nullptr);
// Bytes waiting in the held standard output (CHILD_OPTIONS::held_stdout).
int CHILD_held_bytes(CHILD *c);
// True while the child has not ended (reaps it when it has).
bool CHILD_running(CHILD *c);
// Sends sig to the child: 0, or -1 when it has ended.
int CHILD_signal(CHILD *c, int sig);
// Waits for the child to end: its exit status, or -1 when it has not ended
// within timeout_ms (it is then killed with its group and reaped).
int CHILD_wait(CHILD *c, int timeout_ms);
// SIGTERM, then CHILD_wait; -1 when it had to be killed. An ended child
// gives its status again.
int CHILD_stop(CHILD *c, int timeout_ms = 10000);
// Runs a program to its end: its exit status as CHILD_wait, its standard
// output (with standard error when merged) in *out, its standard error in
// *err when given.
int CHILD_run(const std::vector<std::string> &argv, std::string *out, int timeout_ms = 30000,
              const CHILD_OPTIONS &opt = {}, std::string *err = nullptr);
