#include "xlator/focus.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/zvmsg.h"
#include "xlator/numtext.h"
#include "xlator/posframe.h"
#include "xlator/rebuild_timer.h"
#include "xlator/xorder.h"

#define SRC "focus"

namespace {

enum { SOH = 0x01, EOT = 0x04, ACK = 0x06, KEY_SIZE = 8, MIN_DELETE = 21 };
enum Command { NONE, SO, AD, AI, AM, TT, DD, DI, DM, EO, CO };
enum : uint32_t { ORDER_OPEN = 0x1, TT_SET = 0x4 };

// One line of the order: its key (2 characters, 4 for a modifier), the row,
// and the order's tax and total as the POS gave them with the line.
struct FocusLine {
    char key[KEY_SIZE];
    Entry entry;
    int32_t tax, total;
};

// One accepted message, zeroed before it is filled, so that two records
// compare byte for byte.
struct FocusRecord {
    int32_t code;
    FocusLine line;     // AD, AI, AM
    int32_t tax, total; // TT
    char key[KEY_SIZE]; // DD, DI, DM
};

struct Focus {
    XLATOR base;
    uint32_t flags;
    POSFRAME frame;
    FocusRecord slot[2];
    unsigned accepted;
    int nlines; // lines[0..nlines) in key order
    int full_logged;
    FocusLine lines[FOCUS_MAX_LINES];
    ZVCLIENT *hub;   // of the last accepted command, for the rebuild
    ZVCLIENT *chunk_hub; // of the chunk being read, for the acknowledgements
    REBUILD_TIMER rebuild;
    XORDER order;
    FILE *out;
};

struct CommandRow {
    const char *letters;
    Command code;
};

const CommandRow commands[] = {{"SO", SO}, {"AD", AD}, {"AI", AI}, {"AM", AM}, {"TT", TT},     {"DD", DD},
                               {"DI", DI}, {"DM", DM}, {"EO", EO}, {"CO", CO}, {nullptr, NONE}};

// Whitespace-separated integers from text[0..len); false when fewer than n.
bool scan_ints(const char *text, int len, int32_t *out, int n)
{
    const char *p = text, *end = text + len;
    for (int i = 0; i < n; i++) {
        while (p < end && isspace((unsigned char)*p))
            p++;
        const char *word = p;
        while (p < end && !isspace((unsigned char)*p))
            p++;
        if (word == p || NUMTEXT_int(word, p, &out[i]) != 0)
            return false;
    }
    return true;
}

// AD and AI: key 2, 30 characters holding line number, quantity, extended
// price, tax and total, then the description; AM the same with key 4 and 32.
int ENTRY_create(FocusLine *value, const char *text, Command code)
{
    int key_len = code == AM ? 4 : 2, field_len = code == AM ? 32 : 30;
    int32_t v[5];
    if (!scan_ints(text + 2, field_len, v, 5)) {
        ERRLOG_report_at(SRC, __LINE__, "sscanf failed on \"%s\"", text);
        return -1;
    }
    memcpy(value->key, text + 2, (size_t)key_len);
    Entry &e = value->entry;
    e.item_id = v[0];
    e.qty = v[1];
    e.price = v[2];
    value->tax = v[3];
    value->total = v[4];
    e.flags = ENTRY_DESC | ENTRY_QTY | ENTRY_PRICE | ENTRY_ITEM_ID;
    if (code == AD)
        e.flags |= ENTRY_DISCOUNT;
    if (code == AM)
        e.flags |= ENTRY_MODIFIER;
    ENTRY_setDesc(&e, text + 2 + field_len);
    return 0;
}

// Fills rec from a message; false when the message is refused.
bool parse(FocusRecord *rec, const char *text, int len)
{
    memset(rec, 0, sizeof *rec);
    if (len < 2)
        return false;
    const CommandRow *row = commands;
    while (row->letters && strncmp(row->letters, text, 2) != 0)
        row++;
    rec->code = row->code;
    switch (row->code) {
    case AD:
    case AI:
    case AM: {
        int need = row->code == AM ? 34 : 32;
        if (len < need) {
            if (debug_mode)
                ERRLOG_report_at(SRC, __LINE__, "%s command is too short: \"%s\"", row->letters, text);
            return false;
        }
        if (ENTRY_create(&rec->line, text, row->code) != 0) {
            if (row->code == AI || debug_mode)
                ERRLOG_report_at(SRC, __LINE__, "ENTRY_create() failed.");
            return false;
        }
        return true;
    }
    case TT: {
        int32_t v[2];
        if (!scan_ints(text + 2, len - 2, v, 2)) {
            ERRLOG_report_at(SRC, __LINE__, "sscanf failed on \"%s\"", text);
            return false;
        }
        rec->tax = v[0];
        rec->total = v[1];
        return true;
    }
    case DD:
    case DI:
        if (len < MIN_DELETE) {
            ERRLOG_report_at(SRC, __LINE__, "%s command is too short: \"%s\"", row->letters, text);
            return false;
        }
        memcpy(rec->key, text + 2, 2);
        return true;
    case DM: {
        if (len < MIN_DELETE) {
            if (debug_mode)
                ERRLOG_report_at(SRC, __LINE__, "DM command is too short: \"%s\"", text);
            return false;
        }
        // The key is the first four digits; with fewer, nothing matches.
        char key[KEY_SIZE] = "";
        int k = 0;
        for (int i = 2; i < len && k < 4; i++)
            if (isdigit((unsigned char)text[i]))
                key[k++] = text[i];
        if (k == 4)
            memcpy(rec->key, key, sizeof key);
        else
            strcpy(rec->key, "?");
        return true;
    }
    case SO:
    case EO:
    case CO:
        return true;
    default:
        if (debug_mode)
            ERRLOG_report_at(SRC, __LINE__, "Unrecognized POS command: \"%s\"", text);
        return false;
    }
}

// The position of key in the sorted table, or where it would go.
int find(const Focus *f, const char *key, bool *found)
{
    int i = 0;
    while (i < f->nlines && strcmp(f->lines[i].key, key) < 0)
        i++;
    *found = i < f->nlines && strcmp(f->lines[i].key, key) == 0;
    return i;
}

void store_line(Focus *f, const FocusLine *value)
{
    bool found;
    int at = find(f, value->key, &found);
    if (!found) {
        if (f->nlines >= FOCUS_MAX_LINES) {
            if (!f->full_logged)
                ERRLOG_report_at(SRC, __LINE__, "ERROR: Attempt to store more than %d items", FOCUS_MAX_LINES);
            f->full_logged = 1;
            return;
        }
        memmove(&f->lines[at + 1], &f->lines[at], (size_t)(f->nlines - at) * sizeof f->lines[0]);
        f->nlines++;
    }
    f->lines[at] = *value;
}

void remove_line(Focus *f, const char *key, const char *missing, const char *text)
{
    bool found;
    int at = find(f, key, &found);
    if (!found) {
        if (debug_mode)
            ERRLOG_report_at(SRC, __LINE__, "WARNING: Can't find %s: \"%s\"", missing, text);
        return;
    }
    memmove(&f->lines[at], &f->lines[at + 1], (size_t)(f->nlines - at - 1) * sizeof f->lines[0]);
    f->nlines--;
}

void rebuild(void *arg)
{
    Focus *f = (Focus *)arg;
    if (f->flags & ORDER_OPEN) {
        Entry rows[FOCUS_MAX_LINES];
        int n = 0, i = 0;
        while (i < f->nlines && (f->lines[i].entry.flags & ENTRY_MODIFIER))
            i++; // a modifier without an item before it has nowhere to go
        for (; i < f->nlines; i++)
            rows[n++] = f->lines[i].entry;
        XORDER_clearRows(&f->order);
        XORDER_updateAndShow(&f->order, f->hub, rows, n, f->out);
        int32_t diff = XORDER_discrepancy(&f->order);
        if ((f->flags & TT_SET) && diff != 0)
            ERRLOG_report_at(SRC, __LINE__, "WARNING: inconsistent order, diff=%d", diff);
    }
    f->flags &= ~TT_SET;
}

// The order's tax and total are those of the latest command that carries
// them: a line's running totals or TT.
void set_totals(Focus *f, int32_t tax, int32_t total)
{
    f->order.tax = tax;
    f->order.total = total;
}

void act(Focus *f, const FocusRecord *rec, const char *text)
{
    bool open = f->flags & ORDER_OPEN;
    switch (rec->code) {
    case SO:
        f->flags &= ~TT_SET;
        XORDER_reset(&f->order);
        f->flags |= ORDER_OPEN;
        XORDER_sendStart(&f->order, f->hub, 0);
        f->nlines = 0;
        f->full_logged = 0;
        REBUILD_TIMER_arm(&f->rebuild);
        break;
    case AD:
    case AI:
    case AM:
        f->flags &= ~TT_SET;
        if (open) {
            store_line(f, &rec->line);
            set_totals(f, rec->line.tax, rec->line.total);
        }
        REBUILD_TIMER_arm(&f->rebuild);
        break;
    case TT:
        f->flags |= TT_SET;
        set_totals(f, rec->tax, rec->total);
        REBUILD_TIMER_arm(&f->rebuild);
        break;
    case DD:
    case DI:
    case DM:
        if (open)
            remove_line(f, rec->key, rec->code == DM ? "modifier" : "item", text);
        REBUILD_TIMER_arm(&f->rebuild);
        break;
    case EO:
        // The lines of the last burst are sent before the finish.
        REBUILD_TIMER_flush(&f->rebuild);
        if (!open) {
            ERRLOG_report_at(SRC, __LINE__, "end of order %d, which is not open: no finish sent", f->order.orderNo);
            break;
        }
        f->flags &= ~ORDER_OPEN;
        XORDER_sendFinish(&f->order, f->hub);
        break;
    case CO:
        REBUILD_TIMER_flush(&f->rebuild);
        if (open) {
            f->flags &= ~(ORDER_OPEN | TT_SET);
            XORDER_sendCancel(f->hub, f->order.orderNo);
            f->order.flags |= XORDER_IS_VOID;
        }
        break;
    default:
        break;
    }
}

void handle_message(void *arg, const char *text, int len)
{
    Focus *f = (Focus *)arg;
    ZVCLIENT *hub = f->chunk_hub;
    int r = hub ? ZVCLIENT_send(hub, ZV_MSG_POS_REPLY, ZV_ID_RPORT, 0, "focus:663", "\x06", 1) : -1;
    if (r != 0)
        ERRLOG_report_at(SRC, __LINE__, "ERROR: send_zvmsgx() returned: %d", r);
    FocusRecord *rec = &f->slot[f->accepted % 2];
    if (!parse(rec, text, len))
        return;
    // The POS sends a message again when it missed the acknowledgement.
    if (f->accepted > 0 && memcmp(rec, &f->slot[(f->accepted - 1) % 2], sizeof *rec) == 0)
        return;
    f->hub = hub;
    if (rec->code != EO && rec->code != CO)
        REBUILD_TIMER_cancel(&f->rebuild);
    act(f, rec, text);
    f->accepted++;
}

void on_overflow(void *) { ERRLOG_report_at(SRC, __LINE__, "Buffer overflow encountered."); }

// A message that grew too long is acknowledged all the same, so the POS goes on.
void on_dropped(void *arg) { handle_message(arg, "", 0); }

const POSFRAME_HANDLERS handlers = {handle_message, on_overflow, on_dropped};

int focus_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    Focus *f = (Focus *)xl;
    f->chunk_hub = hub;
    return POSFRAME_feed(&f->frame, bytes, n, &handlers, f);
}

int focus_initialize(XLATOR *xl, CFG_DICT *cfg)
{
    if (XORDER_configure(&((Focus *)xl)->order, cfg) && debug_mode)
        ERRLOG_report_at(SRC, __LINE__, "Setting consolidate flag NOW");
    return 0;
}

void *focus_destroy(XLATOR *xl)
{
    Focus *f = (Focus *)xl;
    REBUILD_TIMER_cancel(&f->rebuild);
    XLATOR_close_order(&f->order, &f->out);
    return f;
}

const XLATOR_OPS focus_ops = {focus_initialize, focus_process, focus_destroy};

} // namespace

XLATOR *FOCUS_create(IdentifierObject *)
{
    Focus *f = (Focus *)calloc(1, sizeof(Focus));
    if (!f)
        return nullptr;
    XLATOR_constructor(&f->base, &focus_ops);
    POSFRAME_init(&f->frame, SOH, EOT, 1);
    REBUILD_TIMER_init(&f->rebuild, rebuild, f);
    f->hub = f->chunk_hub = nullptr;
    if (XLATOR_open_order(&f->order, &f->out) != 0) {
        free(f);
        return nullptr;
    }
    return &f->base;
}
