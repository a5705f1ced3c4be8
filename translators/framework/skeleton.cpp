// Start-up, read loop and packet reassembly of the single-POS translators of
// the newer framework.
#include "translators/framework/skeleton.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/errlog.h"
#include "runtime/zvprog.h"
#include "translators/framework/command.h"
#include "translators/framework/hublink.h"
#include "translators/framework/options.h"
#include "translators/framework/oscreen.h"

namespace {

const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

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
    static const char stx[] = {STX, 0}, etx[] = {ETX, 0}, soh[] = {SOH, 0}, stx_soh[] = {STX, SOH, 0},
                      etx_eot[] = {ETX, EOT, 0};
    strcpy(a->starts, form == XLT_ASSEMBLE_SOH ? soh : form == XLT_ASSEMBLE_EITHER ? stx_soh : stx);
    strcpy(a->ends, form == XLT_ASSEMBLE_EITHER ? etx_eot : etx);
}

void XLT_ASSEMBLER_framing(XLT_ASSEMBLER *a, char start, char end)
{
    a->starts[0] = start;
    a->starts[1] = 0;
    a->ends[0] = end;
    a->ends[1] = 0;
}

void XLT_ASSEMBLER_program(XLT_ASSEMBLER *a, const XLT_PROGRAM *prog, XLT_ASSEMBLE form)
{
    XLT_ASSEMBLER_init(a, form, prog->dispatch);
    // A program naming its own packet bytes (receipt printers) replaces the
    // form's STX .. ETX.
    if (prog->start != STX || prog->end != ETX)
        XLT_ASSEMBLER_framing(a, prog->start, prog->end);
    a->inner_starts = prog->inner_starts;
    a->opening_letters = prog->opening_letters;
}

const char *XLT_find_any(const char *bytes, size_t n, const char *set)
{
    if (!set[1])
        return static_cast<const char *>(memchr(bytes, set[0], n));
    for (size_t i = 0; i < n; i++)
        if (bytes[i] && strchr(set, bytes[i]))
            return bytes + i;
    return nullptr;
}

static int tells_next(XLT_ASSEMBLE form)
{
    return form == XLT_ASSEMBLE_NEXT || form == XLT_ASSEMBLE_SOH || form == XLT_ASSEMBLE_EITHER;
}

static void dispatch_one(XLT_ASSEMBLER *a, const char *start, int len, int more)
{
    if (len >= XLT_PACKET_SIZE) {
        ERRLOG_report("POS packet of %d bytes is longer than %d and was dropped", len, XLT_PACKET_SIZE - 1);
        return;
    }
    memset(a->packet, 0, sizeof a->packet);
    memcpy(a->packet, start, size_t(len));
    a->dispatch(a->packet, len, tells_next(a->form) ? more : 0);
}

static int is_start(const XLT_ASSEMBLER *a, char c) { return c && strchr(a->starts, c) != nullptr; }

// The first byte among n that ends a packet (its end byte, or a start byte
// that begins the next one), or null.
static const char *find_mark(const XLT_ASSEMBLER *a, const char *bytes, size_t n)
{
    if (a->inner_starts)
        return XLT_find_any(bytes, n, a->ends);
    char marks[sizeof a->starts + sizeof a->ends];
    strcpy(marks, a->starts);
    strcat(marks, a->ends);
    return XLT_find_any(bytes, n, marks);
}

// A packet whose end never came: a new start byte began the next one. Logged
// once for a run of them; the next whole packet ends the run.
static void drop_broken(XLT_ASSEMBLER *a, int len)
{
    if (!a->broken)
        ERRLOG_report("unfinished POS packet of %d bytes was dropped: a new packet began before its end", len);
    a->broken = 1;
}

// Whether a new packet begins at offset at of a packet whose inner start
// bytes open its records (see opening_letters in skeleton.h).
static int begins_inside(const XLT_ASSEMBLER *a, const char *packet, int len, int at)
{
    if (!is_start(a, packet[at]))
        return 0;
    return at == 1 || (at + 1 < len && packet[at + 1] && strchr(a->opening_letters, packet[at + 1]));
}

static void dispatch_whole(XLT_ASSEMBLER *a, const char *start, int len, int more)
{
    for (int at = 1; a->opening_letters && at < len; at++) {
        if (begins_inside(a, start, len, at)) {
            drop_broken(a, at);
            start += at;
            len -= at;
            at = 0;
        }
    }
    a->broken = 0;
    dispatch_one(a, start, len, more);
}

