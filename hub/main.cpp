// zvserver: the message hub every program connects to, and the supervisor
// that starts and keeps alive the programs of zv.conf.
#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hub/server.h"
#include "hub/startconf.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/zvprog.h"

namespace {

// Printed by -v and in the start-up line.
const char BUILD_STAMP[] = "2012-04-16_14:47:40";

HubServer g_server;
// Set after daemonize, so it names the process that serves; a forked child that exits has another
// pid and leaves the files alone in remove_own_files.
pid_t g_hub_pid;

const char kUsage[] =
    "\nZV7700 daemon\nUsage: zvserver [OPTIONS] \n\n Options:\n\n-d             debug mode (no daemon)\n"
    "-h             help (this message)\n-cconfig       use config file instead of default\n";

// A path made absolute against the current directory, so it survives the chdir.
std::string absolute(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    std::string p = path;
    // rfind at position 0 is a prefix test. In /opt/site, "././zv.conf" becomes /opt/site/zv.conf.
    while (p.rfind("./", 0) == 0)
        p.erase(0, 2);
    return std::string(cwd) + "/" + p;
}

void remove_own_files()
{
    if (getpid() != g_hub_pid)
        return;
    if (!g_server.backup_path.empty())
        unlink(g_server.backup_path.c_str());
    if (!g_server.socket_path.empty() && unlink(g_server.socket_path.c_str()) != 0 && errno != ENOENT)
        ERRLOG_REPORT_ERRNO("unlink(\"%s\")", g_server.socket_path.c_str());
    for (const char *f : HUB_CONTROL_FILES)
        unlink(f);
}

void daemonize()
{
    pid_t pid = fork();
    if (pid < 0) {
        ERRLOG_REPORT_ERRNO("fork()");
        return; // stays in the foreground
    }
    // _exit skips the flushing of stdio buffers, of which the child holds a copy.
    if (pid > 0)
        _exit(0);
    // The forked child leads no process group, as setsid() requires; the new session cuts it off
    // from the starter's terminal.
    setsid();
    INIT_close_stdio();
    umask(022);
}

const char *arg_socket; // -s

int hub_option(int opt, const char *arg, void *)
{
    if (opt == 's')
        arg_socket = arg;
    return 0; // -i is ignored
}

void save_start_lines(HubServer *s)
{
    // The name holds the pid, so this must run after daemonize. The path is set before the read,
    // so remove_own_files tries the unlink even if no backup was written. When the configuration
    // cannot be read, have_saved_lines is left as it was.
    s->backup_path = "/tmp/zvserver_start_entries_backup." + std::to_string(static_cast<long long>(getpid()));
    std::string text;
    if (HUB_read_file(s->conf_path.c_str(), &text) != 0)
        return;
    s->saved_start_lines = HUB_collect_start_lines(text);
    s->have_saved_lines = true;
    HUB_write_private_file(s->backup_path.c_str(), s->saved_start_lines);
}

} // namespace

int main(int argc, char **argv)
{
    // Descriptors inherited from whoever started the hub (a lock, a pipe) must
    // not stay open for months, nor pass on to the supervised programs.
    close_range(3, ~0U, 0);
    umask(022);
    debug_mode = 0;
    ERRLOG_open(argv[0], LOG_PID, LOG_LOCAL1);

    static const ZVPROG_SPEC spec = {.name = "",
                                     .version = BUILD_STAMP,
                                     .version_line = "%s%s\n",
                                     .optstring = "dhvs:c:i:",
                                     .std = ZVPROG_STD_D | ZVPROG_STD_H | ZVPROG_STD_V | ZVPROG_STD_C,
                                     .flags = ZVPROG_IGNORE_UNKNOWN | ZVPROG_IGNORE_NO_OPERAND,
                                     .usage = kUsage,
                                     .option = hub_option,
                                     .usage_status = 0};
    // Anything but ZVPROG_RUN ends the program here with that value as its exit status, before the
    // configuration or a socket is touched.
    int rc = ZVPROG_options(&spec, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;

    HubServer *s = &g_server;
    HUB_init(&s->hub);
    const char *root = getenv("ZVROOT");
    if (root && *root) {
        // Made absolute before the chdir below, or a relative ZVROOT would name another directory
        // afterwards, here and in programs that inherit the environment.
        std::string abs_root = absolute(root);
        if (setenv("ZVROOT", abs_root.c_str(), 1) != 0)
            ERRLOG_FATAL_ERRNO("setenv(\"ZVROOT\")");
    }
    INIT_root_dir();

    // The first source present wins: -s, then SERVER_SOCKET_NAME, then the default path.
    if (arg_socket) {
        s->socket_path = arg_socket;
        ERRLOG_REPORT("using arg socket %s", arg_socket);
    } else if (const char *env = getenv("SERVER_SOCKET_NAME")) {
        s->socket_path = env;
        ERRLOG_REPORT("using env %s = %s", "SERVER_SOCKET_NAME", env);
    } else {
        s->socket_path = "/tmp/zvsoc.server";
        ERRLOG_REPORT("using default socket %s", s->socket_path.c_str());
    }
    static const ZVPROG_CONFIG_LINES lines = {"using arg config file %s", "using env %s = %s",
                                              "using default config file %s"};
    char *conf = ZVPROG_config_path("ZV_CONFIG_FILE", "zv.conf", &lines);
    // The string holds its own copy, so conf can be freed next; a null result falls back to
    // zv.conf in the current directory.
    s->conf_path = absolute(conf ? conf : "zv.conf");
    free(conf);
    if (setenv("ZV_CONFIG_FILE", s->conf_path.c_str(), 1) != 0)
        ERRLOG_FATAL_ERRNO("setenv(\"ZV_CONFIG_FILE\")");

    ERRLOG_REPORT("started (version %s)", BUILD_STAMP);
    struct stat st;
    // Changes directory only when ZVROOT was given and the root exists; a failed chdir is logged
    // and start-up goes on.
    if (root && *root && stat(root_dir, &st) == 0 && chdir(root_dir) != 0)
        ERRLOG_REPORT_ERRNO("chdir(\"%s\")", root_dir);

    read_config(s);
    // Control files left from an earlier run could otherwise steer this one.
    for (const char *f : HUB_CONTROL_FILES)
        unlink(f);
    if (!debug_mode)
        daemonize();
    g_hub_pid = getpid();
    // Registered in the process that stays, before save_start_lines creates the backup, so a
    // normal exit from here on removes it.
    atexit(remove_own_files);
    save_start_lines(s);
    HUB_install_signals(s);
    HUB_open_listeners(s);
    // exit() runs remove_own_files, and HUB_run's result becomes the exit status.
    exit(HUB_run(s));
}
