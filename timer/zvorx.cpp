// zvorx: the drive-thru timer. Detector events from the hub (TRIP messages)
// or from a pad file move vehicles through the stations; finished vehicles
// are reported to the hub; the graphical display (and, with -t, the text
// display) shows the lane.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "db_metrics_main.h"
#include "display.h"
#include "msg.h"
#include "pad.h"
#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/eventsrv.h"
#include "runtime/init.h"
#include "runtime/itc.h"
#include "runtime/zvmsg.h"
#include "station_group.h"
#include "text_display.h"
#include "timer_conf.h"

static const char ZVORX_STAMP[] = "2012-05-24_15:23:45";
static const char VEHICLE_TAG[] = "vehicle:222";

namespace {

struct Program {
    const char *conffile = "rx.conf";
    EVENTSRV *srv = nullptr;
    CFG_DICT config;
    bool config_built = false;
    LOOP_SET loops;
    DAYSEG_DICT dayparts;
    bool engine_built = false;
    STATION_GROUP group;
    bool group_built = false;
    int hub_fd = -1;
    FRAMER *framer = nullptr;
    TEXT_DISPLAY text;
    bool text_built = false;
    GrDisplay gr;
    bool gr_built = false;
    METRICS_THREAD metrics;
    PAD_EVENTS events;
    PAD_PLAYER player;
};

Program P;

void usage(const char *prog)
{
    fprintf(
        stderr,
        "Usage:\n%s [-p padfile [-f][-l]] [-c conffile]\n\t-c  conffile (where conffile is a timer configuration "
        "file)\n\t-d  (turn debug on)\n\t-p  padfile (where padfile is a file from zvpad)\n\t\t-l  (loop the pad "
        "file)\n\t\t-f  (run faster than real-time)\n\t-t  (show text display)\n\t-g  (NO graphical display)\n\t-v  "
        "(display version number)\n",
        prog);
}

void log_sink(const char *text) { ERRLOG_report("%s", text); }

int send_report(const VEHICLE *v, void *)
{
    ZV_ORX_ORDER_EVENT r;
    VEHICLE_orx(v, &r);
    return send_zv_orx(P.hub_fd, VEHICLE_TAG, &r) == 0 ? 0 : -1;
}

int signal_h(void *arg)
{
    if (debug_mode)
        ERRLOG_REPORT("Signal %d received - exiting.", (int)(intptr_t)arg);
    return 1;
}

int tick_h(void *) { return STATION_GROUP_tick(&P.group), 0; }

int redraw_h(void *) { return TEXT_DISPLAY_redraw(&P.text, stdout), 0; }

int pad_realtime_step(void *) { return PAD_PLAYER_realtime_step(&P.player); }

int pad_fast_step(void *)
{
    int delay_ms = 0;
    if (PAD_PLAYER_fast_step(&P.player, stdout, &delay_ms))
        return 1;
    fflush(stdout);
    struct timeval delay = {0, delay_ms * 1000}, once = {0, 0};
    if (!EVENTSRV_register_timer_handler(P.srv, 100, &delay, &once, pad_fast_step, nullptr)) {
        ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
        return 1;
    }
    return 0;
}

void trip(int code)
{
    if (code >= 1 && code <= 8) {
        LOOP_SET_set(&P.loops, (unsigned)(code + 1) / 2, code % 2);
    } else if (code == 9) {
        ERRLOG_REPORT("ZV_GREET_START");
        LOOP_SET_set(&P.loops, 5, 1);
    } else if (code == 10) {
        ERRLOG_REPORT("ZV_GREET_FINISH");
        LOOP_SET_set(&P.loops, 5, 0);
    }
}

void zvmsg_h(const unsigned char *frame, int len)
{
    ZV_HDR h;
    const uint8_t *data;
    if (debug_mode)
        ERRLOG_REPORT("Message received: %d bytes", len);
    if (zvwire_frame_decode(frame, (size_t)len, &h, &data))
        return;
    switch (h.type) {
    case ZV_MSG_TRIP:
    case ZV_MSG_GREET:
        if (debug_mode)
            ERRLOG_REPORT("ZV_MSG_TRIP");
        trip(h.flags);
        break;
    case ZV_MSG_TOD:
    case ZV_MSG_RELOAD:
    case ZV_MSG_SLEEP:
    case ZV_MSG_WAKEUP:
        break;
    default:
        if (debug_mode)
            ERRLOG_REPORT("Unidentified message type: %d", h.type);
    }
}

int hub_read_h(void *)
{
    unsigned char buf[512];
    if (!P.framer && !(P.framer = zv_io_open(512, zvmsg_h))) {
        ERRLOG_REPORT("zv_io_open() failed");
        return 1;
    }
    ssize_t n = read(P.hub_fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (n <= 0) {
        ERRLOG_REPORT("connection lost");
        return 1;
    }
    FRAMER_feed(P.framer, buf, (int)n);
    return 0;
}

const char *resolver_reason(int err)
{
    switch (err) {
    case EAI_NONAME:
        return "unknown host";
    case EAI_AGAIN:
        return "temporary DNS error occured";
    case EAI_FAIL:
        return "unrecoverable error occured";
#ifdef EAI_NODATA
    case EAI_NODATA:
        return "no address associated with name";
#endif
    default:
        return gai_strerror(err);
    }
}

// "%hu" read strictly: digits only, 1 to 65535.
int parse_port(const char *text, unsigned short *port)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end || errno || v == 0 || v > 65535)
        return -1;
    *port = (unsigned short)v;
    return 0;
}