// Ends the carried packet with the first n bytes of a read, up to its mark
// (an end byte, or a start byte that breaks it). Returns how many bytes of
// the read it took.
static int finish_carried(XLT_ASSEMBLER *a, const char *bytes, int n)
{
    const char *mark = find_mark(a, bytes, size_t(n));
    int take = !mark ? n : int(mark - bytes) + (is_start(a, *mark) ? 0 : 1);
    if (a->len + take > a->cap) {
        ERRLOG_report("unfinished POS packet longer than %d bytes was dropped", a->cap);
        a->partial = 0;
        a->len = 0;
        return 0; // its rest has no start byte: the scan passes over it
    }
    memcpy(a->carry + a->len, bytes, size_t(take));
    a->len += take;
    if (!mark)
        return take;
    a->partial = 0;
    if (is_start(a, *mark)) {
        drop_broken(a, a->len);
    } else {
        const char *next = XLT_find_any(bytes + take, size_t(n - take), a->starts);
        dispatch_whole(a, a->carry, a->len, next != nullptr);
    }
    a->len = 0;
    return take;
}

// Every complete packet is cut out of the read before its unfinished tail,
// if any, is carried; a packet runs from a start byte to the first end byte,
// and a start byte before that end begins a new packet.
int XLT_assemble(XLT_ASSEMBLER *a, const char *bytes, int n)
{
    if (n <= 0)
        return 0;
    if (a->partial && a->held && a->held())
        return 0;
    const char *p = bytes, *end = bytes + n;
    if (a->partial)
        p += finish_carried(a, bytes, n);
    while (!a->partial) {
        const char *start = XLT_find_any(p, size_t(end - p), a->starts);
        if (!start)
            return n;
        const char *mark = find_mark(a, start + 1, size_t(end - start - 1));
        if (!mark) {
            int keep = int(end - start);
            if (keep > a->cap) {
                ERRLOG_report("POS data of %d bytes without a packet end was dropped", keep);
                return n;
            }
            memcpy(a->carry, start, size_t(keep));
            a->len = keep;
            a->partial = 1;
            return n;
        }
        p = mark;
        if (is_start(a, *mark)) {
            drop_broken(a, int(mark - start));
            continue;
        }
        if (a->held && a->held())
            return int(start - bytes);
        p = mark + 1;
        const char *next = XLT_find_any(p, size_t(end - p), a->starts);
        dispatch_whole(a, start, int(p - start), next != nullptr);
    }
    return n;
}

// ---- Read loops ------------------------------------------------------------------------

void escape_eq_nul(char *bytes, int n, char *last)
{
    if (n <= 0)
        return;
    if (last && *last == '=' && bytes[0] == '\0')
        bytes[0] = char(0xFF);
    for (int i = 1; i < n; i++)
        if (bytes[i] == '\0' && bytes[i - 1] == '=')
            bytes[i] = char(0xFF);
    if (last)
        *last = bytes[n - 1];
}

namespace {

struct LOOP_FORM {
    int read_size;
    int escape;
    int keepalive;
    int wide; // the wide reassembly whatever the program names
};
const LOOP_FORM LOOP_FORMS[] = {
    {XLT_CARRY_SIZE, 0, 0, 0}, // XLT_LOOP_BASIC
    {XLT_CARRY_SIZE, 1, 0, 0}, // XLT_LOOP_ESCAPE
    {XLT_CARRY_WIDE, 0, 1, 1}, // XLT_LOOP_WIDE_KEEPALIVE
};

} // namespace

// ---- Main loop -----------------------------------------------------------------------

