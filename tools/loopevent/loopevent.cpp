// loopevent: the detector interface. Samples the lane's detector state byte
// ten times a second (from /dev/event, /dev/trip or the parallel port), passes
// it through the event synthesizers, and sends the hub one TRIP message for
// every input that changed.
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "portio.h"
#include "runtime/errlog.h"
#include "runtime/zvclient.h"
#include "runtime/zvmsg.h"
#include "runtime/zvprog.h"
#include "synth.h"

namespace {

constexpr unsigned PARPORT_BASE = 0x378;
constexpr unsigned PARPORT_CONTROL = 0x37A;
constexpr int SAMPLE_MS = 100;
constexpr uint8_t ALL_OFF = 0xFF;
constexpr int INPUTS = 5;
const char BUILD_STAMP[] = "2011-08-08_11:33:41";
// The tag of a TRIP message names its sender; no reader depends on it.
const char TRIP_TAG[] = "loopevent.cpp";

struct Program {
    bool use_port = false;
    bool want_hub = false;
    const char *address = "127.0.0.1";
    unsigned short port = 10162;
    std::vector<SYNTH *> synths;
    int device = -1;
    const char *device_path = nullptr;
    dev_t device_dev = 0; // identity of the device file open
    ino_t device_ino = 0;
    bool follow_failed = false; // a replaced input that could not be opened was logged
    ZVCLIENT hub;
    bool hub_open = false;
    EVENTSRV_HANDLER *sampler = nullptr;
    uint8_t prev = ALL_OFF; // the previous sample
    uint8_t raw = ALL_OFF;  // last byte read from the device
};

Program P;

int loopevent_option(int opt, const char *arg, void *);

const ZVPROG_SPEC SPEC = {
    .name = nullptr,
    .version = BUILD_STAMP,
    .version_line = "%s version %s\n",
    .optstring = ":c:dvhs:",
    .std = ZVPROG_STD_D | ZVPROG_STD_V,
    .flags = ZVPROG_MESSAGES_STDOUT | ZVPROG_NO_LOG_IDENT,
    .usage = "Usage:\n%s [-d] [-h] [-c IPaddress [port]]\n  -c IPaddress port\tzvserver address & port\n"
             "  -d\t\t\tturn debug on, print messages to stdout\n"
             "  -s ev1,dly1,...\tsynthesize events following ev1 with delays between them\n"
             "  -h\t\t\tprint help message to stdout\n",
    .option = loopevent_option,
    .usage_status = 1,
};

int loopevent_option(int opt, const char *arg, void *)
{
    switch (opt) {
    case 'c':
        P.want_hub = true;
        P.address = arg;
        return 0;
    case 'h':
        debug_mode = 1;
        return -1;
    case 's': {
        SYNTH *s = new SYNTH;
        if (!SYNTH_constructor(s, arg)) {
            delete s;
            return -1;
        }
        if (debug_mode)
            SYNTH_print(s, stdout);
        P.synths.push_back(s);
        return 0;
    }
    default:
        return -1;
    }
}

// The hub port after the options (with -c only): the last one wins.
int read_port_arguments(int argc, char **argv)
{
    int bad = 0;
    for (int i = ZVPROG_operands(); P.want_hub && i < argc; i++) {
        char *end = nullptr;
        long v = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || v < 0 || v > 65535) {
            std::printf("-c port argument: \"%s\" is not an integer\n", argv[i]);
            bad++;
            continue;
        }
        P.port = (unsigned short)v;
    }
    return bad;
}

// A port access that faults jumps back here instead of returning into the
// faulting instruction; the program then ends with its message.
sigjmp_buf port_fault_jump;

void on_port_fault(int) { siglongjmp(port_fault_jump, 1); }

// Runs one port access with the fault handler installed around it.
uint8_t guarded_port_access(bool write, uint8_t value, unsigned port)
{
    struct sigaction sa = {}, old = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_port_fault;
    if (sigaction(SIGSEGV, &sa, &old) != 0)
        std::abort();
    volatile uint8_t result = 0;
    if (sigsetjmp(port_fault_jump, 1) == 0) {
        if (write)
            PORTIO_outb(value, port);
        else
            result = PORTIO_inb(port);
    } else {
        sigaction(SIGSEGV, &old, nullptr);
        ERRLOG_fatal_at(__FILE__, __LINE__, "Cannot access parallel port. Permissions?");
    }
    sigaction(SIGSEGV, &old, nullptr);
    return result;
}

