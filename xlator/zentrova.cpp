/*
 * Reads the line protocol byte by byte, gathers each record in a buffer and parses it when LF or
 * ETX arrives. The record table gives every tag a nesting level, a parse function and, at level 0,
 * an action. Parsing checks the fields and stores them in the Zentrova object; nothing goes to the
 * hub until ETX, when the action of the level 0 record in force is run. The stack of accepted
 * records ties these steps together: it decides which record may follow which, and a rejected
 * record takes its own level and those below out of it.
 */
#include "xlator/zentrova.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"
#include "runtime/kwz.h"
#include "xlator/xorder.h"

#define SRC "zentrova"

namespace {

enum { STX = 0x02, ETX = 0x03, LF = 0x0A, MAX_FIELDS = 8, LEVELS = 4 };

struct Zentrova;

// One field of a record: raw starts where the field starts in the record and
// runs to the record's end; text is the field without surrounding blanks.
struct Field {
    // Points into the record buffer, so it holds only until the next record is read.
    const char *raw;
    char text[ZENTROVA_BUFSIZE];
};

struct Record {
    const char *text; // the whole record
    int n;
    Field field[MAX_FIELDS]; // the fields after the tag
};

// The end of the table is marked by a null tag. Rows above level 0 have no action, as their data
// is sent by the OU they belong to.
struct RecordRow {
    const char *tag;
    int code;
    int level;
    int (*parse)(Zentrova *z, const Record *rec);
    int (*action)(Zentrova *z, ZVCLIENT *hub);
};

struct Zentrova {
    // Must stay the first member: the operations cast the XLATOR pointer straight to Zentrova.
    XLATOR base;
    int in_message;
    int broken; // the last message was dropped unfinished (logged)
    char buf[ZENTROVA_BUFSIZE];
    int len;
    // The last accepted record of each level, null if there is none. After OU, OI, IM it holds
    // those three and a null; a further OI leaves OU, OI and two nulls, so an IS coming next is
    // refused. It is kept from one message to the next.
    const RecordRow *stack[LEVELS];
    // -1 stands for no valid number.
    int32_t number;   // of the last OS, OC or AT
    int32_t tendered; // cents, of the last AT
    int nlines;
    // The lines of the latest OU, counted by nlines.
    Entry lines[ZENTROVA_MAX_LINES];
    XORDER order;
    FILE *out;
};

// Outside text is logged escaped.
const char *escaped(const char *text, char *out, size_t size)
{
    size_t n = str_escape_c(out, text, size - 1);
    out[n] = '\0';
    return out;
}

// The format must hold exactly one %s. The buffer allows four characters for every byte of a full
// record.
void report_text(const char *format, const char *text)
{
    char esc[4 * ZENTROVA_BUFSIZE + 1];
    ERRLOG_report_at(SRC, __LINE__, format, escaped(text, esc, sizeof esc));
}

void report_range(const char *what, const char *text)
{
    char esc[4 * ZENTROVA_BUFSIZE + 1];
    ERRLOG_report_at(SRC, __LINE__, "ERROR: %s is out of range: \"%s\"", what, escaped(text, esc, sizeof esc));
}

// A ":" directly after a backslash does not separate.
const char *next_separator(const char *p)
{
    // With a\:b:c the second colon is found. The test q == p comes first so that q[-1] is never
    // read before the start; a colon in first place therefore ends an empty field.
    for (const char *q = p; *q; q++)
        if (*q == ':' && (q == p || q[-1] != '\\'))
            return q;
    return nullptr;
}

// out needs room for the untrimmed length plus one. Text that is all blanks becomes an empty
// string.
void trim_into(char *out, const char *begin, const char *end)
{
    while (begin < end && isspace((unsigned char)*begin))
        begin++;
    while (end > begin && isspace((unsigned char)end[-1]))
        end--;
    memcpy(out, begin, end - begin);
    out[end - begin] = '\0';
}

// "12:0.50:8.25" gives the texts 12, 0.50 and 8.25, while raw of the first field is still the
// whole string. Fields beyond the eighth are ignored, and a null rest, from a tag without a colon,
// gives none.
void split_fields(const char *rest, Record *rec)
{
    rec->n = 0;
    if (!rest)
        return;
    const char *p = rest;
    while (rec->n < MAX_FIELDS) {
        const char *sep = next_separator(p);
        const char *end = sep ? sep : p + strlen(p);
        Field *f = &rec->field[rec->n++];
        f->raw = p;
        trim_into(f->text, p, end);
        if (!sep)
            break;
        p = sep + 1;
    }
}

// A field the record does not have reads as empty, so the parse functions need not compare with n.
const char *raw_from(const Record *rec, int i) { return i < rec->n ? rec->field[i].raw : ""; }
const char *text_of(const Record *rec, int i) { return i < rec->n ? rec->field[i].text : ""; }

enum Parsed { PARSED_OK, PARSED_BAD, PARSED_RANGE };

// A decimal integer filling the whole text, in the 32-bit range.
Parsed parse_int(const char *text, int32_t *out)
{
    if (!*text)
        return PARSED_BAD;
    char *end;
    // strtoll reports overflow through errno and never clears it, so an old ERANGE has to be wiped
    // first.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (*end)
        return PARSED_BAD;
    // long long is wider than the result: 3000000000 converts without error but is refused here.
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return PARSED_RANGE;
    *out = (int32_t)v;
    return PARSED_OK;
}

// An amount in currency units filling the whole text, as cents (halves away
// from zero) in the 32-bit range.
Parsed parse_amount(const char *text, int32_t *cents)
{
    if (!*text)
        return PARSED_BAD;
    char *end;
    double v = strtod(text, &end);
    // "nan" is accepted by strtod, so it is caught here; "inf" passes on to the range test below.
    if (*end || std::isnan(v))
        return PARSED_BAD;
    // "12.34" becomes 1234, and "0.125" becomes 12.5 and then 13. The range is tested before the
    // cast, which would be undefined for a value that does not fit.
    double c = std::round(v * 100.0);
    if (!std::isfinite(c) || c < INT32_MIN || c > INT32_MAX)
        return PARSED_RANGE;
    *cents = (int32_t)c;
    return PARSED_OK;
}

// Logs the raw text rather than the trimmed field, so the message also shows what followed in the
// record.
int check_int(const Record *rec, int i, const char *what, const char *bad_format, int32_t *out)
{
    switch (parse_int(text_of(rec, i), out)) {
    case PARSED_OK:
        return 0;
    case PARSED_BAD:
        report_text(bad_format, raw_from(rec, i));
        return -1;
    default:
        report_range(what, raw_from(rec, i));
        return -1;
    }
}

int check_amount(const Record *rec, int i, const char *what, const char *bad_format, int32_t *out)
{
    switch (parse_amount(text_of(rec, i), out)) {
    case PARSED_OK:
        return 0;
    case PARSED_BAD:
        report_text(bad_format, raw_from(rec, i));
        return -1;
    default:
        report_range(what, raw_from(rec, i));
        return -1;
    }
}

int order_number(const Record *rec, int32_t *num)
{
    if (check_int(rec, 0, "Order number", "ERROR: Order number is not an integer: \"%s\"", num))
        return -1;
    // -1 is refused without a message, as it is the mark for no number.
    return *num == -1 ? -1 : 0;
}

int current_order(Zentrova *z, const Record *rec, int32_t *num)
{
    if (order_number(rec, num))
        return -1;
    if (*num != z->order.orderNo) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: Order number does not match current order: %ld != %ld", (long)*num,
                         (long)z->order.orderNo);
        return -1;
    }
    return 0;
}

