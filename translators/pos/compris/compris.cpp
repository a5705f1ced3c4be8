// The Compris text-call parser.
#include "translators/pos/compris/compris.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "runtime/framer.h"
#include "translators/framework/hublink.h"
#include "translators/framework/old/oldinit.h"
#include "translators/framework/screen_item.h" // sat_int

// Turns one framed text call from the POS into either a record sent at once or an order line.
// Bytes pass from compris_input through the framer to compris_handle_packet, which acknowledges
// the frame, splits it into tokens, finds the row in calls and lets act fill a Call. Lines that
// act hands back go to the order-list engine when consolidate_flag is set, and straight out
// through send_line otherwise. The file-wide last_total links separate calls: OrderTotal stores it
// and a later FinishOrder reports it. compris_build must point at the wanted build before input
// arrives, since both the matching and the traces read it.
extern char **environ;

namespace {

// These codes are identities, not row positions: calls is searched by name and may be ordered
// freely. The matched code also travels in the line's pad field.
enum : int32_t {
    CANCEL_ORDER = 1,
    CLEAR_ITEM = 2,
    CLEAR_ORDER = 3,
    END_OF_DAY = 4,
    EXECUTE_COMMAND = 5,
    FINISH_ORDER = 6,
    ITEM_CONDIMENT = 7,
    ITEM_DISCOUNT = 8,
    ITEM_MODIFIER = 9,
    ORDER_DISCOUNT = 10,
    ORDER_ITEM = 11,
    ORDER_MESSAGE_AMOUNT = 12,
    ORDER_MESSAGE_TEXT = 13,
    ORDER_TAX = 14,
    ORDER_TOTAL = 15,
    CLOSE = 16,
    REDISPLAY_ORDER = 17,
    SET_ACTIVE_DISPLAY = 18,
    SET_DATE_TIME = 19,
    START_NEW_ORDER = 20,
    START_OF_DAY = 21,
    VOID_ITEM = 22,
    CHECK_OCS_HEALTH = 23,
    SET_DATE_AND_TIME = 24,
    OPEN = 25,
    ORDER_TENDER = 26,
    NOTHING = 27,
    TEST_SLEEP = 100,
};

// Argument positions in act count tokens from the name as 0, so a minimum of 7 for OrderItem
// covers tokens 0 to 6. A minimum of 0 lets the name stand alone, and a missing argument is then
// caught by number instead.
const COMPRIS_CALL calls[] = {
    {ORDER_ITEM, 7, "OrderItem"},
    {ORDER_TAX, 5, "OrderTax"},
    {ORDER_TOTAL, 3, "OrderTotal"},
    {START_NEW_ORDER, 0, "StartNewOrder"},
    {ITEM_CONDIMENT, 6, "ItemCondiment"},
    {ITEM_MODIFIER, 4, "ItemModifier"},
    {ITEM_DISCOUNT, 7, "ItemDiscount"},
    {VOID_ITEM, 6, "VoidItem"},
    {CLEAR_ITEM, 3, "ClearItem"},
    {CLEAR_ORDER, 2, "ClearOrder"},
    {CANCEL_ORDER, 2, "CancelOrder"},
    {END_OF_DAY, 2, "EndOfDay"},
    {FINISH_ORDER, 0, "FinishOrder"},
    {ORDER_DISCOUNT, 5, "OrderDiscount"},
    {ORDER_MESSAGE_AMOUNT, 5, "OrderMessageAmount"},
    {ORDER_MESSAGE_TEXT, 4, "OrderMessageText"},
    {CLOSE, 2, "Close"},
    {OPEN, 2, "Open"},
    {REDISPLAY_ORDER, 2, "ReDisplayOrder"},
    {SET_ACTIVE_DISPLAY, 2, "SetActiveDisplay"},
    {SET_DATE_TIME, 9, "SetDateTime"},
    {SET_DATE_AND_TIME, 8, "SetDateAndTime"},
    {START_OF_DAY, 8, "StartOfDay"},
    {EXECUTE_COMMAND, 3, "ExecuteCommand"},
    {CHECK_OCS_HEALTH, 1, "CheckOcsHealth"},
    {ORDER_TENDER, 6, "OrderTender"},
    {TEST_SLEEP, 2, "TestSleep"},
    {NOTHING, 0, "Nothing"},
};

// The call being parsed.
struct Call {
    char **tokens;
    int ntokens;
    // Set by number and set_clock and read once act has returned; a marked call yields a log line
    // and no order line.
    int invalid;
    const COMPRIS_CALL *row;
    OldOrderItem line;
};

FRAMER *framer;
// Amount of the latest OrderTotal, back to 0 at each StartNewOrder. Finishing leaves it alone, so
// an EndOfDay tender after the finish can still carry it.
int32_t last_total;

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...)
{
    if (compris_build->traces_in_debug && !debug_level)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    // Flushed at each trace so the text appears at once even when stdout is a pipe or a file.
    fflush(stdout);
}

