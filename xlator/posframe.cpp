/*
 * Cuts a byte stream into messages that lie between a start and an end byte. POSFRAME_feed passes
 * each byte to the state machine in POSFRAME_byte and calls the handler for its result. State and
 * partial text stay in the POSFRAME, so a message may span several feeds; POSFRAME_init must come
 * first.
 */
#include "xlator/posframe.h"

#include <cstdio>
#include <string>

#include "runtime/errlog.h"

enum { OUTSIDE, INSIDE, SKIPPING };

void POSFRAME_init(POSFRAME *f, uint8_t start, uint8_t end, int printable_only)
{
    f->start = start;
    f->end = end;
    f->printable_only = printable_only;
    f->state = OUTSIDE;
    f->len = 0;
    f->broken = 0;
    f->text[0] = '\0';
}

static bool printable(uint8_t c) { return c >= 0x20 && c < 0x7f; }

int POSFRAME_byte(POSFRAME *f, uint8_t c)
{
    switch (f->state) {
    case OUTSIDE:
        if (c == f->start) {
            f->state = INSIDE;
            f->len = 0;
        }
        return POSFRAME_NONE;
    case INSIDE:
        // The end is tested before the start, so a protocol using one byte for both still closes
        // its messages.
        if (c == f->end) {
            // len can equal POSFRAME_MAX here, so text needs one byte more for the NUL.
            f->text[f->len] = '\0';
            f->state = OUTSIDE;
            f->broken = 0;
            return POSFRAME_MESSAGE;
        }
        if (c == f->start) {
            // The end of this message was lost: it costs only itself.
            if (!f->broken)
                ERRLOG_REPORT("ERROR: unfinished POS message dropped: a new message began before its end");
            // Stays set until a whole message arrives, so a run of broken ones is logged once.
            f->broken = 1;
            f->len = 0;
            return POSFRAME_NONE;
        }
        // Tested after the delimiters, which may be control characters themselves. Bytes left out
        // do not count towards the length.
        if (f->printable_only && !printable(c))
            return POSFRAME_NONE;
        if (f->len >= POSFRAME_MAX) {
            f->state = SKIPPING;
            return POSFRAME_OVERFLOW;
        }
        f->text[f->len++] = (char)c;
        return POSFRAME_NONE;
    // SKIPPING: the rest of an overlong message is discarded up to its end, or until a start byte
    // opens a new one.
    default:
        if (c == f->end) {
            f->state = OUTSIDE;
            return POSFRAME_DROPPED;
        }
        if (c == f->start) {
            f->state = INSIDE;
            f->len = 0;
        }
        return POSFRAME_NONE;
    }
}

int POSFRAME_feed(POSFRAME *f, const uint8_t *bytes, int n, const POSFRAME_HANDLERS *h, void *arg)
{
    int result = 0;
    for (int i = 0; i < n; i++) {
        switch (POSFRAME_byte(f, bytes[i])) {
        case POSFRAME_MESSAGE:
            // The handler gets the frame's own buffer, which the next message overwrites.
            h->message(arg, f->text, f->len);
            break;
        case POSFRAME_OVERFLOW:
            h->overflow(arg);
            // Feeding goes on after an overflow, so later messages in the same bytes are still
            // delivered although the result is -1.
            result = -1;
            break;
        case POSFRAME_DROPPED:
            if (h->dropped)
                h->dropped(arg);
            break;
        default:
            break;
        }
    }
    return result;
}

void POSFRAME_dump(const char *src, int line, const char *text, int len)
{
    std::string out;
    out.reserve((size_t)len + 32);
    for (int i = 0; i < len; i++) {
        uint8_t c = (uint8_t)text[i];
        if (printable(c)) {
            out += (char)c;
        } else {
            // An escape such as "<0x1b>" takes 6 characters and a NUL. A zero byte is escaped too,
            // so it cannot cut the logged text short.
            char hex[8];
            snprintf(hex, sizeof hex, "<0x%02x>", c);
            out += hex;
        }
    }
    ERRLOG_report_at(src, line, "ERROR processing: \"%s\"", out.c_str());
}
