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
#include <arpa/inet.h>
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
#include "runtime/zvclient.h"
#include "runtime/zvmsg.h"
#include "runtime/zvprog.h"
#include "station_group.h"
#include "text_display.h"
#include "timer_conf.h"

static const char ZVORX_STAMP[] = "2012-05-24_15:23:45";
static const char VEHICLE_TAG[] = "vehicle:222";

namespace {

// All the state of the running program. Each built or open flag is set once its part exists, so
// release can undo a start-up that stopped halfway. The config, group, hub and displays are
// separate because main may fail between them or skip some.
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
    ZVCLIENT hub;
    bool hub_open = false;
    TEXT_DISPLAY text;
    bool text_built = false;
    GrDisplay gr;
    bool gr_built = false;
    METRICS_THREAD metrics;
    PAD_EVENTS events;
    PAD_PLAYER player;
};

// Global because the event handlers are registered with a null argument and reach their objects
// through it.
Program P;

int timer_option(int c, const char *arg, void *)
{
    switch (c) {
    case 'p':
        timer_settings.pad_file = arg;
        break;
    case 'f':
        // The check runs as the option is met, so -p has to come before -f on the command line.
        if (!timer_settings.pad_file) {
            fprintf(stderr, "Option -f can only be used with -p\n");
            return -1;
        }
        timer_settings.fast = 1;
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
    default:
        return -1;
    }
    return 0;
}

// The letters c, d and v have no case in timer_option; main picks up the -c value through
// ZVPROG_config_arg and the debug state through debug_mode.
const ZVPROG_SPEC SPEC = {
    .name = "zvorx",
    .version = ZVORX_STAMP,
    .version_line = "%s version %s\n",
    .optstring = ":p:fc:dtvlg",
    .std = ZVPROG_STD_DVC,
    .flags = 0,
    .usage = "Usage:\n%s [-p padfile [-f][-l]] [-c conffile]\n\t-c  conffile (where conffile is a timer configuration "
             "file)\n\t-d  (turn debug on)\n\t-p  padfile (where padfile is a file from zvpad)\n\t\t-l  (loop the pad "
             "file)\n\t\t-f  (run faster than real-time)\n\t-t  (show text display)\n\t-g  (NO graphical "
             "display)\n\t-v  (display version number)\n",
    .option = timer_option,
};

// The text goes through "%s" so that a percent sign in a message is not taken as a format.
void log_sink(const char *text) { ERRLOG_report("%s", text); }

// Installed as timer_settings.send_report once the hub is subscribed. The vehicle is first
// converted to wall-clock times and then encoded into bytes; a nonzero result makes VEHICLE_report
// log the failure and return 1.
int send_report(const VEHICLE *v, void *)
{
    ZV_ORX_ORDER_EVENT r;
    VEHICLE_orx(v, &r);
    uint8_t data[ZV_ORX_SIZE];
    zvwire_orx_encode(&r, data);
    return ZVCLIENT_send(&P.hub, ZV_MSG_ORX, ZV_ID_ORX, 0, VEHICLE_TAG, data, ZV_ORX_SIZE);
}

int tick_h(void *) { return STATION_GROUP_tick(&P.group), 0; }

int redraw_h(void *) { return TEXT_DISPLAY_show(&P.text), 0; }

int pad_realtime_step(void *) { return PAD_PLAYER_realtime_step(&P.player); }

// Plays one step of the pad file, then registers itself again as a one-shot timer after the delay
// the player gave. A nonzero result from the player ends the chain, as no further call is
// registered.
int pad_fast_step(void *)
{
    int delay_ms = 0;
    if (PAD_PLAYER_fast_step(&P.player, stdout, &delay_ms))
        return 1;
    // Flushed at each step so that the output appears as it is played, even when stdout is a pipe
    // or a file.
    fflush(stdout);
    // The delay is in milliseconds and tv_usec in microseconds, so 20 ms becomes 20000; the zero
    // period means no repeat.
    struct timeval delay = {0, delay_ms * 1000}, once = {0, 0};
    if (!EVENTSRV_register_timer_handler(P.srv, 100, &delay, &once, pad_fast_step, nullptr)) {
        ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
        return 1;
    }
    return 0;
}

// Maps a hub code to a loop and its state. Codes 1 to 8 are pairs for loops 1 to 4, odd for on and
// even for off: code 3 gives (3 + 1) / 2 = 2 and 3 % 2 = 1, so loop 2 goes on, and code 4 gives 5
// / 2 = 2 and 0, so it goes off. Codes 9 and 10 switch loop 5 in the same way, and other codes are
// ignored.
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