// Opens a detector device, remembering which file it is. 0, or -1 with errno set.
int open_device(Program *p, const char *dev)
{
    // Non-blocking: a device with nothing new leaves the previous byte, and
    // a FIFO with no writer yet does not hold up start-up.
    int fd = open(dev, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (p->device >= 0)
        close(p->device);
    p->device = fd;
    p->device_path = dev;
    p->device_dev = st.st_dev;
    p->device_ino = st.st_ino;
    return 0;
}

// Why the port stand-in file named by the environment cannot be used.
void report_standin_problem(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        ERRLOG_report_errno_at(__FILE__, __LINE__, "port stand-in file \"%s\" cannot be used", path);
    else if (S_ISLNK(st.st_mode))
        ERRLOG_report_at(__FILE__, __LINE__, "port stand-in file \"%s\" is a symbolic link; not used.", path);
    else if (!S_ISREG(st.st_mode))
        ERRLOG_report_at(__FILE__, __LINE__, "port stand-in file \"%s\" is not a regular file; not used.", path);
    else
        ERRLOG_report_errno_at(__FILE__, __LINE__, "port stand-in file \"%s\" cannot be opened", path);
}

// Chooses the detector source: /dev/event, else /dev/trip, else the port.
int open_input(Program *p)
{
    static const char *const devices[] = {"/dev/event", "/dev/trip"};
    for (const char *dev : devices) {
        if (open_device(p, dev) == 0) {
            if (debug_mode)
                ERRLOG_report_at(__FILE__, __LINE__, "%s open", dev);
            return 0;
        }
        ERRLOG_report_errno_at(__FILE__, __LINE__, "could not open %s", dev);
    }
    if (PORTIO_request(PARPORT_BASE, 3) != 0) {
        if (const char *path = PORTIO_standin_path())
            report_standin_problem(path);
        else
            ERRLOG_report_errno_at(__FILE__, __LINE__, "ioperm()");
        return -1;
    }
    p->use_port = true;
    if (!PORTIO_is_standin() && PORTIO_drop_privileges() != 0)
        ERRLOG_report_errno_at(__FILE__, __LINE__, "could not drop privileges");
    uint8_t control = guarded_port_access(false, 0, PARPORT_CONTROL);
    guarded_port_access(true, (uint8_t)(control | 0x20), PARPORT_CONTROL);
    ERRLOG_report_at(__FILE__, __LINE__, "open parallel port successful.");
    return 0;
}

// Logs the outcome of following a replaced input: once when it worked, and
// once for a run of failures.
void report_follow(Program *p, int r, const char *path)
{
    if (r > 0) {
        ERRLOG_report_at(__FILE__, __LINE__, "%s was replaced; reading the new one.", path);
        p->follow_failed = false;
    } else if (r < 0 && !p->follow_failed) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "%s was replaced; the new one cannot be read", path);
        p->follow_failed = true;
    }
}

// When the device file at its path is another file than the one open (a
// FIFO removed and made again, a device node recreated), opens the new one.
// 1 when it did, 0 when nothing changed or nothing is there, -1 when the new
// file cannot be opened.
int follow_device(Program *p)
{
    struct stat st;
    if (stat(p->device_path, &st) != 0 || (st.st_dev == p->device_dev && st.st_ino == p->device_ino))
        return 0;
    return open_device(p, p->device_path) == 0 ? 1 : -1;
}

// Takes one sample. Returns 0, or -1 when the device read failed.
int sample(Program *p, uint8_t *byte)
{
    if (p->use_port) {
        if (PORTIO_is_standin())
            report_follow(p, PORTIO_follow_standin(), PORTIO_standin_path());
        *byte = guarded_port_access(false, 0, PARPORT_BASE);
        return 0;
    }
    // Nothing new from the device leaves the last byte it gave.
    ssize_t n = read(p->device, &p->raw, 1);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "read()");
        return -1;
    }
    // Nothing new (or the end of a FIFO whose writer left): the file may have
    // been replaced under its name, and the old one gives nothing any more.
    if (n <= 0)
        report_follow(p, follow_device(p), p->device_path);
    *byte = p->raw;
    return 0;
}

