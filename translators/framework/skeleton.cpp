// Start-up, hub link, read loop and packet reassembly of the single-POS
// translators of the newer framework.
#include "translators/framework/skeleton.h"

#include "runtime/hubstrip.h"
#include "translators/framework/command.h"
#include "translators/framework/old/oldlib.h"
#include "translators/framework/oscreen.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

int xlt_hub_fd = -1;
int xlt_debug = 0, show_engine_msg = 0, show_oscreen = 0, show_packet = 0, xlt_test = 0;

namespace {
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signo) { stop_signal = signo; }

void vtrace(int on, const char *format, va_list args)
{
    if (!on)
        return;
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    fflush(stdout);
    fputs(buf, stderr);
    fflush(stderr);
}

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
} // namespace

// ---- Traces ----------------------------------------------------------------------

#define XLT_TRACE(flag)         \
    va_list args;               \
    va_start(args, format);     \
    vtrace(flag, format, args); \
    va_end(args)

void trace_debug(const char *format, ...) { XLT_TRACE(xlt_debug); }
void trace_engine(const char *format, ...) { XLT_TRACE(show_engine_msg); }
void trace_oscreen(const char *format, ...) { XLT_TRACE(show_oscreen); }

void dump_packet(const void *bytes, unsigned len)
{
    if (!xlt_debug || !show_packet || !bytes)
        return;
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    fflush(stdout);
    if (len) {
        for (unsigned i = 0; i < len; i++) {
            if (b[i] < 0x20 || b[i] > 0x7e)
                fprintf(stderr, "%02x ( )  ", b[i]);
            else
                fprintf(stderr, "%02x (%c)  ", b[i], b[i]);
            if (i % 10 == 9)
                fputc('\n', stderr);
        }
    } else {
        int column = 0;
        for (; *b; b++) {
            if (*b == STX) {
                fprintf(stderr, "\n(%02x)", *b);
                column = 4;
            } else if (*b < 0x20 || *b > 0x7e) {
                column += fprintf(stderr, "(%02x)", *b);
            } else {
                fputc(*b, stderr);
                column++;
            }
            if (column > 81) {
                fputc('\n', stderr);
                column = 0;
            }
        }
    }
    fputc('\n', stderr);
    fflush(stderr);
}

// ---- String helpers ------------------------------------------------------------------

char *rtrim(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

char *trim(char *text)
{
    rtrim(text);
    size_t n = strlen(text);
    size_t lead = strspn(text, " ");
    if (n == 0 || lead == 0)
        return text;
    memmove(text, text + lead, n - lead);
    memset(text + n - lead, 0, lead);
    return text;
}

int atoi_n(const char *text, int n)
{
    if (n <= 0 || !text)
        return 0;
    std::string part(text, strnlen(text, size_t(n)));
    return atoi(part.c_str());
}

void clear_buf(void *dst, size_t n) { memset(dst, 0, n); }

void clear_strcpy(char *dst, size_t n, const char *src)
{
    if (n == 0)
        return;
    memset(dst, 0, n);
    strncpy(dst, src, n - 1);
}

void clear_strncpy(char *dst, size_t n, const char *src, size_t m)
{
    if (n == 0)
        return;
    memset(dst, 0, n);
    strncpy(dst, src, m < n - 1 ? m : n - 1);
}

const char *find_byte(const char *bytes, int value, size_t n)
{
    return static_cast<const char *>(memchr(bytes, value, n));
}

// ---- Options and configuration -------------------------------------------------------

void toggle_flag(int *flag) { *flag = *flag == 0 ? 1 : 0; }

void set_debug_flags(const char *letters)
{
    for (const char *c = letters; c && *c; c++) {
        switch (*c) {
        case 'a':
            toggle_flag(&show_engine_msg);
            toggle_flag(&show_oscreen);
            toggle_flag(&show_packet);
            break;
        case 'e':
            toggle_flag(&show_engine_msg);
            break;
        case 'o':
            toggle_flag(&show_oscreen);
            break;
        case 'p':
            toggle_flag(&show_packet);
            break;
        case 'x':
            break;
        default:
            printf("Unknown option: %c\n", *c);
        }
    }
}

void print_debug_flags(void)
{
    printf("show_engine_msg: %s\n", show_engine_msg ? "ON" : "OFF");
    printf("show_oscreen:    %s\n", show_oscreen ? "ON" : "OFF");
    printf("show_packet:     %s\n", show_packet ? "ON" : "OFF");
    fflush(stdout);
}

void read_config_file(const char *path)
{
    ERRLOG_report("using default config file %s ", path);
    FILE *f = fopen(path, "r");
    if (!f) {
        ERRLOG_report("could not open config file %s ", path);
        return;
    }
    char line[200];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#')
            continue;
        char *save = nullptr;
        char *key = strtok_r(line, "=\t :;\n\r", &save);
        char *rest = key ? strtok_r(nullptr, "\n\r", &save) : nullptr;
        if (!rest)
            continue;
        char *value;
        char *quote = strchr(rest, '"');
        if (quote)
            value = strtok_r(quote + 1, "#\"\n\r", &save);
        else
            value = strtok_r(rest, "# =;\n\t\r", &save);
        if (!value || strcmp(key, "consolidate") != 0)
            continue;
        g_consolidate = strchr("yY1", value[0]) && value[0] ? 0 : 1;
        ERRLOG_report("consolidate = %d ", g_consolidate);
    }
    fclose(f);
}