// Declared ahead because the parse functions compare with rows of a table that itself names those
// functions.
extern const RecordRow NativeRecordTable[];
// These indexes follow the order of the table below. Moving or inserting a row there means
// changing them, or the nesting checks compare with the wrong records.
const RecordRow *const ROW_OE = &NativeRecordTable[2];
const RecordRow *const ROW_OS = &NativeRecordTable[3];
const RecordRow *const ROW_OU = &NativeRecordTable[4];
const RecordRow *const ROW_OI = &NativeRecordTable[5];
const RecordRow *const ROW_IM = &NativeRecordTable[7];

int parse_AT(Zentrova *z, const Record *rec)
{
    int32_t num;
    // Set first, so that a rejected record does not leave the number of an earlier one behind.
    z->number = -1;
    if (order_number(rec, &num))
        return -1;
    z->number = num;
    return check_amount(rec, 1, "Amount tendered", "ERROR: Amount tendered is not a floating point number: \"%s\"",
                        &z->tendered);
}

int parse_OC(Zentrova *z, const Record *rec)
{
    int32_t num;
    z->number = -1;
    if (order_number(rec, &num))
        return -1;
    z->number = num;
    return 0;
}

int parse_OE(Zentrova *z, const Record *rec)
{
    int32_t num;
    return current_order(z, rec, &num);
}

int parse_OS(Zentrova *z, const Record *rec)
{
    // Done before the number is checked, so even a rejected OS resets the order.
    XORDER_reset(&z->order);
    return parse_OC(z, rec);
}