void zvmsg_h(const unsigned char *msg, void *)
{
    ZV_HDR h;
    zvwire_hdr_decode(msg, &h);
    if (debug_mode)
        ERRLOG_REPORT("Message received: %d bytes", h.len + (int)ZV_FRAME_OVERHEAD);
    switch (h.type) {
    case ZV_MSG_TRIP:
    // Greet messages share this path because their codes are told apart in trip by number, not by
    // message type.
    case ZV_MSG_GREET:
        if (debug_mode)
            ERRLOG_REPORT("ZV_MSG_TRIP");
        trip(h.flags);
        break;
    // Known types that need no action here are listed so that they are not logged as unidentified.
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
    // EAI_NODATA is not defined on every platform, hence the guard.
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
    // strtoul alone would accept leading blanks, a sign or an empty string, so the first character
    // must be a digit. Anything left after the number, such as "80x", is refused through *end.
    if (text[0] < '0' || text[0] > '9' || *end || errno || v == 0 || v > 65535)
        return -1;
    *port = (unsigned short)v;
    return 0;
}

// The hub's address from IPAddress (a name or a dotted address) and IPPort.
int hub_address(char *dotted, size_t n, uint16_t *port)
{
    char *host = nullptr;
    // The host string belongs to this function from here on, so each later return frees it.
    if (CFG_DICT_query_last_string(&P.config, &host, "127.0.0.1", "IPAddress"))
        return -1;
    const char *port_text = CFG_DICT_query_single(&P.config, "IPPort");
    // Used when IPPort is absent; a value that is present but malformed is an error and does not
    // fall back to this.
    unsigned short p = 10162;
    if (port_text && parse_port(port_text, &p)) {
        ERRLOG_REPORT("\"%s\" is not a positive integer.", port_text);
        free(host);
        return -1;
    }
    *port = p;
    struct addrinfo hints = {}, *res = nullptr;
    // Limiting the lookup to IPv4 is what makes the sockaddr_in cast below valid. Only the first
    // address found is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int err = getaddrinfo(host, nullptr, &hints, &res);
    if (err) {
        ERRLOG_REPORT("gethostbyname(\"%s\") failed: %s.", host, resolver_reason(err));
        free(host);
        return -1;
    }
    inet_ntop(AF_INET, &((struct sockaddr_in *)res->ai_addr)->sin_addr, dotted, (socklen_t)n);
    freeaddrinfo(res);
    free(host);
    return 0;
}

// The hub link: a hub that cannot be reached at start is a start-up failure
// (status 1); a lost one ends the program with status 0 and the hub starts
// it again.
int connect_hub(void)
{
    char dotted[INET_ADDRSTRLEN];
    ZVCLIENT_CONF conf = {};
    if (hub_address(dotted, sizeof dotted, &conf.port))
        return -1;
    conf.host = dotted;
    conf.name = "zvorx";
    conf.reg_id = ZV_ID_ORX;
    conf.on_start_fail = 1;
    conf.on_lost = 0;
    conf.lost_message = "connection lost";
    conf.connect_failed_line = "connect(\"%s\":%hu) failed";
    if (!ZVCLIENT_open(&P.hub, &conf))
        return -1;
    // Set before subscribing, so that release closes the client if the subscription fails.
    P.hub_open = true;
    if (!ZVCLIENT_subscribe(&P.hub, ZV_ID_TRIP, -1, zvmsg_h, nullptr)) {
        ERRLOG_REPORT("ZVCLIENT_subscribe() failed.");
        return -1;
    }
    // Until this is set VEHICLE_report sends nothing and returns 0. Pad file runs never come here,
    // so their vehicles are not reported.
    timer_settings.send_report = send_report;
    return 0;
}

// Tears down whatever main managed to build. Clearing the flags at the end keeps a second call
// from destroying anything twice.
void release(void)
{
    // Comes first because the metrics thread was started with the graphical display, which is
    // destroyed further down.
    METRICS_stop(&P.metrics);
    if (P.config_built)
        CFG_DICT_destructor(&P.config);
    if (P.group_built)
        STATION_GROUP_destructor(&P.group);
    if (P.engine_built) {
        LOOP_SET_destructor(&P.loops);
        DAYSEG_DICT_destructor(&P.dayparts);
    }
    // Cleared before the client goes, so no report can be sent through a destroyed link.
    timer_settings.send_report = nullptr;
    if (P.hub_open)
        ZVCLIENT_destructor(&P.hub);
    P.hub_open = false;
    if (P.text_built)
        TEXT_DISPLAY_destructor(&P.text);
    if (P.gr_built)
        GrDisplay_destructor(&P.gr);
    P.config_built = P.group_built = P.engine_built = P.text_built = P.gr_built = false;
}

void release_at_exit(void *) { release(); }

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc != ZVPROG_RUN)
        return rc;
    // Copied only after option parsing, which is when debug_mode has its value.
    timer_settings.debug = debug_mode;
    if (const char *c = ZVPROG_config_arg())
        P.conffile = c;
    MSG_set_print_sink(log_sink);
    MSG_set_warning_sink(log_sink);
    MSG_set_error_sink(log_sink);
    if (timer_settings.fast)
        TIMER_set_virtual(TIMER_wall_now());
    // Stop signals first, so a termination signal during start-up is kept
    // and ends the program as soon as the loop runs.
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM_QUIT) != 0)
        return 1;
    P.srv = ZVPROG_server();
    // Registered before anything is built, so the later failure paths can simply return through
    // ZVPROG_exit.
    ZVPROG_at_exit(release_at_exit, nullptr);
    const char *zvroot = getenv("ZVROOT");
    struct stat st;
    // Done before the configuration is read, so a relative name such as rx.conf is looked up in
    // ZVROOT. A failed chdir is logged and start-up goes on in the current directory.
    if (zvroot && stat(zvroot, &st) == 0 && chdir(zvroot) != 0)
        ERRLOG_REPORT_ERRNO("chdir(\"%s\") failed", zvroot);

    if (!CFG_DICT_constructor(&P.config, P.conffile)) {
        ERRLOG_REPORT("ERROR: Failed to read configuration file \"%s\"", P.conffile);
        return ZVPROG_exit(1);
    }
    P.config_built = true;
    if (TIMER_CONF_read_program_keys(&P.config))
        return ZVPROG_exit(1);

    if (!DAYSEG_DICT_create(&P.dayparts, &P.config)) {
        ERRLOG_REPORT("Failed to create day segment dictionary.");
        return ZVPROG_exit(1);
    }
    LOOP_SET_constructor(&P.loops);
    // One flag covers both the loops and the day parts, and the group is built from them next.
    P.engine_built = true;
    if (!STATION_GROUP_create_from_config(&P.group, &P.loops, &P.dayparts, &P.config)) {
        ERRLOG_REPORT("Failed to create station group.");
        return ZVPROG_exit(1);
    }
    P.group_built = true;
    struct timeval half = {0, 500000};
    // First tick after half a second, then one every half second.
    if (!EVENTSRV_register_timer_handler(P.srv, 120, &half, &half, tick_h, nullptr)) {
        ERRLOG_REPORT("ITC_register_timer_handler() failed.");
        ERRLOG_REPORT("Failed to create station group.");
        return ZVPROG_exit(1);
    }

    // A fast run builds neither display, even with -t; its output is what pad_fast_step writes to
    // stdout.
    if (!timer_settings.fast) {
        if (timer_settings.text_display) {
            struct timeval now = {0, 0}, period = {0, 200000};
            if (!TEXT_DISPLAY_create(&P.text, &P.group, &P.loops, &P.dayparts) ||
                !EVENTSRV_register_timer_handler(P.srv, 100, &now, &period, redraw_h, nullptr)) {
                ERRLOG_REPORT("Failed to create text display.");
                return ZVPROG_exit(1);
            }
            P.text_built = true;
            TEXT_DISPLAY_set_output(&P.text, STDOUT_FILENO);
        }
        if (!timer_settings.no_graphics) {
            if (!GrDisplay_constructor(&P.gr, &P.group, &P.loops, &P.dayparts, &P.config)) {
                ERRLOG_REPORT("Failed to create graphical display.");
                return ZVPROG_exit(1);
            }
            P.gr_built = true;
            // Metrics need the graphical display, so with -g they are not started even when
            // wanted.
            if (timer_settings.metrics_wanted && METRICS_start(&P.metrics, &P.gr, METRICS_DATABASE_FILE) != 0)
                return ZVPROG_exit(1);
        }
    }

    if (timer_settings.pad_file) {
        // A file that reads well but holds no events is also a start-up failure.
        if (!PAD_FILE_read(&P.events, timer_settings.pad_file) || P.events.empty()) {
            ERRLOG_REPORT("No events read from padfile \"%s\"", timer_settings.pad_file);
            return ZVPROG_exit(1);
        }
        PAD_PLAYER_init(&P.player, &P.events, &P.loops, &P.group, timer_settings.loop_pad);
        struct timeval zero = {0, 0}, period = {0, 100000};
        EVENTSRV_HANDLER *h;
        // Fast play starts the virtual clock at the current wall time and registers a single call,
        // which pad_fast_step renews; real-time play uses a fixed 100 ms period instead.
        if (timer_settings.fast) {
            TIMER_set_virtual(TIMER_wall_now());
            h = EVENTSRV_register_timer_handler(P.srv, 100, &zero, &zero, pad_fast_step, nullptr);
        } else {
            h = EVENTSRV_register_timer_handler(P.srv, 100, &zero, &period, pad_realtime_step, nullptr);
        }
        if (!h) {
            ERRLOG_REPORT("EVENTSRV_register_timer_handler() failed.");
            return ZVPROG_exit(1);
        }
    } else if (connect_hub()) {
        return ZVPROG_exit(1);
    }

    // Handlers registered above do their work inside this call, and its result becomes the exit
    // status.
    rc = ZVPROG_run();
    if (ZVPROG_stop_signal() && debug_mode)
        ERRLOG_REPORT("Signal %d received - exiting.", ZVPROG_stop_signal());
    return rc;
}