void read_config(void) { read_config_file("zv.conf"); }

void read_options(const XLT_PROGRAM *prog, int argc, char **argv)
{
    std::vector<std::pair<int, std::string>> given;
    int c;
    while ((c = getopt(argc, argv, "Dd:hvt")) != -1)
        given.emplace_back(c, optarg ? optarg : "");
    read_config();
    for (auto &[opt, arg] : given) {
        switch (opt) {
        case 'D':
            xlt_debug = show_engine_msg = show_oscreen = show_packet = 1;
            break;
        case 'd':
            xlt_debug = 1;
            set_debug_flags(arg.c_str());
            print_debug_flags();
            break;
        case 'h':
            fflush(stdout);
            exit(0);
        case 'v':
            OLD_print_version(prog->version);
        case 't':
            xlt_test = 1;
            break;
        default:
            break;
        }
        debug_mode = xlt_debug;
    }
}

// ---- Hub link ------------------------------------------------------------------------

int INIT_tcp_connect_try(const char *host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    int fd = -1;
    if (getaddrinfo(host, service, &hints, &res) == 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) < 0) {
            close(fd);
            fd = -1;
        }
        int on = 1; // a screen update is many small frames: do not hold them back
        if (fd >= 0)
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        freeaddrinfo(res);
    }
    if (fd < 0)
        trace_debug("connect() failed for \"%s:%d\"\n", host, port);
    return fd;
}

void set_server(int fd)
{
    xlt_hub_fd = fd;
    trace_debug("connected to server: %d\n", fd);
}

void send_ack(const char *text)
{
    trace_debug("Sending Ack %s\n", text);
    if (xlt_hub_fd >= 0)
        send_zvmsgx(xlt_hub_fd, ZV_ID_RPORT, ZV_MSG_POS_REPLY, 0, nullptr, text, int(strlen(text)));
}

void ack_ok(void) { send_ack("OK\x03"); }
void ack_digits(void) { send_ack("12345678\x03"); }
void ack_zeros(void) { send_ack("000000000000\x03"); }

// ---- Keep-alive ----------------------------------------------------------------------

int touch_keepalive(const char *program_path)
{
    char path[30];
    int n = snprintf(path, sizeof path, "/tmp/%s", base_name(program_path));
    if (n < 0 || n >= int(sizeof path))
        return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? 0 : -1;
    ssize_t w = write(fd, "ImOk", 4);
    close(fd);
    return w == 4 ? 0 : -1;
}

// ---- Packet reassembly -----------------------------------------------------------------

void XLT_ASSEMBLER_init(XLT_ASSEMBLER *a, XLT_ASSEMBLE form, void (*dispatch)(const char *, int, int))
{
    memset(a, 0, sizeof *a);
    a->form = form;
    a->dispatch = dispatch;
    a->cap = form == XLT_ASSEMBLE_WIDE ? XLT_CARRY_WIDE : XLT_CARRY_SIZE;
}

static void dispatch_one(XLT_ASSEMBLER *a, const char *start, int len, int more)
{
    if (len >= XLT_PACKET_SIZE) {
        ERRLOG_report("POS packet of %d bytes is longer than %d and was dropped", len, XLT_PACKET_SIZE - 1);
        return;
    }
    memset(a->packet, 0, sizeof a->packet);
    memcpy(a->packet, start, size_t(len));
    a->dispatch(a->packet, len, a->form == XLT_ASSEMBLE_NEXT ? more : 0);
}

