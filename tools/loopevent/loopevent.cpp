// loopevent: the detector interface. Samples the lane's detector state byte
// ten times a second (from /dev/event, /dev/trip or the parallel port), passes
// it through the event synthesizers, and sends the hub one TRIP message for
// every input that changed.
#include <arpa/inet.h>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "portio.h"
#include "runtime/errlog.h"
#include "runtime/zvmsg.h"
#include "synth.h"

namespace {

constexpr unsigned PARPORT_BASE = 0x378;
constexpr unsigned PARPORT_CONTROL = 0x37A;
constexpr long SAMPLE_NS = 100L * 1000 * 1000;
constexpr uint8_t ALL_OFF = 0xFF;
constexpr int INPUTS = 5;
const char BUILD_STAMP[] = "2011-08-08_11:33:41";
// The tag of a TRIP message names its sender; no reader depends on it.
const char TRIP_TAG[] = "loopevent.cpp";

volatile sig_atomic_t stop_flag = 0;
volatile sig_atomic_t link_broken = 0;

struct Program {
    bool use_port = false;
    bool want_hub = false;
    const char *address = "127.0.0.1";
    unsigned short port = 10162;
    std::vector<SYNTH *> synths;
    int device = -1;
    int hub = -1;
    uint8_t raw = ALL_OFF; // last byte read from the device
};

void on_stop(int) { stop_flag = 1; }
void on_pipe(int) { link_broken = 1; }

void usage(const char *prog)
{
    std::printf("Usage:\n%s [-d] [-h] [-c IPaddress [port]]\n  -c IPaddress port\tzvserver address & port\n"
                "  -d\t\t\tturn debug on, print messages to stdout\n"
                "  -s ev1,dly1,...\tsynthesize events following ev1 with delays between them\n"
                "  -h\t\t\tprint help message to stdout\n",
                prog);
}

// Returns 0 to run, else the exit status.
int parse_options(Program *p, int argc, char **argv)
{
    bool bad = false;
    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, ":c:dvhs:")) != -1) {
        switch (opt) {
        case 'c':
            p->want_hub = true;
            p->address = optarg;
            break;
        case 'd':
            debug_mode = 1;
            break;
        case 'h':
            debug_mode = 1;
            bad = true;
            break;
        case 'v':
            std::printf("%s version %s\n", argv[0], BUILD_STAMP);
            return -1;
        case 's': {
            SYNTH *s = new SYNTH;
            if (!SYNTH_constructor(s, optarg)) {
                delete s;
                bad = true;
                break;
            }
            if (debug_mode)
                SYNTH_print(s, stdout);
            p->synths.push_back(s);
            break;
        }
        case ':':
            std::printf("Option -%c requires an operand\n", optopt);
            bad = true;
            break;
        default:
            std::printf("Unrecognized option: -%c\n", optopt);
            bad = true;
            break;
        }
    }
    if (p->want_hub) {
        for (int i = optind; i < argc; i++) {
            char *end = nullptr;
            long v = std::strtol(argv[i], &end, 10);
            if (end == argv[i] || *end != '\0' || v < 0 || v > 65535) {
                std::printf("-c port argument: \"%s\" is not an integer\n", argv[i]);
                bad = true;
                continue;
            }
            p->port = (unsigned short)v;
        }
    }
    if (bad) {
        usage(argv[0]);
        return 1;
    }
    return 0;
}

int install_handlers(void)
{
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_pipe;
    if (sigaction(SIGPIPE, &sa, nullptr) != 0)
        return -1;
    sa.sa_handler = on_stop;
    if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0)
        return -1;
    return 0;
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

// Chooses the detector source: /dev/event, else /dev/trip, else the port.
int open_input(Program *p)
{
    static const char *const devices[] = {"/dev/event", "/dev/trip"};
    for (const char *dev : devices) {
        // Non-blocking: a device with nothing new leaves the previous byte,
        // and a FIFO with no writer yet does not hold up start-up.
        p->device = open(dev, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (p->device >= 0) {
            if (debug_mode)
                ERRLOG_report_at(__FILE__, __LINE__, "%s open", dev);
            return 0;
        }
        ERRLOG_report_errno_at(__FILE__, __LINE__, "could not open %s", dev);
    }
    if (PORTIO_request(PARPORT_BASE, 3) != 0) {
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

// Returns the hub socket, or -1 after logging why not.
int connect_hub(const Program *p)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "socket() failed");
        return -1;
    }
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "setsockopt() failed");
        close(s);
        return -1;
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(p->port);
    if (inet_pton(AF_INET, p->address, &addr.sin_addr) != 1 || connect(s, (sockaddr *)&addr, sizeof addr) != 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "connect() failed");
        close(s);
        return -1;
    }
    send_zvreg(s, "KVL_EVENT_SYSTEM", ZV_ID_TRIP, 0);
    if (debug_mode)
        ERRLOG_report_at(__FILE__, __LINE__, "Socket connected to host %s:%hd", p->address, p->port);
    return s;
}