int connect_hub(void)
{
    char *host = nullptr;
    if (CFG_DICT_query_last_string(&P.config, &host, "127.0.0.1", "IPAddress"))
        return -1;
    const char *port_text = CFG_DICT_query_single(&P.config, "IPPort");
    unsigned short port = 10162;
    if (port_text && parse_port(port_text, &port)) {
        ERRLOG_REPORT("\"%s\" is not a positive integer.", port_text);
        free(host);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("socket() failed");
        free(host);
        return -1;
    }
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int err = getaddrinfo(host, nullptr, &hints, &res);
    if (err) {
        ERRLOG_REPORT("gethostbyname(\"%s\") failed: %s.", host, resolver_reason(err));
        close(fd);
        free(host);
        return -1;
    }
    struct sockaddr_in addr = *(struct sockaddr_in *)res->ai_addr;
    freeaddrinfo(res);
    addr.sin_port = htons(port);
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) < 0) {
        ERRLOG_REPORT_ERRNO("connect(\"%s\":%hu) failed", host, port);
        close(fd);
        free(host);
        return -1;
    }
    free(host);
    P.hub_fd = fd;
    send_zvreg(fd, "zvorx", ZV_ID_ORX, ZV_ID_TRIP);
    if (!EVENTSRV_register_fd_handler(P.srv, 100, fd, 0, hub_read_h, nullptr)) {
        ERRLOG_REPORT("EVENTSRV_register_fd_handler() failed.");
        return -1;
    }
    timer_settings.send_report = send_report;
    return 0;
}

void release(void)
{
    METRICS_stop(&P.metrics);
    if (P.config_built)
        CFG_DICT_destructor(&P.config);
    if (P.group_built)
        STATION_GROUP_destructor(&P.group);
    if (P.engine_built) {
        LOOP_SET_destructor(&P.loops);
        DAYSEG_DICT_destructor(&P.dayparts);
    }
    timer_settings.send_report = nullptr;
    if (P.hub_fd >= 0)
        close(P.hub_fd);
    P.hub_fd = -1;
    if (P.framer)
        FRAMER_destructor(P.framer);
    P.framer = nullptr;
    if (P.text_built)
        TEXT_DISPLAY_destructor(&P.text);
    if (P.gr_built)
        GrDisplay_destructor(&P.gr);
    P.config_built = P.group_built = P.engine_built = P.text_built = P.gr_built = false;
}

int fail(void)
{
    release();
    return 1;
}

int parse_options(int argc, char **argv)
{
    int errors = 0, c;
    opterr = 0;
    while ((c = getopt(argc, argv, ":p:fc:dtvlg")) != -1) {
        switch (c) {
        case 'c':
            P.conffile = optarg;
            break;
        case 'd':
            timer_settings.debug = debug_mode = 1;
            break;
        case 'p':
            timer_settings.pad_file = optarg;
            break;
        case 'f':
            if (timer_settings.pad_file) {
                timer_settings.fast = 1;
            } else {
                fprintf(stderr, "Option -f can only be used with -p\n");
                errors++;
            }
            break;
        case 'l':
            timer_settings.loop_pad = 1;
            break;
        case 't':
            timer_settings.text_display = 1;
            break;
        case 'g':
            timer_settings.no_graphics = 1;
            break;
        case 'v':
            printf("zvorx version %s\n", ZVORX_STAMP);
            exit(0);
        case ':':
            fprintf(stderr, "Option -%c requires an operand\n", optopt);
            errors++;
            break;
        default:
            fprintf(stderr, "Unrecognized option: -%c\n", optopt);
            errors++;
        }
    }
    return errors;
}