void XLT_assemble(XLT_ASSEMBLER *a, const char *bytes, int n)
{
    if (n <= 0)
        return;
    if (a->partial) {
        if (a->len + n > a->cap) {
            ERRLOG_report("unfinished POS packet longer than %d bytes was dropped", a->cap);
            a->partial = 0;
            a->len = 0;
            XLT_assemble(a, bytes, n);
            return;
        }
        memcpy(a->carry + a->len, bytes, size_t(n));
        a->len += n;
        a->partial = 0;
    } else {
        const char *stx = static_cast<const char *>(memchr(bytes, STX, size_t(n)));
        if (!stx) {
            a->len = 0;
            return;
        }
        int skip = int(stx - bytes);
        int keep = n - skip;
        if (keep > a->cap) {
            ERRLOG_report("POS data of %d bytes without a packet end was dropped", keep);
            a->len = 0;
            return;
        }
        memcpy(a->carry, stx, size_t(keep));
        a->len = keep;
    }
    int scan = 0;
    for (;;) {
        char *etx = static_cast<char *>(memchr(a->carry + scan, ETX, size_t(a->len - scan)));
        if (!etx) {
            memmove(a->carry, a->carry + scan, size_t(a->len - scan));
            a->len -= scan;
            a->partial = 1;
            return;
        }
        int end = int(etx - a->carry) + 1;
        char *next = static_cast<char *>(memchr(a->carry + end, STX, size_t(a->len - end)));
        dispatch_one(a, a->carry + scan, end - scan, next != nullptr);
        if (!next) {
            a->len = 0;
            return;
        }
        scan = int(next - a->carry);
    }
}

// ---- Main loop -----------------------------------------------------------------------

// While on, the records one read of POS bytes produces are gathered into as
// few segments as possible; turning it off sends them at once.
static void cork_hub_link(int on)
{
    if (xlt_hub_fd >= 0)
        setsockopt(xlt_hub_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

static void assemble_corked(XLT_ASSEMBLER *a, const char *bytes, int n)
{
    if (n <= 0)
        return;
    cork_hub_link(1);
    XLT_assemble(a, bytes, n);
    cork_hub_link(0);
}

[[noreturn]] static void exit_graceful(const XLT_PROGRAM *prog) { ERRLOG_fatal("%s exiting gracefully.", prog->name); }

[[noreturn]] static void Mainloop(const XLT_PROGRAM *prog, const char *program_path)
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The stop signals are taken only while waiting, so none is lost between passes.
    sigset_t stops, wait_mask;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);

    trace_debug("%s entering Mainloop\n", prog->name);
    static XLT_ASSEMBLER assembler;
    XLT_ASSEMBLER_init(&assembler, prog->assemble, prog->dispatch);
    HUBSTRIP strip;
    HUBSTRIP_init(&strip);
    const int read_size = prog->assemble == XLT_ASSEMBLE_WIDE ? XLT_CARRY_WIDE : XLT_CARRY_SIZE;
    static char in[XLT_CARRY_WIDE];
    static char pos[XLT_CARRY_WIDE + HUBSTRIP_HOLD_MAX];

    for (;;) {
        if (prog->keepalive)
            touch_keepalive(program_path);
        pollfd pfd{xlt_hub_fd, POLLIN, 0};
        timespec one_second{1, 0};
        int ready = ppoll(&pfd, xlt_hub_fd >= 0 ? 1 : 0, &one_second, &wait_mask);
        if (stop_signal)
            exit_graceful(prog);
        if (ready <= 0) {
            // Bytes held as a possible broadcast frame are POS data after all.
            int held = HUBSTRIP_flush(&strip, pos);
            assemble_corked(&assembler, pos, held);
            continue;
        }
        ssize_t n = read(xlt_hub_fd, in, size_t(read_size));
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN)
                trace_debug("error reading xlator port\n");
            continue;
        }
        if (n == 0) {
            trace_debug("unexpected end of file\n");
            exit(-4);
        }
        int m = HUBSTRIP_feed(&strip, in, int(n), pos);
        assemble_corked(&assembler, pos, m);
    }
}

int translator_main(const XLT_PROGRAM *prog, int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN); // a closed hub link shows as end of file on the next read
    read_options(prog, argc, argv);
    int fd = INIT_tcp_connect_try("127.0.0.1", 10162);
    if (fd >= 0 && send_zvmsgx(fd, ZV_ID_RPORT, ZV_MSG_REGISTER, ZV_POS_DATA, prog->name, nullptr, 0) < 0)
        trace_debug("unable to register with server\n");
    set_server(fd);
    for (const XLT_COMMAND *c = prog->commands; c && c->name; c++)
        attach_command(c->name, c->handler);
    Mainloop(prog, argc > 0 ? argv[0] : prog->name);
}