// Argument n as a number of digits only; 0 and the call marked invalid
// otherwise. Saturates rather than wraps.
int32_t number(Call *c, int n)
{
    // The empty token is tested apart because it holds no digit that could fail the digit test. A
    // sign also makes the call invalid here, unlike in plain_number.
    if (n >= c->ntokens || !str_is_digits(c->tokens[n]) || !c->tokens[n][0]) {
        c->invalid = 1;
        return 0;
    }
    int64_t v = 0;
    for (const char *p = c->tokens[n]; *p; p++)
        if ((v = v * 10 + (*p - '0')) > INT32_MAX)
            return INT32_MAX;
    return int32_t(v);
}

// Argument n as atoi reads it (sign, digits up to the first other
// character), saturated; 0 beyond the last token.
int32_t plain_number(const Call *c, int n)
{
    if (n >= c->ntokens)
        return 0;
    const char *p = c->tokens[n];
    bool minus = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if (v <= INT32_MAX)
            v = v * 10 + (*p - '0');
    return sat_int(minus ? -v : v);
}

const char *arg(const Call *c, int n) { return n < c->ntokens ? c->tokens[n] : ""; }

// Argument n as the line's text: 31 characters at most, the first "##"
// made two blanks.
void text(Call *c, int n, bool cut_trailing)
{
    char *m = c->line.cod.mnemonic;
    // The cut to 31 characters comes first, so a "##" is found only if both its characters lie
    // within them.
    snprintf(m, 32, "%s", arg(c, n));
    if (char *hashes = strstr(m, "##")) {
        trace("Chopping out ##: %s\n", m);
        hashes[0] = hashes[1] = ' ';
    }
    // Trimming after the replacement matters: "Fries##" first becomes "Fries" and two blanks,
    // which an order item then loses. Condiments, discounts and messages pass false and keep them.
    if (cut_trailing)
        str_trim(m, ' ', 0);
}

void line_kind(Call *c, int32_t kind) { c->line.cod.type = kind; }

void send_now(Call *c, int32_t kind) { pos_send_cod(&c->line.cod, kind); }

// A line sent as it comes (the engine off): addressed by the POS's line id.
void send_line(OldOrderItem *line)
{
    // The engine is bypassed on this path, so the id and the negative discount price have to be
    // settled here before the record leaves.
    line->cod.item_id = line->ndx;
    if (line->cod.type == ZV_COD_ORDER_DISCOUNT || line->cod.type == ZV_COD_ITEM_DISCOUNT)
        line->cod.price = OLD_discount_price(line->cod.price);
    pos_send_cod(&line->cod, line->cod.type);
}

bool one_or_two_digits(const char *s) { return str_is_digits(s) && (strlen(s) == 1 || strlen(s) == 2); }

