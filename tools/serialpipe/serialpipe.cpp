// serialpipe: carries a POS's serial line to the hub's raw POS port and the
// hub's replies back to the line.
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "pipe.h"
#include "runtime/errlog.h"
#include "runtime/zvprog.h"

namespace {

const char BUILD_STAMP[] = "2011-09-20_22:16:25";

struct Args {
    int argc;
    char **argv;
    PIPE_CONF conf;
    bool bad; // a command-line setting was wrong: the program ends with status 1
};

// -c and -d take the two arguments after them.
const char *const *two_operands(Args *a)
{
    if (optind + 2 > a->argc) {
        optind = a->argc;
        return nullptr;
    }
    const char *const *ops = a->argv + optind;
    optind += 2;
    return ops;
}

int hub_spec(Args *a)
{
    const char *const *ops = two_operands(a);
    char *end = nullptr;
    long port = ops ? std::strtol(ops[1], &end, 10) : 0;
    // The test for missing operands must come first, as end is null then. The two tests on end
    // refuse "port" and "9162x", and the range keeps the later cast to 16 bits exact.
    if (!ops || end == ops[1] || *end != '\0' || port < 1 || port > 65535) {
        ERRLOG_report("Missing or incomplete zvserver connect specification.");
        return -1;
    }
    a->conf.hub_host = ops[0];
    a->conf.hub_port = (uint16_t)port;
    return 0;
}

int serial_spec(Args *a)
{
    const char *const *ops = two_operands(a);
    if (!ops) {
        ERRLOG_report("Missing or incomplete serial port specification.");
        return -1;
    }
    int rc = SERIALLINE_parse(ops[1], &a->conf.params);
    if (rc == SERIALLINE_INCOMPLETE)
        ERRLOG_report("Invalid serial port specification \"%s\"", ops[1]);
    else if (rc == SERIALLINE_REFUSED)
        ERRLOG_report("Invalid communication parameters on command line: \"%s\"", ops[1]);
    if (rc != SERIALLINE_OK)
        return -1;
    // Set only after the parameters were accepted, so a device name always comes with usable
    // settings.
    a->conf.device = ops[0];
    return 0;
}

int serialpipe_option(int opt, const char *, void *user)
{
    Args *a = (Args *)user;
    switch (opt) {
    case 'g':
        debug_mode = 1;
        return 0;
    case 'a':
        a->conf.answer_ack = true;
        return 0;
    case 'c':
    case 'd':
        // The error is noted and 0 returned, so the remaining options are still read; main turns
        // the flag into status 1 afterwards.
        if ((opt == 'c' ? hub_spec(a) : serial_spec(a)) != 0)
            a->bad = true;
        return 0;
    default:
        return -1;
    }
}

const ZVPROG_SPEC SPEC = {
    .name = nullptr,
    .version = BUILD_STAMP,
    .version_line = "%s version %s\n",
    // In order, stopping at the first argument that is not an option.
    .optstring = "+:gvacd",
    .std = ZVPROG_STD_V,
    .flags = 0,
    .usage = "serialpipe : This is a serial over tcp/ip program.\n Usage: %s [options] <destination> <source>\n"
             "  where [options] is zero or more of :\n    -g\tdebug mode\n    -v\tprint version and exit\n"
             "    -a\tsend acknowledgement\n  where <destination> is :\n"
             "    -c <IP> <port>                 TCP client for server IP:port\n  where <source> is :\n"
             "    -d <device> sss-dps            local serial device\n       sss is speed (50,..,230400)\n"
             "       d is data bits (5,6,7,8)\n       p is parity type (N,E,O)\n       s is stop bits (1,2)\n",
    .option = serialpipe_option,
    .usage_status = 1,
};

// Has static storage because the exit hook reaches it without an argument and its handlers hold
// its address.
PIPE bridge;

void stop_bridge(void *) { PIPE_stop(&bridge); }

} // namespace

int main(int argc, char **argv)
{
    // Carries argc and argv so that the option callback can reach the operands. The host and
    // device pointers it collects point into argv, which lasts as long as the process.
    Args args = {argc, argv, {}, false};
    int rc = ZVPROG_options(&SPEC, argc, argv, &args);
    if (rc != ZVPROG_RUN)
        return rc;
    if (args.bad)
        return 1;
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    // Registered before the start, so that the hook is already in place if PIPE_start fails.
    ZVPROG_at_exit(stop_bridge, nullptr);
    if (PIPE_start(&bridge, &args.conf) != 0)
        return ZVPROG_exit(1);
    return ZVPROG_run();
}
