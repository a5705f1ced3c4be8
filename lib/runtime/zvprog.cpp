/*
 * Parses a program's command line, brings up its log and event server, and ends it through one
 * exit status and one clean-up stack. The state sits in the single record P, which ZVPROG_options
 * must fill before ZVPROG_start or the usage text can use it. Stop signals and quit requests reach
 * the event server as handlers whose result of 1 ends the loop; ZVPROG_run then picks the status
 * and unwinds the stack. The quit status and stop signal are atomic because other threads may set
 * or read them.
 */
#include "runtime/zvprog.h"

#include <getopt.h>
#include <signal.h>
#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/itc.h"

const int ZVPROG_STOP_INT_TERM[] = {SIGINT, SIGTERM, 0};
const int ZVPROG_STOP_INT_TERM_QUIT[] = {SIGINT, SIGTERM, SIGQUIT, SIGABRT, 0};

namespace {

// The quit request travels as a virtual signal, so any thread may ask.
constexpr int VSIG_QUIT = 0x5a51;

// Only the pointer is stored, so arg must stay valid until the stack runs.
struct Cleanup {
    void (*fn)(void *);
    void *arg;
};

struct Program {
    const ZVPROG_SPEC *program = nullptr; // the running program's options and texts
    const char *command = "";
    const char *config_arg = nullptr;
    EVENTSRV *srv = nullptr;
    Cleanup cleanups[ZVPROG_CLEANUP_MAX];
    int n_cleanups = 0;
    // -1 means nobody has asked to quit, which leaves 0 free as a real exit status.
    std::atomic<int> quit_status{-1};
    std::atomic<int> stop_signal{0};
};

Program P;

// The signal's number travels in the pointer argument, so one handler serves the whole stop list.
// quit_status is not touched, so a program stopped this way exits with 0.
int stop_h(void *arg)
{
    P.stop_signal = (int)(intptr_t)arg;
    return 1;
}

// Ends the loop only once a status is stored, which is why ZVPROG_quit stores it before
// signalling.
int quit_h(void *) { return P.quit_status.load() >= 0 ? 1 : 0; }

void print_usage(FILE *to)
{
    if (P.program->usage)
        std::fprintf(to, P.program->usage, P.command);
}

FILE *messages(void) { return (P.program->flags & ZVPROG_MESSAGES_STDOUT) ? stdout : stderr; }

int operand_index;

// A standard option: 1 when handled, 0 when the program's own.
int standard_option(int c, const char *arg, int *result)
{
    // A standard letter counts only when its bit is set. Otherwise it falls through to the table
    // and the callback, so a program without ZVPROG_STD_H can give -h its own meaning.
    unsigned std = P.program->std;
    if (c == 'd' && (std & ZVPROG_STD_D)) {
        debug_mode = 1;
    } else if (c == 'v' && (std & ZVPROG_STD_V)) {
        ZVPROG_print_version();
        *result = 0;
    } else if (c == 'h' && (std & ZVPROG_STD_H)) {
        print_usage(stdout);
        *result = 0;
    } else if (c == 'c' && (std & ZVPROG_STD_C)) {
        // Points into argv and is not copied; the same holds for the operands table_option keeps.
        P.config_arg = arg;
    } else {
        return 0;
    }
    return 1;
}

// An option of the program's table: 1 when it is one, else 0.
int table_option(int c, const char *arg)
{
    // The first row with the letter wins, and a row may set both a flag and a text.
    for (const ZVPROG_OPTION *o = P.program->options; o && o->letter; o++) {
        if (o->letter != c)
            continue;
        if (o->flag)
            *o->flag = true;
        if (o->text)
            *o->text = arg;
        return 1;
    }
    return 0;
}

} // namespace

void ZVPROG_print_version(void)
{
    // With no version text nothing is printed, yet -v still ends the program with status 0.
    if (!P.program || !P.program->version)
        return;
    std::printf(P.program->version_line ? P.program->version_line : "%s version %s\n",
                P.program->name ? P.program->name : P.command, P.program->version);
    std::fflush(stdout);
}

int ZVPROG_options(const ZVPROG_SPEC *prog, int argc, char **argv, void *user)
{
    // The record is kept by pointer and read again by later calls, so it must outlive them.
    P.program = prog;
    P.command = argc > 0 ? argv[0] : prog->name;
    int bad = 0, result = ZVPROG_RUN, c;
    opterr = (prog->flags & ZVPROG_GETOPT_MESSAGES) ? 1 : 0;
    // getopt keeps its position in a global, so it is reset to start at the first argument.
    optind = 1;
    while (result == ZVPROG_RUN && (c = getopt(argc, argv, prog->optstring)) != -1) {
        if (c == '?') {
            if (!(prog->flags & ZVPROG_IGNORE_UNKNOWN)) {
                std::fprintf(messages(), "Unrecognized option: -%c\n", optopt);
                bad++;
            }
        } else if (c == ':') {
            // getopt reports a missing operand as ":" only when optstring begins with ":";
            // otherwise it arrives as "?".
            if (!(prog->flags & ZVPROG_IGNORE_NO_OPERAND)) {
                std::fprintf(messages(), "Option -%c requires an operand\n", optopt);
                bad++;
            }
        } else if (!standard_option(c, optarg, &result) && !table_option(c, optarg)) {
            if (!prog->option || prog->option(c, optarg, user) != 0)
                bad++;
        }
    }
    operand_index = optind;
    // Tested before bad: with an unknown -x, "-x -v" reports -x, prints the version and still
    // returns 0.
    if (result != ZVPROG_RUN)
        return result;
    // Parsing went on past bad options, so each got its own message and the usage text is printed
    // once.
    return bad ? ZVPROG_usage() : ZVPROG_RUN;
}