void run_date(const char *when)
{
    // The date string is an argument of its own and no shell parses it. The array ends in a null
    // pointer, as posix_spawn requires.
    const char *const argv[] = {"date", when, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/date", nullptr, nullptr, const_cast<char *const *>(argv), environ);
    if (rc != 0) {
        // posix_spawn returns its error code instead of setting errno, so it is copied there for
        // the report.
        errno = rc;
        ERRLOG_report_errno("could not run /bin/date");
        return;
    }
    // A signal can interrupt the wait; repeating it on EINTR makes sure the child is reaped and
    // does not stay behind as a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void set_clock(Call *c)
{
    char when[13];
    // Tokens 2 to 6 are month, day, year, hour and minute. The mark is tested first, so a call
    // whose argument 1 was not a number leaves the clock alone.
    if (c->invalid || compris_date_arg(arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5), arg(c, 6), when) != 0) {
        c->invalid = 1;
        return;
    }
    trace("setting the clock: /bin/date %s\n", when);
    compris_set_clock(when);
}

void execute_command(Call *c)
{
    // The table asks for three tokens only, while the command word is the fourth; without one the
    // call does nothing.
    if (c->ntokens <= 3)
        return;
    char *word = str_lower(c->tokens[3]);
    if (!strcmp(word, "reload")) {
        if (xlt_hub)
            ZVCLIENT_send(xlt_hub, ZV_MSG_RELOAD, ZV_ID_RPORT, 0, nullptr, nullptr, 0);
    } else if (!strcmp(word, "test")) {
        trace("this is a test of the exec command\n");
    }
}

void order_tender(Call *c)
{
    int32_t v[6];
    // Arguments 1 to 6 are read by plain_number, so negative amounts pass and a missing or odd one
    // becomes 0 without marking the call invalid.
    for (int i = 0; i < 6; i++)
        v[i] = plain_number(c, i + 1);
    trace("orderTender(%i,%i,%i,%i,%i,%i)\n", v[0], v[1], v[2], v[3], v[4], v[5]);
    ZV_COD &cod = c->line.cod;
    cod.qty = v[0];
    cod.order_no = v[1];
    // Three of the numbers ride as raw 4-byte integers, in the machine's byte order, at bytes 64
    // to 75 of the text field. That is beyond the 32 bytes text can write, and the receiver has to
    // read them as binary.
    memcpy(cod.mnemonic + 64, &v[2], 4);
    memcpy(cod.mnemonic + 68, &v[3], 4);
    memcpy(cod.mnemonic + 72, &v[4], 4);
    cod.price = v[5];
    send_now(c, ZV_COD_ORDER_TENDER);
}

// Acts on a matched call; true when it built a line to hand on.
bool act(Call *c)
{
    OldOrderItem &l = c->line;
    ZV_COD &cod = l.cod;
    switch (c->row->code) {
    case ORDER_ITEM: {
        line_kind(c, ZV_COD_ORDER_ITEM);
        cod.qty = number(c, 2);
        cod.price = number(c, 3);
        text(c, 4, true);
        cod.family = number(c, 5);
        l.ndx = number(c, 6);
        // Two for 439 gives a unit price of 219.5. The quantity test also keeps a 0 from being
        // divided by.
        cod.uprice = cod.qty > 0 ? float(double(cod.price) / cod.qty) : float(cod.price);
        return true;
    }
    case ORDER_TAX: {
        int32_t tax = number(c, 2);
        // Tested here and not left to the caller, because the record would already have been sent
        // by the time act returns.
        if (c->invalid) {
            ERRLOG_report("invalid tax value %s", arg(c, 2));
            return false;
        }
        cod.price = tax;
        send_now(c, ZV_COD_ORDER_TAX);
        return false;
    }
    case ORDER_TOTAL: {
        int32_t total = number(c, 2);
        if (c->invalid) {
            ERRLOG_report("invalid total value %s", arg(c, 2));
            return false;
        }
        last_total = total;
        cod.price = total;
        send_now(c, ZV_COD_ORDER_TOTAL);
        return false;
    }
    case START_NEW_ORDER: {
        int32_t n = number(c, 2);
        trace("%d = Start New Order Number  for token %s \n", n, arg(c, 2));
        pos_start_order(n);
        // Cleared so that an order finished without an OrderTotal reports 0 and not the previous
        // order's amount.
        last_total = 0;
        return false;
    }
    case ITEM_CONDIMENT:
        line_kind(c, ZV_COD_ORDER_MODIFIER);
        cod.qty = number(c, 2);
        // A single condiment leaves with quantity 0, while 2 or more keep their count; item
        // discounts follow the same rule.
        if (cod.qty == 1)
            cod.qty = 0;
        cod.price = number(c, 3);
        text(c, 4, false);
        l.ndx = number(c, 5);
        return true;
    case ITEM_MODIFIER:
        line_kind(c, ZV_COD_ORDER_MODIFIER);
        text(c, 2, false);
        l.ndx = number(c, 3);
        return true;
    case ITEM_DISCOUNT:
        line_kind(c, ZV_COD_ITEM_DISCOUNT);
        cod.qty = number(c, 2);
        if (cod.qty == 1)
            cod.qty = 0;
        cod.price = number(c, 3);
        text(c, 4, false);
        l.ndx = number(c, 6);
        return true;
    case VOID_ITEM:
        // A void and a clear both become a clear line. The void brings its own quantity and price
        // and names its line in argument 5; the clear uses quantity 1 and argument 2.
        line_kind(c, ZV_COD_ORDER_CLEAR);
        cod.qty = number(c, 2);
        cod.price = number(c, 3);
        l.ndx = number(c, 5);
        return true;
    case CLEAR_ITEM:
        line_kind(c, ZV_COD_ORDER_CLEAR);
        cod.qty = 1;
        l.ndx = number(c, 2);
        return true;
    case CLEAR_ORDER:
        pos_clear_order();
        return false;
    case CANCEL_ORDER:
        pos_cancel_order();
        return false;
    case END_OF_DAY:
        // Only builds with this flag answer EndOfDay, with a tender for the order in argument 2 at
        // the last total.
        if (compris_build->end_of_day_tenders) {
            cod.order_no = number(c, 2);
            cod.price = last_total;
            send_now(c, ZV_COD_ORDER_TENDER);
        }
        return false;
    case FINISH_ORDER:
        cod.price = last_total;
        send_now(c, ZV_COD_ORDER_FINISH);
        return false;
    case ORDER_DISCOUNT:
        line_kind(c, ZV_COD_ORDER_DISCOUNT);
        cod.price = number(c, 2);
        text(c, 3, false);
        l.ndx = number(c, 4);
        return true;
    case ORDER_MESSAGE_TEXT:
        text(c, 2, false);
        send_now(c, ZV_COD_ORDER_MESSAGE);
        return false;
    case CLOSE:
        send_now(c, ZV_COD_CLOSE);
        return false;
    case SET_DATE_TIME:
    case SET_DATE_AND_TIME:
        set_clock(c);
        return false;
    case EXECUTE_COMMAND:
        execute_command(c);
        return false;
    case CHECK_OCS_HEALTH:
        // The caller checks argument 1 of every call, but this one may come without arguments, so
        // the mark is taken back and nothing is logged.
        c->invalid = 0;
        return false;
    case ORDER_TENDER:
        order_tender(c);
        return false;
    default: // OrderMessageAmount, Open, ReDisplayOrder, SetActiveDisplay, StartOfDay, TestSleep
        return false;
    }
}

const COMPRIS_CALL *match(const char *token)
{
    const COMPRIS_BUILD *b = compris_build;
    for (int i = 0; i < b->searched; i++) {
        // A build without OrderTender passes over its row, so the call is reported as unmatched.
        if (b->calls[i].code == ORDER_TENDER && !b->order_tender)
            continue;
        const char *name = b->calls[i].name;
        // In prefix mode the first row that fits wins. No name in the table begins another today;
        // a new row that breaks this would depend on its place in the table.
        if (b->exact_names ? !strcmp(name, token) : !strncmp(name, token, strlen(name)))
            return &b->calls[i];
    }
    return nullptr;
}

void deliver(const unsigned char *frame, int len) { compris_handle_packet(frame, len); }

} // namespace

