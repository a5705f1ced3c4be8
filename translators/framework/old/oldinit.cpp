// Start-up and POS input of the older translators.
#include "translators/framework/old/oldinit.h"

#include "translators/framework/old/debug_hooks.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "runtime/fdwrite.h"
#include "runtime/zvprog.h"
#include "translators/framework/conffile.h"
#include "translators/framework/hublink.h"

// Heap string or null, as are the three settings below: replace() frees the old value, so a
// literal must never be assigned directly.
char *config_path = nullptr;
char *com_port = nullptr;
char *rport_socket = nullptr;
char *server_socket = nullptr;
int consolidate_flag = 0;
int input_mode = OLD_INPUT_FILE;
int input_fd = -1;

namespace {

// Set by old_translator_main before the options are parsed and again by init_config, because the
// callbacks below get no row passed to them and read it from here.
const OLD_PROGRAM *program;
// Option lines, logged once the log is open.
std::vector<std::string> option_lines;
LIST_NODE *order_list;
EVENTSRV_HANDLER *input_h;
int read_failing; // a run of read errors is logged once

// Stores a private copy of value, or clears the setting when value is null. The old string is
// freed first, so value must not point into the setting being replaced.
void replace(char **setting, const char *value)
{
    free(*setting);
    *setting = value ? strdup(value) : nullptr;
    if (value && !*setting)
        ERRLOG_fatal("malloc failed for %s", value);
}

// Looks at the first character alone: "Yes", "y" and "10" count as yes, while null, an empty
// string, "true" and "on" do not.
bool yes(const char *value) { return value && (value[0] == 'y' || value[0] == 'Y' || value[0] == '1'); }

int option(int opt, const char *arg, void *)
{
    if (program->option && program->option(opt, arg))
        return 0;
    switch (opt) {
    case 'd':
        debug_level = 1;
        break;
    case 'b':
        debug_level = 2;
        break;
    case 'h':
        if (program->usage && (program->flags & OLD_USAGE_LOGGED))
            ERRLOG_report("%s", program->usage);
        else if (program->usage)
            fputs(program->usage, stdout);
        fflush(stdout);
        exit(0);
    case 'v':
        // Does not return, so control never falls into the 'i' case.
        OLD_print_version();
    case 'i':
        replace(&com_port, arg);
        option_lines.push_back(std::string("using arg com ") + arg);
        break;
    case 's':
        replace(&rport_socket, arg);
        option_lines.push_back(std::string("using arg socket ") + arg);
        break;
    case 'c':
        replace(&config_path, arg);
        option_lines.push_back(std::string("using arg config file ") + arg);
        break;
    default:
        break;
    }
    return 0;
}

// An environment value fills only a setting that is still null, so -s beats RPORT_SOCKET_NAME. A
// variable that is set but empty is taken as a value too.
void take_env(char **setting, const char *name)
{
    const char *value = getenv(name);
    if (*setting || !value)
        return;
    replace(setting, value);
    ERRLOG_report("using env %s = %s", name, value);
}

// The translators' line reader (OLD_CONF_LINES).
void conf_line(char *key, char *value, void *)
{
    str_lower(key);
    if (!strcmp(key, "cod_com_port") && !com_port) {
        com_port = strdup(value);
        if (!com_port)
            ERRLOG_fatal("malloc failed for com_port");
        OLD_trace("using config com_port = %s\n", com_port);
    } else if (!strcmp(key, "consolidate")) {
        consolidate_flag = yes(value) ? 1 : 0;
        if (consolidate_flag)
            OLD_trace("using config consolidate = %d\n", consolidate_flag);
    }
    if (program->conf)
        program->conf(key, value);
}

void read_conf_lines(void)
{
    const char *path = config_path;
    if (!path) {
        path = "zv.conf";
        OLD_trace("using default config file %s\n", path);
    }
    if (XLT_conf_read(path, conf_line, nullptr) != 0)
        ERRLOG_report_errno("could not open config file %s", path);
}

void read_conf_table(const OLD_PROGRAM *prog)
{
    if (!config_path) {
        replace(&config_path, "zv.conf");
        ERRLOG_report("using default config file %s", config_path);
    }
    CONFIG_TABLE *t = CONFIG_TABLE_new(config_path);
    if (!t)
        return;
    // The result is not checked: a file that cannot be opened leaves the table empty, so the
    // lookups return null and the settings keep their values.
    CONFIG_TABLE_read(t);
    const char *port = CONFIG_TABLE_lookup(t, "cod_com_port", 0, 0);
    // With -i /dev/ttyS1 and a file naming /dev/ttyS0, the file's port is used unless
    // OLD_ARG_PORT_WINS is set. replace() copies it, since the table's strings go with
    // CONFIG_TABLE_free below.
    if (port && !(com_port && (prog->flags & OLD_ARG_PORT_WINS))) {
        replace(&com_port, port);
        ERRLOG_report("using config com_port = %s", com_port);
    }
    if (yes(CONFIG_TABLE_lookup(t, "consolidate", 0, 0))) {
        consolidate_flag = 1;
        ERRLOG_report("using config consolidate = %d", consolidate_flag);
    }
    CONFIG_TABLE_free(t);
}

void open_serial(const OLD_PROGRAM *prog)
{
    int failed = 0;
    input_fd = SERIAL_open(com_port, &prog->serial, &failed);
    if (input_fd < 0)
        ERRLOG_fatal_errno(SERIAL_step_text(failed), com_port);
    input_mode = OLD_INPUT_SERIAL;
}

// ---- The loop ------------------------------------------------------------------------

void on_hub_bytes(const unsigned char *bytes, int n, void *)
{
    if (input_mode != OLD_INPUT_HUB || (program->flags & OLD_INPUT_UNREAD))
        return; // registered for the stream, reading another input
    if (xlt_hub)
        ZVCLIENT_cork(xlt_hub, 1);
    program->input(bytes, n);
    if (xlt_hub)
        ZVCLIENT_cork(xlt_hub, 0);
}

int read_input_h(void *);

// Timer callback that ends the pause after a read error. The handler was removed, so a new one is
// registered and input_h must take its value for later removals.
int resume_input_h(void *)
{
    input_h = EVENTSRV_register_fd_handler(ZVPROG_server(), 10, input_fd, EVENTSRV_IO_READ, read_input_h, nullptr);
    return 0;
}

int read_input_h(void *)
{
    static std::vector<unsigned char> buf;
    // At least one byte is asked for: a read of size 0 would return 0 and be taken for the end of
    // the input.
    buf.resize(size_t(program->read_size > 0 ? program->read_size : 1));
    ssize_t n = read(input_fd, buf.data(), buf.size());
    if (n > 0) {
        read_failing = 0;
        if (xlt_hub)
            ZVCLIENT_cork(xlt_hub, 1);
        program->input(buf.data(), int(n));
        if (xlt_hub)
            ZVCLIENT_cork(xlt_hub, 0);
        return 0;
    }
    // Nothing to read yet on a non-blocking line, or a read interrupted by a signal, is no error;
    // the handler stays registered and is called again when data arrive.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    // A descriptor at its end stays readable, so the handler is removed to keep it from being
    // called again before the loop stops with status 2.
    if (n == 0) {
        ERRLOG_report("unexpected end of file");
        ZVPROG_quit(2);
        EVENTSRV_remove_handler(ZVPROG_server(), input_h);
        return 0;
    }
    if (!read_failing)
        ERRLOG_report_errno("%s", program->read_error);
    read_failing = 1;
    // A line that keeps failing (a serial adapter unplugged) is tried again
    // each second instead of at full speed.
    EVENTSRV_remove_handler(ZVPROG_server(), input_h);
    // First delay one second, repeat interval zero: the timer fires once, and a further failure
    // sets a new one.
    struct timeval second = {1, 0}, once = {0, 0};
    EVENTSRV_register_timer_handler(ZVPROG_server(), 10, &second, &once, resume_input_h, nullptr);
    return 0;
}

// Leaves an existing file empty. O_NOFOLLOW makes the open fail when com_log is a symbolic link,
// and a failure is passed over silently.
void make_com_log(void)
{
    int fd = open("com_log", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

} // namespace

// Text past 1023 bytes is cut. The lines are written out once, after ZVPROG_start, so a call made
// later than that is stored but not logged.
void OLD_option_line(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    option_lines.emplace_back(line);
}

void OLD_trace(const char *format, ...)
{
    if (!debug_level)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

void init_reset(void)
{
    replace(&config_path, nullptr);
    replace(&com_port, nullptr);
    replace(&rport_socket, nullptr);
    replace(&server_socket, nullptr);
    consolidate_flag = 0;
    if (input_fd >= 0)
        close(input_fd);
    input_fd = -1;
    input_mode = OLD_INPUT_FILE;
}

void init_env(void)
{
    INIT_root_dir();
    take_env(&rport_socket, "RPORT_SOCKET_NAME");
    take_env(&server_socket, "SERVER_SOCKET_NAME");
    // Under init_reload the path is already set, which is how the same file is read again.
    // INIT_path's result is kept without a copy and later freed by replace().
    if (!config_path) {
        config_path = INIT_path("zv.conf", "");
        if (!config_path)
            ERRLOG_fatal("malloc failed for the config path");
        ERRLOG_report("using default config file %s", config_path);
    }
}

void init_config(const OLD_PROGRAM *prog)
{
    program = prog;
    if (prog->flags & OLD_CONF_LINES)
        read_conf_lines();
    else
        read_conf_table(prog);
    if (prog->configured)
        prog->configured();
}

void init_default_sockets(void)
{
    if (!rport_socket) {
        replace(&rport_socket, "/tmp/zvsoc.rport");
        ERRLOG_report("using default socket %s", rport_socket);
    }
    if (!server_socket) {
        replace(&server_socket, "/tmp/zvsoc.server");
        ERRLOG_report("using default server %s", server_socket);
    }
}

void init_input(const OLD_PROGRAM *prog)
{
    init_default_sockets();
    if (input_fd >= 0 && input_mode != OLD_INPUT_HUB)
        close(input_fd);
    input_fd = -1;
    input_mode = OLD_INPUT_FILE;
    if (!com_port) {
        if (!(prog->flags & OLD_PORT_OPTIONAL))
            ERRLOG_fatal("no com_port specified");
        return;
    }
    // Eight characters are compared, so /dev/ttyS0 and /dev/ttyUSB0 match here, while /dev/pts/3
    // goes to the last branch and is recognised by isatty.
    if (!strncmp(com_port, "/dev/tty", 8)) {
        open_serial(prog);
    } else if ((prog->flags & OLD_INPUT_UNREAD) && !strcmp(com_port, "sniff")) {
        // no input
    } else if (!strcmp(com_port, "socket")) {
        input_mode = OLD_INPUT_HUB;
    } else {
        input_fd = open(com_port, O_RDONLY | O_CLOEXEC);
        if (input_fd < 0)
            ERRLOG_fatal_errno("could not open input %s", com_port);
        struct stat st;
        if (isatty(input_fd)) { // a serial line under another name
            // Reopened through SERIAL_open, since this descriptor was opened read-only and without
            // the row's line settings; OLD_reply_serial needs to write to the line.
            close(input_fd);
            open_serial(prog);
        } else if (fstat(input_fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
            // a directory, a socket, ...: nothing would ever be read from it
            ERRLOG_fatal("input %s is neither a regular file nor a terminal", com_port);
        }
    }
    // The port is used up here: on a reload com_port is null again, so zv.conf's entry is taken
    // even when -i gave the first one.
    replace(&com_port, nullptr);
}

void init_reload(const OLD_PROGRAM *prog)
{
    ERRLOG_report("reloading");
    init_env();
    init_config(prog);
    init_input(prog);
}

// A reply for file or hub input is dropped and reported as success, so a parser can answer without
// knowing its input.
int OLD_reply_serial(const void *bytes, int n)
{
    if (input_mode != OLD_INPUT_SERIAL || input_fd < 0)
        return 0;
    return FDWRITE_all(input_fd, bytes, size_t(n)) == n ? 0 : -1;
}

int old_translator_main(const OLD_PROGRAM *prog, int argc, char **argv)
{
    program = prog;
    ZVPROG_SPEC spec = {.name = nullptr,
                        .version = prog->version,
                        .version_line = "%.0s%s\n", // the version text alone
                        .optstring = prog->optstring ? prog->optstring : "dbhvi:s:c:",
                        .std = 0,
                        .flags = ZVPROG_IGNORE_UNKNOWN | ZVPROG_IGNORE_NO_OPERAND,
                        .usage = nullptr,
                        .option = option,
                        .usage_status = 0};
    static const ZVPROG_SPEC no_options = {.name = nullptr,
                                           .version = nullptr,
                                           .version_line = nullptr,
                                           .optstring = "",
                                           .std = 0,
                                           .flags = ZVPROG_IGNORE_UNKNOWN | ZVPROG_IGNORE_NO_OPERAND,
                                           .usage = nullptr,
                                           .option = option,
                                           .usage_status = 0};
    bool hub_only = prog->flags & OLD_HUB_ONLY;
    int rc = ZVPROG_options(hub_only ? &no_options : &spec, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    for (const std::string &line : option_lines)
        ERRLOG_report("%s", line.c_str());
    OLD_strict_config();
    if (hub_only) {
        input_mode = OLD_INPUT_HUB;
    } else {
        init_env();
        init_config(prog);
        init_input(prog);
    }
    if (debug_level) {
        debug_hook1();
        if (prog->flags & OLD_COM_LOG)
            make_com_log();
    } else if (!(prog->flags & OLD_KEEP_STDIO)) {
        INIT_close_stdio();
    }
    ERRLOG_report("started (version %s)", prog->version);
    // The link comes before start(), which may therefore use it; without a hub the program ends
    // here with status 2.
    if (XLT_hub_open(prog->name, nullptr, on_hub_bytes, &XLT_HUB_OLDER) != 0)
        return ZVPROG_exit(2);
    ZVPROG_at_exit([](void *) { XLT_hub_close(); }, nullptr);
    if (prog->start && prog->start() != 0)
        return ZVPROG_exit(2);
    pos_init(&order_list);
    debug_hook2();
    // Hub input needs no handler here: input_fd is -1 and the bytes come through on_hub_bytes.
    // Unread input stays open but unwatched.
    if (input_fd >= 0 && !(prog->flags & OLD_INPUT_UNREAD)) {
        input_h = EVENTSRV_register_fd_handler(ZVPROG_server(), 10, input_fd, EVENTSRV_IO_READ, read_input_h, nullptr);
        if (!input_h)
            return ZVPROG_exit(2);
    }
    OLD_trace("%s", prog->loop_trace ? prog->loop_trace : "Entering Mainloop\n");
    rc = ZVPROG_run();
    // A stop by SIGINT or SIGTERM gives status 2 whatever ZVPROG_run returned; other endings, such
    // as the 2 given to ZVPROG_quit at the end of the input, pass through rc.
    if (ZVPROG_stop_signal()) {
        ERRLOG_report("%s exiting gracefully.", prog->exit_name);
        return 2;
    }
    return rc;
}