// Takes one sample. Returns 0, or -1 when the device read failed.
int sample(Program *p, uint8_t *byte)
{
    if (p->use_port) {
        *byte = guarded_port_access(false, 0, PARPORT_BASE);
        return 0;
    }
    // Nothing new from the device leaves the last byte it gave.
    ssize_t n = read(p->device, &p->raw, 1);
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "read()");
        return -1;
    }
    *byte = p->raw;
    return 0;
}

void report_changes(const Program *p, uint8_t prev, uint8_t cur)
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
        if (p->want_hub)
            send_zvmsgx(p->hub, ZV_ID_TRIP, ZV_MSG_TRIP, (uint32_t)(on ? 2 * k + 1 : 2 * k + 2), TRIP_TAG, nullptr, 0);
    }
}

timespec mono_now(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

long ns_until(const timespec &deadline)
{
    timespec now = mono_now();
    return (deadline.tv_sec - now.tv_sec) * 1000000000L + (deadline.tv_nsec - now.tv_nsec);
}

// Waits for the next sample time, reading and discarding what the hub sends
// meanwhile. Samples stay 100 ms apart whatever the hub does, so the loop
// never spins. Returns 0, or -1 when the hub link ended.
int wait_for_sample(Program *p, timespec *deadline)
{
    deadline->tv_nsec += SAMPLE_NS;
    if (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_sec++;
        deadline->tv_nsec -= 1000000000L;
    }
    // After a long stall (a blocking device read) start the schedule afresh.
    if (ns_until(*deadline) < -SAMPLE_NS)
        *deadline = mono_now();
    for (;;) {
        long left = ns_until(*deadline);
        if (left <= 0 || stop_flag || link_broken)
            return 0;
        fd_set rd;
        FD_ZERO(&rd);
        if (p->hub >= 0)
            FD_SET(p->hub, &rd);
        timespec ts = {left / 1000000000L, left % 1000000000L};
        int n = pselect(p->hub + 1, &rd, nullptr, nullptr, &ts, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ERRLOG_report_errno_at(__FILE__, __LINE__, "select() failed");
            return -1;
        }
        if (n > 0 && p->hub >= 0 && FD_ISSET(p->hub, &rd)) {
            char buf[512];
            ssize_t got = read(p->hub, buf, sizeof buf);
            if (got < 0 && errno != EINTR) {
                ERRLOG_report_errno_at(__FILE__, __LINE__, "read() failed");
                return -1;
            }
            if (got == 0)
                return -1;
        }
    }
}

// Sleeps 3 s unless asked to stop.
void retry_pause(void)
{
    timespec left = {3, 0};
    while (!stop_flag && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int run(Program *p)
{
    while (!stop_flag) {
        link_broken = 0;
        if (p->hub >= 0) {
            close(p->hub);
            p->hub = -1;
        }
        if (p->want_hub && (p->hub = connect_hub(p)) < 0) {
            ERRLOG_report("Connection was lost, retrying in 3 seconds.");
            retry_pause();
            continue;
        }
        uint8_t prev = ALL_OFF;
        timespec deadline = mono_now();
        while (!stop_flag && !link_broken) {
            if (wait_for_sample(p, &deadline) != 0)
                break;
            if (stop_flag || link_broken)
                break;
            uint8_t cur;
            if (sample(p, &cur) != 0)
                return 1;
            for (SYNTH *s : p->synths)
                cur = SYNTH_tick(s, prev, cur);
            report_changes(p, prev, cur);
            prev = cur;
        }
        if (!stop_flag) {
            ERRLOG_report("Connection was lost, retrying in 3 seconds.");
            retry_pause();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Program p;
    int rc = parse_options(&p, argc, argv);
    if (rc != 0)
        return rc < 0 ? 0 : rc;
    if (install_handlers() != 0) {
        ERRLOG_report_errno_at(__FILE__, __LINE__, "signal() failed");
        return 1;
    }
    if (open_input(&p) != 0)
        return 1;
    rc = run(&p);
    if (p.hub >= 0)
        close(p.hub);
    if (p.device >= 0)
        close(p.device);
    for (SYNTH *s : p.synths) {
        SYNTH_destructor(s);
        delete s;
    }
    return rc;
}