// Every build searches the rows before "Nothing".
const COMPRIS_BUILD compris_zvcom = {calls, 27, 0, 1, 0, 1};
const COMPRIS_BUILD compris_zvcom_b = {calls, 27, 0, 1, 1, 1};
const COMPRIS_BUILD compris_zvwand = {calls, 27, 1, 0, 0, 0};
const COMPRIS_BUILD *compris_build = &compris_zvcom;
void (*compris_set_clock)(const char *when) = run_date;

int compris_date_arg(const char *month, const char *day, const char *year, const char *hour, const char *minute,
                     char out[13])
{
    if (!one_or_two_digits(month) || !one_or_two_digits(day) || !one_or_two_digits(hour) ||
        !one_or_two_digits(minute) || !str_is_digits(year) || strlen(year) != 4)
        return -1;
    // Twelve digits and the terminator fill the 13 bytes exactly: 3, 7, 2024, 9 and 5 give
    // 030709052024.
    snprintf(out, 13, "%02d%02d%02d%02d%s", atoi(month), atoi(day), atoi(hour), atoi(minute), year);
    return 0;
}

int compris_start(void)
{
    framer = OLD_text_call_framer(128, deliver);
    if (!framer)
        return -1;
    last_total = 0;
    pos_open_orders_only = 1;
    return 0;
}