int register_signals(void)
{
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGABRT})
        if (!EVENTSRV_register_sig_handler(P.srv, 0, sig, signal_h, (void *)(intptr_t)sig))
            return -1;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (parse_options(argc, argv)) {
        usage(argv[0]);
        return 2;
    }
    INIT_root_dir();
    ERRLOG_open(argv[0], LOG_PID, LOG_LOCAL1);
    MSG_set_print_sink(log_sink);
    MSG_set_warning_sink(log_sink);
    MSG_set_error_sink(log_sink);
    if (timer_settings.fast)
        TIMER_set_virtual(TIMER_wall_now());

    if (!(P.srv = ITC_initialize())) {
        ERRLOG_REPORT("ITC_initialize() failed.");
        return 1;
    }
    // Signal handlers first, so a termination signal during start-up is
    // kept and ends the program as soon as the loop runs.
    if (register_signals()) {
        ERRLOG_REPORT("EVENTSRV_register_sig_handler() failed.");
        return 1;
    }
    const char *zvroot = getenv("ZVROOT");
    struct stat st;
    if (zvroot && stat(zvroot, &st) == 0 && chdir(zvroot) != 0)
        ERRLOG_REPORT_ERRNO("chdir(\"%s\") failed", zvroot);

    if (!CFG_DICT_constructor(&P.config, P.conffile)) {
        ERRLOG_REPORT("ERROR: Failed to read configuration file \"%s\"", P.conffile);
        return 1;
    }
    P.config_built = true;
    if (TIMER_CONF_read_program_keys(&P.config))
        return fail();

    if (!DAYSEG_DICT_create(&P.dayparts, &P.config)) {
        ERRLOG_REPORT("Failed to create day segment dictionary.");
        return fail();
    }
    LOOP_SET_constructor(&P.loops);
    P.engine_built = true;
    if (!STATION_GROUP_create_from_config(&P.group, &P.loops, &P.dayparts, &P.config)) {
        ERRLOG_REPORT("Failed to create station group.");
        return fail();
    }
    P.group_built = true;
    struct timeval half = {0, 500000};
    if (!EVENTSRV_register_timer_handler(P.srv, 120, &half, &half, tick_h, nullptr)) {
        ERRLOG_REPORT("ITC_register_timer_handler() failed.");
        ERRLOG_REPORT("Failed to create station group.");
        return fail();
    }

    if (!timer_settings.fast) {
        if (timer_settings.text_display) {
            struct timeval now = {0, 0}, period = {0, 200000};
            if (!TEXT_DISPLAY_create(&P.text, &P.group, &P.loops, &P.dayparts) ||
                !EVENTSRV_register_timer_handler(P.srv, 100, &now, &period, redraw_h, nullptr)) {
                ERRLOG_REPORT("Failed to create text display.");
                return fail();
            }
            P.text_built = true;
        }
        if (!timer_settings.no_graphics) {
            if (!GrDisplay_constructor(&P.gr, &P.group, &P.loops, &P.dayparts, &P.config)) {
                ERRLOG_REPORT("Failed to create graphical display.");
                return fail();
            }
            P.gr_built = true;
            if (timer_settings.metrics_wanted && METRICS_start(&P.metrics, &P.gr, METRICS_DATABASE_FILE) != 0)
                return fail();
        }
    }

    if (timer_settings.pad_file) {
        if (!PAD_FILE_read(&P.events, timer_settings.pad_file) || P.events.empty()) {
            ERRLOG_REPORT("No events read from padfile \"%s\"", timer_settings.pad_file);
            return fail();
        }
        PAD_PLAYER_init(&P.player, &P.events, &P.loops, &P.group, timer_settings.loop_pad);
        struct timeval zero = {0, 0}, period = {0, 100000};
        EVENTSRV_HANDLER *h;
        if (timer_settings.fast) {
            TIMER_set_virtual(TIMER_wall_now());
            h = EVENTSRV_register_timer_handler(P.srv, 100, &zero, &zero, pad_fast_step, nullptr);
        } else {
            h = EVENTSRV_register_timer_handler(P.srv, 100, &zero, &period, pad_realtime_step, nullptr);
        }
        if (!h) {
            ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
            return fail();
        }
    } else if (connect_hub()) {
        return fail();
    }

    EVENTSRV_run(P.srv);
    release();
    return 0;
}