namespace {

// What differs between the framework's forms.
struct FORM_RULES {
    XLT_COD_FORM cod;
    int no_hub_status; // without a hub at start: -1 run on, else end with it
    int stop_status;   // on SIGINT or SIGTERM
    int stop_line;     // log "<name> exiting gracefully." on the way out
};
const FORM_RULES form_rules[] = {
    /* XLT_FORM_STANDARD */ {{nullptr, 0}, -1, 2, 1},
    /* XLT_FORM_2009 */ {{"orderMessages:631", 1}, 0, 0, 0},
};

const XLT_PROGRAM *program;
const char *program_path;
const LOOP_FORM *loop_form;
XLT_ASSEMBLER assembler;

// POS bytes not taken yet: the rest of a read whose packets wait for room in
// the hub link. While any wait, the link reads nothing more from the hub.
char pending[2 * (ZVCLIENT_RX_SIZE + HUBSTRIP_HOLD_MAX)];
int pending_len;
char last_byte; // of the stream taken so far

// The link has less room than a packet's records may need: the program takes
// no more POS input until it has written (on_written).
int link_full(void) { return xlt_hub && XLT_hub_room(XLT_HUB_RESERVE) < XLT_HUB_RESERVE; }

// The records of the packets taken in one go leave the link together.
void take_some(void)
{
    // Handed over in the read sizes the program's loop is made for.
    const int chunk = program->assemble == XLT_ASSEMBLE_WIDE ? XLT_CARRY_WIDE : loop_form->read_size;
    static char read_buf[XLT_CARRY_WIDE];
    ZVCLIENT_cork(xlt_hub, 1);
    int at = 0;
    while (at < pending_len) {
        int len = pending_len - at < chunk ? pending_len - at : chunk;
        memcpy(read_buf, pending + at, size_t(len));
        char before = last_byte;
        if (loop_form->escape)
            escape_eq_nul(read_buf, len, &last_byte);
        int took = XLT_assemble(&assembler, read_buf, len);
        at += took;
        if (took < len) { // held: the rest is escaped again when it is taken
            last_byte = took > 0 ? read_buf[took - 1] : before;
            break;
        }
    }
    pending_len -= at;
    memmove(pending, pending + at, size_t(pending_len));
    ZVCLIENT_cork(xlt_hub, 0);
    OSCREEN_catch_up();
}

// Takes what waits while the link has room. What still waits then waits for
// the written callback: the link is full, so it has queued bytes to write.
void take_pending(void)
{
    do
        take_some();
    while (pending_len > 0 && !link_full());
    ZVCLIENT_hold_input(xlt_hub, pending_len > 0);
}

void on_pos_bytes(const unsigned char *bytes, int n, void *)
{
    if (program->on_read)
        program->on_read((const char *)bytes, n);
    if (n > int(sizeof pending) - pending_len) { // only held-back broadcast bytes come while held
        ERRLOG_report("%d POS bytes dropped: %d wait for room in the hub link", n, pending_len);
        return;
    }
    memcpy(pending + pending_len, bytes, size_t(n));
    pending_len += n;
    take_pending();
}

// The hub took queued records: the order's latest state, then the input
// held back, as room allows.
void on_written(void *)
{
    OSCREEN_catch_up();
    if (pending_len > 0 && !link_full())
        take_pending();
}

int keepalive_h(void *)
{
    touch_keepalive(program_path);
    return 0;
}

int unused_option(int, const char *, void *) { return 0; }

} // namespace

int translator_main(const XLT_PROGRAM *prog, int argc, char **argv)
{
    program = prog;
    program_path = argc > 0 ? argv[0] : prog->name;
    // The framework keeps the system log's default identity and reads its
    // options itself (zv.conf first, then the options).
    static const ZVPROG_SPEC spec = {.name = prog->name,
                                     .version = prog->version,
                                     .version_line = "%.0s%s\n", // the version text alone
                                     .optstring = "",
                                     .std = 0,
                                     .flags = ZVPROG_NO_LOG_IDENT | ZVPROG_IGNORE_UNKNOWN,
                                     .usage = nullptr,
                                     .option = unused_option,
                                     .usage_status = 0};
    ZVPROG_options(&spec, 1, argv, nullptr);
    read_options(prog->version, argc, argv);
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    const FORM_RULES &rules = form_rules[prog->form];
    xlt_cod_form = rules.cod;
    loop_form = &LOOP_FORMS[prog->loop];
    XLT_ASSEMBLER_program(&assembler, prog, loop_form->wide ? XLT_ASSEMBLE_WIDE : prog->assemble);
    assembler.held = link_full;
    if (XLT_hub_open(prog->reg_name ? prog->reg_name : prog->name, prog->hub_address ? xlt_hub_address : nullptr,
                     on_pos_bytes) != 0)
        return ZVPROG_exit(1);
    ZVPROG_at_exit([](void *) { XLT_hub_close(); }, nullptr);
    if (xlt_hub)
        ZVCLIENT_on_written(xlt_hub, on_written);
    if (prog->on_hub_tried) {
        int status = prog->on_hub_tried(xlt_hub != nullptr);
        if (status >= 0)
            return ZVPROG_exit(status);
    }
    if (!xlt_hub && rules.no_hub_status >= 0)
        return ZVPROG_exit(rules.no_hub_status);
    for (const XLT_COMMAND *c = prog->commands; c && c->name; c++)
        attach_command(c->name, c->handler);
    if (prog->on_start)
        prog->on_start();
    if (prog->keepalive || loop_form->keepalive) {
        touch_keepalive(program_path);
        struct timeval second = {1, 0};
        EVENTSRV_register_timer_handler(ZVPROG_server(), 100, &second, &second, keepalive_h, nullptr);
    }
    if (prog->loop_trace_named)
        trace_debug("%s entering Mainloop\n", prog->name);
    else
        trace_debug("Entering Mainloop\n");
    int rc = ZVPROG_run();
    if (ZVPROG_stop_signal()) {
        if (rules.stop_line)
            ERRLOG_report("%s exiting gracefully.", prog->name);
        return rules.stop_status;
    }
    return rc;
}