int ZVPROG_operands(void) { return operand_index; }

int ZVPROG_usage(void)
{
    print_usage(messages());
    return P.program->usage_status ? P.program->usage_status : 2;
}

const char *ZVPROG_config_arg(void) { return P.config_arg; }

const char *ZVPROG_command(void) { return P.command; }

int ZVPROG_start(const int *stops)
{
    if (!P.program) {
        ERRLOG_REPORT("ZVPROG_options() was not called.");
        return -1;
    }
    if (!(P.program->flags & ZVPROG_NO_LOG_IDENT))
        ERRLOG_open(P.command, LOG_PID, LOG_LOCAL1);
    INIT_root_dir();
    if (!(P.srv = ITC_initialize())) {
        ERRLOG_REPORT("ITC_initialize() failed.");
        return -1;
    }
    // A null list registers no stop signals, leaving ZVPROG_quit to end the loop.
    for (const int *sig = stops; sig && *sig; sig++) {
        if (!EVENTSRV_register_sig_handler(P.srv, 0, *sig, stop_h, (void *)(intptr_t)*sig)) {
            ERRLOG_REPORT("EVENTSRV_register_sig_handler() failed.");
            return -1;
        }
    }
    if (!EVENTSRV_register_vsig_handler(P.srv, 0, VSIG_QUIT, quit_h, nullptr)) {
        ERRLOG_REPORT("EVENTSRV_register_vsig_handler() failed.");
        return -1;
    }
    if (EVENTSRV_ignore_signals() != 0)
        return -1;
    return 0;
}

EVENTSRV *ZVPROG_server(void) { return P.srv; }

const ZVPROG_CONFIG_LINES ZVPROG_CONFIG_LINES_STD = {"using arg config file \"%s\"", "using env %s = %s",
                                                     "using default config file %s"};

char *ZVPROG_config_path(const char *env, const char *default_name, const ZVPROG_CONFIG_LINES *lines)
{
    if (!lines)
        lines = &ZVPROG_CONFIG_LINES_STD;
    const char *from_env = env ? std::getenv(env) : nullptr;
    char *path;
    if (P.config_arg) {
        if (lines->arg)
            ERRLOG_report(lines->arg, P.config_arg);
        // Each branch yields allocated text, so the caller frees the path the same way whatever
        // its source.
        path = strdup(P.config_arg);
    } else if (from_env) {
        if (lines->env)
            ERRLOG_report(lines->env, env, from_env);
        path = strdup(from_env);
    } else {
        path = INIT_path(default_name, "");
        // INIT_path may have failed, and a null must not reach the format's %s.
        if (lines->dflt)
            ERRLOG_report(lines->dflt, path ? path : default_name);
    }
    if (!path)
        ERRLOG_REPORT("out of memory for the configuration path.");
    return path;
}

int ZVPROG_at_exit(void (*fn)(void *), void *arg)
{
    if (P.n_cleanups == ZVPROG_CLEANUP_MAX) {
        ERRLOG_REPORT("clean-up stack full: cleaning up now.");
        // The caller's object is already cleaned up when -1 comes back, so it must not be used
        // further.
        fn(arg);
        return -1;
    }
    P.cleanups[P.n_cleanups++] = {fn, arg};
    return 0;
}

int ZVPROG_exit(int status)
{
    while (P.n_cleanups > 0) {
        // Popped before it is called, so a clean-up that itself calls ZVPROG_exit does not run
        // twice.
        Cleanup c = P.cleanups[--P.n_cleanups];
        c.fn(c.arg);
    }
    return status;
}

int ZVPROG_run(void)
{
    // A quit asked for during start-up skips the loop altogether and goes straight to the
    // clean-ups.
    if (P.srv && P.quit_status.load() < 0)
        EVENTSRV_run(P.srv);
    int status = P.quit_status.load();
    return ZVPROG_exit(status >= 0 ? status : 0);
}

void ZVPROG_quit(int status)
{
    int none = -1;
    // Swaps only while the value is still -1: after ZVPROG_quit(3), a later ZVPROG_quit(0) leaves
    // 3. A negative status becomes 0, since -1 would read as no request.
    P.quit_status.compare_exchange_strong(none, status < 0 ? 0 : status);
    // Before ZVPROG_start there is no server to wake; the stored status is enough, as ZVPROG_run
    // checks it first.
    if (P.srv)
        EVENTSRV_vsignal(P.srv, VSIG_QUIT);
}

int ZVPROG_stopping(void) { return P.quit_status.load() >= 0 || P.stop_signal.load() != 0; }

int ZVPROG_stop_signal(void) { return P.stop_signal.load(); }
