/*
 * Throttles a repeated log line. LOGLIMIT_report_at either logs an occurrence through emit,
 * together with the held count, or stores it as the latest one held; LOGLIMIT_flush logs that
 * stored one at the end.
 */
#include "runtime/loglimit.h"

#include <cstdarg>
#include <ctime>

#include "runtime/errlog.h"

namespace {

int64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t now_ms(const LOGLIMIT *l) { return l->clock_ms ? l->clock_ms() : monotonic_ms(); }

// The line as its call site wrote it, and after it the count of those held
// back since the last one logged.
void emit(const LOGLIMIT *l, const char *file, int line, const char *text, long more)
{
    char count[80] = "";
    if (more > 0)
        std::snprintf(count, sizeof count, " (%ld more like this since the last one logged)", more);
    if (!l->to) {
        ERRLOG_report_at(file, line, "%s%s", text, count);
        return;
    }
    if (file)
        std::fprintf(l->to, "%s:%d ", file, line);
    std::fprintf(l->to, "%s%s\n", text, count);
    std::fflush(l->to);
}

} // namespace

void LOGLIMIT_report_at(LOGLIMIT *l, const char *file, int line, const char *format, ...)
{
    int64_t now = now_ms(l);
    // The second runs from the last logged line, not the last occurrence: after a line at 0 ms,
    // 999 is held and 1000 is logged. The logged flag lets the first one through whatever the
    // clock reads.
    bool hold = l->logged && now - l->logged_ms < LOGLIMIT_INTERVAL_MS;
    char text[LOGLIMIT_TEXT_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(hold ? l->held_text : text, LOGLIMIT_TEXT_MAX, format, args);
    va_end(args);
    if (hold) {
        l->held++;
        // Only the pointer is kept, so file must stay valid until the flush.
        l->held_file = file;
        l->held_line = line;
        return;
    }
    emit(l, file, line, text, l->held);
    l->held = 0;
    l->logged = true;
    l->logged_ms = now;
}

void LOGLIMIT_flush(LOGLIMIT *l)
{
    // The held line is itself printed, so with 5 held the count says 4 more.
    if (l->held > 0)
        emit(l, l->held_file, l->held_line, l->held_text, l->held - 1);
    l->held = 0;
    l->logged = false;
}