int parse_OU(Zentrova *z, const Record *rec)
{
    int32_t num, tax, total;
    // Emptied before any check, so lines of an earlier OU cannot mix with the new ones.
    z->nlines = 0;
    if (current_order(z, rec, &num))
        return -1;
    // Still the level 0 record before this one, possibly from an earlier message, since
    // handle_record updates the stack after parsing.
    const RecordRow *top = z->stack[0];
    if (top != ROW_OS && top != ROW_OE && top != ROW_OU) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: OU must follow OS, OE, or another OU.");
        return -1;
    }
    if (check_amount(rec, 1, "Tax", "ERROR: Tax is not a floating point number: \"%s\"", &tax))
        return -1;
    if (check_amount(rec, 2, "Total", "ERROR: Total is not a floating point number: \"%s\"", &total))
        return -1;
    // Stored only once both amounts are good; a bad total leaves the old tax in place too.
    z->order.tax = tax;
    z->order.total = total;
    return 0;
}

// Shared by all four line records. OI:2:Burger:7.98 gives quantity 2, price 798 and both flags.
// Quantity and price may be empty, which leaves their flags unset; the description may not. The
// line is built in a local and joins the list only when every field is good.
int add_line(Zentrova *z, const Record *rec, uint32_t flags)
{
    if (z->nlines >= ZENTROVA_MAX_LINES) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: Attempt to store more than %d items", ZENTROVA_MAX_LINES);
        return -1;
    }
    Entry line;
    memset(&line, 0, sizeof line);
    line.flags = flags;
    if (*text_of(rec, 0)) {
        if (check_int(rec, 0, "Quantity", "ERROR: Quantity is not an integer: \"%s\"", &line.qty))
            return -1;
        line.flags |= ENTRY_QTY;
    }
    if (!*text_of(rec, 1)) {
        report_text("ERROR: Description field is empty: \"%s\"", rec->text);
        return -1;
    }
    ENTRY_setDesc(&line, text_of(rec, 1));
    if (*text_of(rec, 2)) {
        if (check_amount(rec, 2, "Extended price", "ERROR: Extended price is not a floating point number: \"%s\"",
                         &line.price))
            return -1;
        line.flags |= ENTRY_PRICE;
    }
    z->lines[z->nlines++] = line;
    return 0;
}

int parse_OI(Zentrova *z, const Record *rec)
{
    if (z->stack[0] != ROW_OU) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: OI must fall within an OU construct.");
        return -1;
    }
    return add_line(z, rec, 0);
}

int parse_OD(Zentrova *z, const Record *rec)
{
    if (z->stack[0] != ROW_OU) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: OD must fall within an OU construct.");
        return -1;
    }
    return add_line(z, rec, ENTRY_DISCOUNT);
}

int parse_IM(Zentrova *z, const Record *rec)
{
    // An OD takes the place of the OI at level 1, so an IM directly after an OD is refused.
    if (z->stack[0] != ROW_OU || z->stack[1] != ROW_OI) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: IM must fall within an OI.");
        return -1;
    }
    return add_line(z, rec, ENTRY_MODIFIER);
}

int parse_IS(Zentrova *z, const Record *rec)
{
    if (z->stack[0] != ROW_OU || z->stack[1] != ROW_OI || z->stack[2] != ROW_IM) {
        ERRLOG_report_at(SRC, __LINE__, "ERROR: IS must fall within an IM.");
        return -1;
    }
    return add_line(z, rec, ENTRY_MODIFIER | ENTRY_SUBMODIFIER);
}

int act_AT(Zentrova *z, ZVCLIENT *hub) { return XORDER_sendTender(hub, z->number, z->tendered); }
int act_OC(Zentrova *z, ZVCLIENT *hub) { return XORDER_sendCancel(hub, z->number); }
int act_OE(Zentrova *z, ZVCLIENT *hub) { return XORDER_sendFinish(&z->order, hub); }
int act_OS(Zentrova *z, ZVCLIENT *hub) { return XORDER_sendStart(&z->order, hub, z->number); }
// Clears the rows first and then hands over the complete list, as the lines of the latest OU stand
// for the whole order.
int act_OU(Zentrova *z, ZVCLIENT *hub)
{
    XORDER_clearRows(&z->order);
    return XORDER_updateAndShow(&z->order, hub, z->lines, z->nlines, z->out);
}