void compris_input(const unsigned char *bytes, int n)
{
    // Bytes that come before compris_start has made the framer are dropped.
    if (framer)
        FRAMER_feed(framer, bytes, n);
}

void compris_handle_packet(const unsigned char *frame, int len)
{
    static const unsigned char ack = 0x06;
    // Acknowledged before any parsing, so the POS gets its answer even for a call that is then
    // refused.
    OLD_reply_serial(&ack, 1);
    if (len < 2)
        return;
    // The search starts after the STX and stops at the first ETX, which leaves the LRC byte out of
    // the text.
    const unsigned char *etx = static_cast<const unsigned char *>(memchr(frame + 1, 0x03, size_t(len - 1)));
    if (!etx) {
        ERRLOG_report("no ETX found in message");
        return;
    }
    char textbuf[130];
    size_t n = size_t(etx - (frame + 1));
    // The text is at most len - 2 bytes, so a frame must not exceed 131 bytes for it and its
    // terminator to fit textbuf.
    memcpy(textbuf, frame + 1, n);
    textbuf[n] = '\0';
    trace("received this packet %s\n", textbuf);

    // Zeroed for each frame, so fields a call does not set go out as 0 and nothing lingers from
    // the call before.
    Call c = {};
    c.tokens = str_split(textbuf, "(,)\n\x02\x03", &c.ntokens);
    if (c.ntokens < 1) {
        ERRLOG_report("no delimters found");
        return;
    }
    c.row = match(c.tokens[0]);
    if (!c.row) {
        ERRLOG_report("could not match token %s", c.tokens[0]);
        return;
    }
    if (c.row->min_tokens > c.ntokens) {
        ERRLOG_report("mismatch of tokens for command %s", c.row->name);
        return;
    }
    c.line.used = 1;
    c.line.st = OLD_ST_ACTIVE;
    c.line.pad = c.row->code;
    // Argument 1 is checked for its digits only; the value is not kept here.
    number(&c, 1);
    bool has_line = act(&c);
    if (c.invalid) {
        ERRLOG_report("invalid token in packet of %s", c.row->name);
        return;
    }
    if (!has_line)
        return;
    if (consolidate_flag)
        pos_handle_item(&c.line);
    else
        send_line(&c.line);
}

int compris_zvcom_main(int argc, char **argv, const char *version, const COMPRIS_BUILD *build)
{
    const OLD_PROGRAM program = {.name = "zvcom",
                                 .version = version,
                                 .exit_name = "compris",
                                 .usage = nullptr,
                                 .read_size = 128,
                                 .read_error = "error reading compris port",
                                 .serial = {9600, 8, 'N', 1},
                                 .flags = OLD_CONF_LINES | OLD_PORT_OPTIONAL | OLD_COM_LOG,
                                 .start = compris_start,
                                 .input = compris_input};
    // Set before the program runs, because the first trace or match already depends on it.
    compris_build = build;
    return old_translator_main(&program, argc, argv);
}