void report_changes(uint8_t prev, uint8_t cur)
{
    static const char *const traces[INPUTS] = {"event 1 is %s", "event 2 is %s", "event 3 is %s", "event 4 is %s",
                                               "event 5 is %s"};
    for (int k = 0; k < INPUTS; k++) {
        uint8_t bit = (uint8_t)(1u << k);
        if (((prev ^ cur) & bit) == 0)
            continue;
        bool on = (cur & bit) == 0;
        if (debug_mode)
            ERRLOG_report_at(__FILE__, __LINE__, traces[k], on ? "on" : "off");
        if (P.want_hub)
            ZVCLIENT_send(&P.hub, ZV_MSG_TRIP, ZV_ID_TRIP, on ? 2 * k + 1 : 2 * k + 2, TRIP_TAG, nullptr, 0);
    }
}

// One sample every 100 ms while the program runs (with a hub: while the link
// is up), whatever the hub sends meanwhile.
int sample_h(void *)
{
    uint8_t cur;
    if (sample(&P, &cur) != 0) {
        ZVPROG_quit(1);
        return 0;
    }
    for (SYNTH *s : P.synths)
        cur = SYNTH_tick(s, P.prev, cur);
    report_changes(P.prev, cur);
    P.prev = cur;
    return 0;
}

void start_sampling(void *)
{
    // A new link starts from "all off", so occupied inputs are reported again.
    P.prev = ALL_OFF;
    struct timeval every = {0, SAMPLE_MS * 1000};
    if (!P.sampler &&
        !(P.sampler = EVENTSRV_register_timer_handler(ZVPROG_server(), 100, &every, &every, sample_h, nullptr))) {
        ERRLOG_report_at(__FILE__, __LINE__, "EVENTSRV_register_timer_handler() failed.");
        ZVPROG_quit(1);
    }
}

void stop_sampling(void *)
{
    if (P.sampler)
        EVENTSRV_remove_handler(ZVPROG_server(), P.sampler);
    P.sampler = nullptr;
}

// The hub link: registered as KVL_EVENT_SYSTEM for nothing; what the hub
// sends is read and dropped. A hub that cannot be reached or goes away is
// tried again every 3 s.
int open_hub(void)
{
    ZVCLIENT_CONF conf = {};
    conf.name = "KVL_EVENT_SYSTEM";
    conf.reg_id = ZV_ID_TRIP;
    conf.host = P.address;
    conf.port = P.port;
    conf.on_start_fail = ZVCLIENT_RETRY;
    conf.on_lost = ZVCLIENT_RETRY;
    conf.retry_message = "Connection was lost, retrying in 3 seconds.";
    conf.connect_failed_line = "connect(\"%s:%hu\") failed";
    conf.on_connect = start_sampling;
    conf.on_disconnect = stop_sampling;
    if (!ZVCLIENT_open(&P.hub, &conf))
        return -1;
    P.hub_open = true;
    return 0;
}

void release(void *)
{
    if (P.hub_open)
        ZVCLIENT_destructor(&P.hub);
    P.hub_open = false;
    if (P.device >= 0)
        close(P.device);
    P.device = -1;
    for (SYNTH *s : P.synths) {
        if (s->dropped)
            ERRLOG_report_at(__FILE__, __LINE__, "synthesizer %s: %llu triggers dropped.", SYNTH_trigger_name(s),
                             (unsigned long long)s->dropped);
        SYNTH_destructor(s);
        delete s;
    }
    P.synths.clear();
}

} // namespace

int main(int argc, char **argv)
{
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    if (rc == ZVPROG_RUN && read_port_arguments(argc, argv) != 0)
        rc = ZVPROG_usage();
    if (rc != ZVPROG_RUN)
        return rc;
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    ZVPROG_at_exit(release, nullptr);
    if (open_input(&P) != 0)
        return ZVPROG_exit(1);
    if (P.want_hub ? open_hub() != 0 : (start_sampling(nullptr), false))
        return ZVPROG_exit(1);
    return ZVPROG_run();
}