const RecordRow NativeRecordTable[] = {
    {"AT", 1, 0, parse_AT, act_AT},    {"OC", 4, 0, parse_OC, act_OC},  {"OE", 6, 0, parse_OE, act_OE},
    {"OS", 8, 0, parse_OS, act_OS},    {"OU", 9, 0, parse_OU, act_OU},  {"OI", 7, 1, parse_OI, nullptr},
    {"OD", 5, 1, parse_OD, nullptr},   {"IM", 2, 2, parse_IM, nullptr}, {"IS", 3, 3, parse_IS, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

void handle_record(Zentrova *z)
{
    Record rec;
    rec.text = z->buf;
    const char *sep = next_separator(z->buf);
    char tag[ZENTROVA_BUFSIZE];
    trim_into(tag, z->buf, sep ? sep : z->buf + strlen(z->buf));
    // A blank record, such as the one between a closing LF and ETX, leaves the stack alone, so the
    // action at ETX still runs.
    if (!*tag)
        return;
    const RecordRow *row = NativeRecordTable;
    while (row->tag && strcmp(row->tag, tag) != 0)
        row++;
    if (!row->tag) {
        report_text("ERROR: Unrecognized POS input: \"%s\"", z->buf);
        return;
    }
    split_fields(sep ? sep + 1 : nullptr, &rec);
    int ok = row->parse(z, &rec) == 0;
    // A failed OU empties level 0: its lines are refused and ETX finds no action. A failed OI
    // costs only itself and the modifiers under it; the OU and its other lines are still sent.
    z->stack[row->level] = ok ? row : nullptr;
    for (int l = row->level + 1; l < LEVELS; l++)
        z->stack[l] = nullptr;
}

void end_record(Zentrova *z)
{
    // Within the buffer, because process stops adding bytes at ZENTROVA_BUFSIZE - 1.
    z->buf[z->len] = '\0';
    if (debug_mode)
        report_text("cmdBuf= \"%s\"", z->buf);
    handle_record(z);
    z->len = 0;
}

// A start byte inside a message begins a new one: the message whose end
// was lost costs only itself (its records do nothing), logged once for a run
// of them.
void drop_unfinished(Zentrova *z)
{
    if (!z->broken)
        ERRLOG_report_at(SRC, __LINE__, "ERROR: unfinished POS message dropped: a new message began before its end");
    z->broken = 1;
    for (int l = 0; l < LEVELS; l++)
        z->stack[l] = nullptr;
}

int zentrova_process(XLATOR *xl, const uint8_t *bytes, int n, ZVCLIENT *hub)
{
    Zentrova *z = (Zentrova *)xl;
    int result = 0;
    for (int i = 0; i < n; i++) {
        uint8_t c = bytes[i];
        if (c == STX) {
            if (z->in_message)
                drop_unfinished(z);
            z->in_message = 1;
            z->len = 0;
            continue;
        }
        // Bytes between ETX and the next STX are ignored.
        if (!z->in_message)
            continue;
        if (c != LF && c != ETX) {
            // The limit is per record, not per message: 1023 bytes fit, leaving one for the
            // terminator, and the next byte drops the message.
            if (z->len >= ZENTROVA_BUFSIZE - 1) {
                // Drop the overlong message and hunt for the next one.
                ERRLOG_report_at(SRC, __LINE__, "ERROR: Buffer overflow encountered.");
                z->len = 0;
                z->in_message = 0;
                result = -1;
                continue;
            }
            z->buf[z->len++] = (char)c;
            continue;
        }
        // ETX ends the last record as LF does, so that record needs no LF of its own.
        end_record(z);
        if (c == ETX) {
            z->in_message = 0;
            z->broken = 0;
            // One action per message: if it held several level 0 records, only the last one
            // counts.
            const RecordRow *top = z->stack[0];
            if (top && top->action && top->action(z, hub) != 0) {
                ERRLOG_report_at(SRC, __LINE__, "ERROR: Processing failure.");
                return result;
            }
        }
    }
    return result;
}

int zentrova_initialize(XLATOR *xl, CFG_DICT *cfg)
{
    XORDER_configure(&((Zentrova *)xl)->order, cfg);
    return 0;
}

// Closes the order and its output but does not free the block, which is returned to the caller.
void *zentrova_destroy(XLATOR *xl)
{
    Zentrova *z = (Zentrova *)xl;
    XLATOR_close_order(&z->order, &z->out);
    return z;
}

const XLATOR_OPS zentrova_ops = {zentrova_initialize, zentrova_process, zentrova_destroy};

} // namespace

XLATOR *ZENTROVA_create(IdentifierObject *)
{
    // The zeroed block is the starting state: outside a message, with an empty stack, so OU is
    // refused until an OS or OE has been accepted.
    Zentrova *z = (Zentrova *)calloc(1, sizeof(Zentrova));
    if (!z)
        return nullptr;
    XLATOR_constructor(&z->base, &zentrova_ops);
    // On failure the block is freed here, as the caller gets only a null pointer.
    if (XLATOR_open_order(&z->order, &z->out) != 0) {
        free(z);
        return nullptr;
    }
    return &z->base;
}
