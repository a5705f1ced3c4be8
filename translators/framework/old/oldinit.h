#pragma once
// Start-up and POS input of the older translators. A program is a row of
// OLD_PROGRAM and a parser; old_translator_main does the rest:
//
//   static const OLD_PROGRAM prog = {.name = "zvcom", .version = "1.2-...",
//       .exit_name = "compris", .read_size = 128, .read_error = "error reading compris port",
//       .serial = {9600, 8, 'N', 1}, .flags = OLD_CONF_LINES | OLD_PORT_OPTIONAL,
//       .start = compris_start, .input = compris_input};
//   int main(int argc, char **argv) { return old_translator_main(&prog, argc, argv); }
//
// In order:
//  1. Options "dbhvi:s:c:" (getopt's own messages off; other letters and
//     options without their operand are ignored; the last of a kind wins):
//     -d debug_level 1, -b debug_level 2 (byte traces), -h the usage text
//     (printed, or logged with OLD_USAGE_LOGGED; none: nothing) and exit 0,
//     -v the version text and exit 0, -i PATH the POS input ("using arg com
//     %s"), -s PATH the legacy client socket ("using arg socket %s"), -c PATH
//     the configuration file ("using arg config file %s").
//  2. The log under the command name with its process id, facility local1
//     (standard error at a non-zero debug level); SIGINT and SIGTERM end the
//     program with "<exit_name> exiting gracefully." and status 2.
//  3. init_env: ZVROOT (default "./"), RPORT_SOCKET_NAME and
//     SERVER_SOCKET_NAME ("using env %s = %s"), and the configuration path:
//     -c, else zv.conf under ZVROOT ("using default config file %s").
//  4. zv.conf (init_config): cod_com_port, the POS input, and consolidate,
//     read the opposite way to the newer framework: a value beginning with
//     y, Y or 1 sets consolidate_flag (the order-list engine path) to 1.
//     Two readers: the configuration table (default: the first entry of
//     each key; the file's cod_com_port replaces -i unless OLD_ARG_PORT_WINS)
//     or, with OLD_CONF_LINES, the translators' line reader (conffile.h;
//     keys lower-cased, a -i path wins, the first cod_com_port and the last
//     consolidate count). An unreadable file is reported and start-up goes on.
//  5. init_input: cod_com_port beginning "/dev/tty", or naming any terminal
//     (a pseudo-terminal too), is a serial line (serial settings of the row,
//     raw, non-blocking, close-on-exec; a failure is fatal with the steps'
//     lines "unable to open %s" ...); exactly "socket" is the hub link (the
//     raw POS bytes of the hub's POS port); anything else a file replayed to
//     its end ("could not open input %s" is fatal). No cod_com_port: fatal
//     "no com_port specified", or no POS input with OLD_PORT_OPTIONAL.
//  6. At a non-zero debug level standard input and error stay open (and
//     OLD_COM_LOG creates or empties "com_log" in the working directory);
//     otherwise descriptors 0 to 2 are pointed at /dev/null.
//     "started (version %s)" is logged.
//  7. The hub link (lib/runtime/zvclient through hublink.h): 127.0.0.1:10162,
//     registered under name with id 8 and mask 0x1000. No hub at start:
//     "connect() failed for "127.0.0.1:10162"", status 2; a hub that goes
//     away: "unexpected end of file", status 2 (the hub starts the program
//     again). Hub broadcasts are taken out of the POS stream; without
//     "socket" input the stream is read and dropped.
//  8. start(), then the order-list engine (pos_init) and the loop: each read
//     of up to read_size bytes goes to input(). A read error logs read_error
//     with the system error (once per run of errors; the input is paused for
//     a second) and the loop goes on; the end of the input ends the program
//     with "unexpected end of file" and status 2.
#include "runtime/serial.h"
#include "translators/framework/old/oldlib.h"
#include "translators/framework/old/pos.h"

// OLD_PROGRAM::flags
enum : unsigned {
    OLD_CONF_LINES = 0x1,    // zv.conf through the translators' line reader
    OLD_ARG_PORT_WINS = 0x2, // the configuration table's cod_com_port is read only without -i
    OLD_PORT_OPTIONAL = 0x4, // without cod_com_port: no POS input (else fatal)
    OLD_COM_LOG = 0x8,       // create "com_log" at a non-zero debug level
    OLD_USAGE_LOGGED = 0x10, // -h logs the usage text instead of printing it
    OLD_KEEP_STDIO = 0x40,   // standard input, output and error stay open at debug level 0
    OLD_HUB_ONLY = 0x20,     // no options, zv.conf or input of its own: the POS bytes come through the hub
    OLD_INPUT_UNREAD = 0x80, // the POS comes another way: cod_com_port is still required and opened
                             // ("/dev/tty..." set up as a serial line, "socket" and "sniff" nothing,
                             // anything else read-only), but never read
};

// input_mode
enum { OLD_INPUT_FILE = 0, OLD_INPUT_SERIAL = 1, OLD_INPUT_HUB = 3 };

struct OLD_PROGRAM {
    const char *name;       // registration tag
    const char *version;    // -v and "started (version %s)"
    const char *exit_name;  // "%s exiting gracefully."
    const char *usage;      // -h text; null: nothing
    int read_size;          // bytes per read of the POS input
    const char *read_error; // logged on a read error
    SERIAL_SETTINGS serial;
    unsigned flags;
    // After the hub link is open, before the loop: 0, or -1 (the program
    // then ends with status 2).
    int (*start)(void);
    // POS bytes as they were read.
    void (*input)(const unsigned char *bytes, int n);
    // Optional, for programs with options and zv.conf keys of their own:
    // optstring replaces "dbhvi:s:c:"; option sees every option first and
    // returns 1 when it took it (the framework then leaves it alone); conf
    // gets each zv.conf key (lower-cased, OLD_CONF_LINES) with its value;
    // configured runs after zv.conf, before the input is opened (defaults).
    const char *optstring;
    int (*option)(int opt, const char *arg);
    void (*conf)(const char *key, const char *value);
    void (*configured)(void);
    // The trace before the loop; null: "Entering Mainloop\n".
    const char *loop_trace;
};

// Process-wide settings.
extern char *config_path;
extern char *com_port;
extern char *rport_socket;
extern char *server_socket;
extern int consolidate_flag;
extern int input_mode;
extern int input_fd; // -1 without a POS input of its own (hub input, or none)

int old_translator_main(const OLD_PROGRAM *prog, int argc, char **argv);

// The steps, for tests and for programs that tell their own variants.
void init_env(void);
void init_config(const OLD_PROGRAM *prog);
void init_input(const OLD_PROGRAM *prog);
void init_default_sockets(void);
// Reads the environment, zv.conf and the POS input again, keeping the
// configuration path; no program installs it as a signal handler.
void init_reload(const OLD_PROGRAM *prog);
// Forgets every setting (tests).
void init_reset(void);

// Writes bytes back to the POS when the input is a serial line (nothing
// otherwise): 0, or -1 when they did not go out whole.
int OLD_reply_serial(const void *bytes, int n);

// A line logged once the log is open (options are read before it is).
void OLD_option_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A trace on standard output at a non-zero debug level.
void OLD_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
