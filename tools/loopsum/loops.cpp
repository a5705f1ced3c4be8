/*
 * Turns the text of a detector dump into durations per loop. LOOP_getConfInfo must come first, as
 * it clears the loops and gives them names, order and thresholds. LOOP_gather_stdin then registers
 * a handler that collects standard input and hands on whole lines. The caller's callback is
 * expected to give these to LOOP_read_dump, which pairs on and off events and reports each
 * duration. Pending events live in the loops themselves, so a pair may span two pieces of input.
 */
#include "loops.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/zvprog.h"

#include <string>
#include <unistd.h>

namespace {

// prefix starts the station's configuration keys, and the LOOP_LABELS argument chooses between the
// two labels.
struct Station {
    const char *prefix;
    const char *sum_label;
    const char *hist_label;
};

// In the order they are tried; a station's position is its index here.
const Station STATIONS[] = {
    {"preview", "PREVIEW", "PREVIEW Loop"},      {"order", "ORDER", "ORDER Loop"}, {"pay", "PAY", "PAY Loop"},
    {"preServe", "PRE-SERVE", "PRE-SERVE Loop"}, {"serve", "SERVE", "SERVE Loop"},
};

constexpr double DEFAULT_DRIVEBY = 3.0;
constexpr unsigned DEFAULT_MAX_WAIT = 400;

// n counts from 1. The memset also clears the counters and any pending on event.
void set_defaults(LOOP *loop, int n)
{
    std::memset(loop, 0, sizeof *loop);
    std::snprintf(loop->name, sizeof loop->name, "Loop#%u", unsigned(n));
    loop->index = n - 1;
    loop->driveby = DEFAULT_DRIVEBY;
    loop->max_wait = DEFAULT_MAX_WAIT;
}

// Takes the station's keys into the loop; -1 when a value does not parse.
int claim(LOOP *loop, CFG_DICT *dict, int position, LOOP_LABELS labels)
{
    const Station &s = STATIONS[position];
    char key[64];
    // The query writes an unsigned, while the loop's field is a double, so the value goes through
    // this variable.
    unsigned max_wait = DEFAULT_MAX_WAIT;
    std::snprintf(key, sizeof key, "%sPad_maxWaitSecs", s.prefix);
    if (CFG_DICT_query_uint(dict, &max_wait, DEFAULT_MAX_WAIT, key) != 0)
        return -1;
    std::snprintf(key, sizeof key, "%sPad_drivebyThreshold", s.prefix);
    if (CFG_DICT_query_last_dbl(dict, &loop->driveby, DEFAULT_DRIVEBY, key) != 0)
        return -1;
    loop->max_wait = max_wait;
    loop->index = position;
    std::snprintf(loop->name, sizeof loop->name, "%s", labels == LOOP_LABELS_SUM ? s.sum_label : s.hist_label);
    return 0;
}

// ---- Reading the dump, in the manner of scanf --------------------------------

struct Cursor {
    const char *p;
    const char *end;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skip_space(Cursor *c)
{
    while (c->p < c->end && is_space(*c->p))
        c->p++;
}

// Skips one whitespace-separated word ("%*s").
void skip_word(Cursor *c)
{
    skip_space(c);
    while (c->p < c->end && !is_space(*c->p))
        c->p++;
}

// On a mismatch the characters that did match stay consumed, as with scanf.
bool literal(Cursor *c, const char *text)
{
    for (; *text; text++, c->p++)
        if (c->p >= c->end || *c->p != *text)
            return false;
    return true;
}

// "%lf": a number at the start of the next word.
bool number(Cursor *c, double *out)
{
    skip_space(c);
    char buf[64];
    size_t n = 0;
    // strtod needs a terminated string, and the input has an end pointer instead, so at most 63
    // characters of the word are copied.
    while (c->p + n < c->end && n < sizeof buf - 1 && !is_space(c->p[n]) && c->p[n] != '\0') {
        buf[n] = c->p[n];
        n++;
    }
    buf[n] = '\0';
    char *stop = nullptr;
    *out = std::strtod(buf, &stop);
    if (stop == buf)
        return false;
    // Moves past only what strtod used: "12.5x" leaves the cursor on the x.
    c->p += stop - buf;
    return true;
}

// "%d", saturating instead of overflowing.
bool integer(Cursor *c, long *out)
{
    skip_space(c);
    bool negative = false;
    if (c->p < c->end && (*c->p == '+' || *c->p == '-'))
        negative = *c->p++ == '-';
    const char *digits = c->p;
    long v = 0;
    while (c->p < c->end && *c->p >= '0' && *c->p <= '9') {
        // Once v has reached this bound further digits are read but dropped. An overlong loop
        // number thus stays far out of range and cannot wrap round to a valid loop.
        if (v < 100000000000L)
            v = v * 10 + (*c->p - '0');
        c->p++;
    }
    *out = negative ? -v : v;
    return c->p > digits;
}

// "%3[ONF]".
bool state_word(Cursor *c, char out[4])
{
    size_t n = 0;
    // Takes three letters at most and leaves the rest of a longer word to the caller.
    while (n < 3 && c->p < c->end && (*c->p == 'O' || *c->p == 'N' || *c->p == 'F'))
        out[n++] = *c->p++;
    out[n] = '\0';
    return n > 0;
}

// One "%lf Event: Loop#%d %3[ONF]\n" at the cursor; on a mismatch the
// cursor stays where the match stopped.
bool event_line(Cursor *c, double *time, long *loop, bool *on)
{
    char state[4];
    if (!number(c, time))
        return false;
    skip_space(c);
    if (!literal(c, "Event:"))
        return false;
    skip_space(c);
    if (!literal(c, "Loop#") || !integer(c, loop))
        return false;
    skip_space(c);
    if (!state_word(c, state))
        return false;
    // Takes the newline as well, and any blank lines after it.
    skip_space(c);
    *on = std::strcmp(state, "ON") == 0;
    return true;
}

} // namespace

int LOOP_getConfInfo(LOOP loops[LOOP_COUNT], const char *path, LOOP_LABELS labels)
{
    for (int n = 1; n <= LOOP_COUNT; n++)
        set_defaults(&loops[n - 1], n);
    CFG_DICT dict;
    if (!CFG_DICT_constructor(&dict, path)) {
        ERRLOG_report_at(__FILE__, __LINE__, "ERROR: Failed to read configuration file \"%s\"", path);
        return 0;
    }
    int rc = 0;
    for (int n = 1; n <= LOOP_COUNT && rc == 0; n++) {
        char pad[16], key[64];
        std::snprintf(pad, sizeof pad, "D%u", unsigned(n));
        // The first match wins: if both orderPad and payPad are "D2", loop 2 becomes the order
        // loop, because that station comes earlier in the table.
        for (int position = 0; position < int(sizeof STATIONS / sizeof STATIONS[0]); position++) {
            std::snprintf(key, sizeof key, "%sPad", STATIONS[position].prefix);
            const char *value = CFG_DICT_query_single(&dict, key);
            if (value && std::strcmp(value, pad) == 0) {
                rc = claim(&loops[n - 1], &dict, position, labels);
                break;
            }
        }
    }
    // Reached after a failed claim too, so the dictionary is released either way.
    CFG_DICT_destructor(&dict);
    return rc;
}

void LOOP_read_dump(LOOP loops[LOOP_COUNT], const char *text, size_t n, LOOP_DURATION_CB on_duration, void *user)
{
    Cursor c = {text, text + n};
    for (;;) {
        skip_space(&c);
        if (c.p >= c.end)
            break;
        double time = 0;
        long number = 0;
        bool on = false;
        if (!event_line(&c, &time, &number, &on)) {
            // The cursor now stands at the text that did not match, and skipping that word
            // guarantees progress. In "0.000 'x'" the number is taken, "Event:" fails at 'x', and
            // 'x' is skipped.
            skip_word(&c);
            continue;
        }
        if (number < 1 || number > LOOP_COUNT)
            continue;
        LOOP *loop = &loops[number - 1];
        if (on) {
            loop->on_pending = 1;
            loop->on_time = time;
        } else if (loop->on_pending) {
            loop->on_pending = 0;
            double d = time - loop->on_time;
            // Written so that NaN, for which every comparison is false, lands in skipped along
            // with the negative values.
            if (d >= 0)
                on_duration(loop, d, user);
            else
                loop->skipped++;
        }
    }
}

void LOOP_count(LOOP *loop, double duration, unsigned *overall)
{
    loop->count++;
    (*overall)++;
    // A stay equal to driveby is within, but one equal to max_wait is neither within nor over:
    // with 3 and 400, a stay of exactly 400 s raises only the count.
    if (loop->driveby <= duration && duration < loop->max_wait)
        loop->within++;
    if (duration > loop->max_wait)
        loop->over++;
}

bool LOOP_shown(const LOOP *loop, unsigned overall)
{
    // Whole-number division: 1 of 50 gives 2 and is shown, 1 of 51 gives 1 and is not. The 64-bit
    // product keeps a large count from overflowing, and the first test prevents a division by
    // zero.
    return overall > 0 && uint64_t(loop->count) * 100 / overall >= 2;
}

void LOOP_sort(LOOP *sorted[LOOP_COUNT], LOOP loops[LOOP_COUNT])
{
    for (int i = 0; i < LOOP_COUNT; i++)
        sorted[i] = &loops[i];
    // Two loops can share an index: loop 3 claimed by "order" gets 1, which an unclaimed loop 2
    // also has. The stable sort then keeps them in loop order.
    std::stable_sort(sorted, sorted + LOOP_COUNT, [](const LOOP *a, const LOOP *b) { return a->index < b->index; });
}

namespace {

// A line longer than this is passed on in pieces (at a space when it has one).
constexpr size_t LONGEST_LINE = 64 * 1024;

struct Input {
    std::string carry; // the start of a line not yet complete
    LOOP_INPUT_CB lines = nullptr;
    LOOP_END_CB end = nullptr;
    void *user = nullptr;
    EVENTSRV_HANDLER *watch = nullptr;
};

// The one input state of the process, so only one gathering can run at a time.
Input input;

// Passes on the whole lines held, or a piece of an overlong line.
void pass_lines()
{
    // Everything up to the last newline goes out together: "a\nb" passes "a\n" and keeps "b" for
    // the next read.
    size_t cut = input.carry.rfind('\n');
    if (cut == std::string::npos && input.carry.size() > LONGEST_LINE) {
        cut = input.carry.find_last_of(" \t\v\f\r");
        // With no space to cut at, the whole carry is passed on.
        if (cut == std::string::npos)
            cut = input.carry.size() - 1;
    }
    if (cut == std::string::npos)
        return;
    input.lines(input.carry.data(), cut + 1, input.user);
    input.carry.erase(0, cut + 1);
}

int stdin_h(void *)
{
    char buf[64 * 1024];
    ssize_t n = read(0, buf, sizeof buf);
    // Nothing was read, but the input is not over, so the handler stays registered for the next
    // call.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (n > 0) {
        input.carry.append(buf, size_t(n));
        pass_lines();
        return 0;
    }
    if (n < 0)
        ERRLOG_report_errno_at(__FILE__, __LINE__, "read() failed");
    // Removed before end is called: a descriptor at its end stays readable, and the handler would
    // otherwise be called again.
    EVENTSRV_remove_handler(ZVPROG_server(), input.watch);
    input.watch = nullptr;
    // A last line without a newline is still waiting here and has to go out before end.
    if (!input.carry.empty())
        input.lines(input.carry.data(), input.carry.size(), input.user);
    input.carry.clear();
    input.end(input.user);
    return 0;
}

} // namespace

int LOOP_gather_stdin(LOOP_INPUT_CB lines, LOOP_END_CB end, void *user)
{
    // The callbacks are in place before the handler is registered, since stdin_h uses them without
    // a check. Reading itself happens later, when the event server calls the handler.
    input.lines = lines;
    input.end = end;
    input.user = user;
    input.watch = EVENTSRV_register_fd_handler(ZVPROG_server(), 10, 0, EVENTSRV_IO_READ, stdin_h, nullptr);
    return input.watch ? 0 : -1;
}
