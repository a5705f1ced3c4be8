#pragma once
// Program start-up shared by every program: the command line with its -d, -v,
// -h and -c conventions, the configuration-path rule, the version line, the
// log, the signal set-up and a clean-up stack run at exit.
//
//   static const ZVPROG_SPEC prog = {.name = "zvdata", .version = VERSION,
//                                    .optstring = ":dvc:", .std = ZVPROG_STD_DVC, ...};
//   int main(int argc, char **argv) {
//       int rc = ZVPROG_options(&prog, argc, argv, nullptr);
//       if (rc != ZVPROG_RUN) return rc;
//       if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0) return 1;
//       ... build the program's objects, ZVPROG_at_exit(destroy, obj) for each ...
//       return ZVPROG_run();   // main loop, then the clean-up stack in reverse order
//   }
//
// The main loop ends when a stop signal arrives or ZVPROG_quit is called (by
// the program, or by the hub link when the program's rule for a lost hub is
// to end). Exit statuses are the program's own.
#include <cstdint>

#include "runtime/eventsrv.h"

// The standard options a program has (bits of ZVPROG_SPEC::std).
enum : unsigned {
    ZVPROG_STD_D = 0x1, // -d: debug mode (stay in the foreground, log to standard error)
    ZVPROG_STD_V = 0x2, // -v: print the version line and end with status 0
    ZVPROG_STD_H = 0x4, // -h: print the usage text on standard output and end with status 0
    ZVPROG_STD_C = 0x8, // -c FILE: the configuration file (ZVPROG_config_arg)
    ZVPROG_STD_DVC = ZVPROG_STD_D | ZVPROG_STD_V | ZVPROG_STD_C,
};

// How the command line is judged (bits of ZVPROG_SPEC::flags).
enum : unsigned {
    ZVPROG_IGNORE_UNKNOWN = 0x1,    // an unknown option is ignored, silently
    ZVPROG_IGNORE_NO_OPERAND = 0x2, // an option without its operand is ignored, silently
    ZVPROG_NO_LOG_IDENT = 0x4,      // the system log keeps its default identity (never opened)
    ZVPROG_GETOPT_MESSAGES = 0x8,   // getopt's own diagnostics too (an operand error is then an unknown option)
    ZVPROG_MESSAGES_STDOUT = 0x10,  // option errors and the usage text go to standard output
};

// ZVPROG_options' result when the program goes on.
constexpr int ZVPROG_RUN = -1;

// A program's option that only sets a flag or keeps its operand, one row of
// ZVPROG_SPEC::options (the table ends with a row whose letter is 0):
//   {'l', &legacy, nullptr}     -l sets legacy to true
//   {'t', nullptr, &title}      -t TEXT keeps TEXT in title
struct ZVPROG_OPTION {
    int letter;
    bool *flag;
    const char **text;
};

struct ZVPROG_SPEC {
    const char *name;         // the program's name, in the version line; null: the command name
    const char *version;      // its build stamp
    const char *version_line; // printf format of -v with the name and the version; default "%s version %s\n"
    const char *optstring;    // getopt letters, the standard ones included (":" first: operand errors are ours)
    unsigned std;             // ZVPROG_STD_* the program has
    unsigned flags;           // ZVPROG_IGNORE_*, ZVPROG_NO_LOG_IDENT, ...
    const char *usage;        // printf format with one %s (the command name)
    // The program's flags and kept operands; null: none.
    const ZVPROG_OPTION *options;
    // The program's other options: 0, or -1 for a bad one (the usage is then
    // printed). Null: every option not named above is a usage error.
    int (*option)(int opt, const char *arg, void *user);
    int usage_status; // exit status after a usage error; 0: 2
};

// Prints the version line of the option record given to ZVPROG_options (nothing
// before it): the one way every program answers -v.
void ZVPROG_print_version(void);

// Parses the command line. ZVPROG_RUN to go on; otherwise the program ends
// with the status returned: 0 after -v or -h, the usage status after a usage
// error, once "Unrecognized option: -%c" or "Option -%c requires an operand"
// and the usage text went to standard error (or output).
int ZVPROG_options(const ZVPROG_SPEC *prog, int argc, char **argv, void *user);
// The index of the first argument after the options.
int ZVPROG_operands(void);
// Prints the usage text where option errors go; returns the usage status.
int ZVPROG_usage(void);
// The -c operand, or null.
const char *ZVPROG_config_arg(void);
// The command name (argv[0]) the program was started under.
const char *ZVPROG_command(void);

// Stop-signal sets for ZVPROG_start.
extern const int ZVPROG_STOP_INT_TERM[];      // SIGINT, SIGTERM
extern const int ZVPROG_STOP_INT_TERM_QUIT[]; // SIGINT, SIGTERM, SIGQUIT, SIGABRT

// Opens the log (system log under the command name with the process id,
// facility local1; standard error in debug mode), reads ZVROOT, builds the
// main thread's event server and sets the signals up: the signals of stops
// (a list ended by 0) end the main loop; SIGPIPE and every other signal but
// those raised by faults are ignored, so a broken link is an error result.
// 0, or -1 after logging why.
int ZVPROG_start(const int *stops);
// The main thread's event server (after ZVPROG_start).
EVENTSRV *ZVPROG_server(void);

// The log lines naming where the configuration file came from; a null line
// is not logged.
struct ZVPROG_CONFIG_LINES {
    const char *arg;  // format with the -c path
    const char *env;  // format with the variable's name and value
    const char *dflt; // format with the default path
};
// The lines most programs log (the zv.conf readers).
extern const ZVPROG_CONFIG_LINES ZVPROG_CONFIG_LINES_STD;

// The configuration file's path: the -c operand, else the environment
// variable env (when env is not null and it is set), else default_name under
// ZVROOT (INIT_path with dir ""), logged with lines (null: the standard ones
// "using arg config file \"%s\"", "using env %s = %s", "using default config
// file %s"). A new text the caller frees; null when out of memory.
char *ZVPROG_config_path(const char *env, const char *default_name, const ZVPROG_CONFIG_LINES *lines);

constexpr int ZVPROG_CLEANUP_MAX = 32;
// Pushes fn(arg) on the clean-up stack; ZVPROG_run and ZVPROG_exit run the
// stack last-in first-out. 0, or -1 when the stack is full (fn then runs at once).
int ZVPROG_at_exit(void (*fn)(void *), void *arg);

// Runs the main loop until a stop signal or ZVPROG_quit, then the clean-up
// stack. Returns the exit status: ZVPROG_quit's, else 0.
int ZVPROG_run(void);
// Runs the clean-up stack and returns status (for a start that failed).
int ZVPROG_exit(int status);

// Asks the main loop to end with this exit status; callable from any thread
// and from any handler. The first status asked for is kept.
void ZVPROG_quit(int status);
// 1 once a stop signal or ZVPROG_quit ended (or will end) the main loop.
int ZVPROG_stopping(void);
// The stop signal that ended the loop, 0 when none did.
int ZVPROG_stop_signal(void);
