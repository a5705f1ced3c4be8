/*
 * Formats printf-style messages and delivers them to the log or the terminal. The variadic entry
 * points forward to ERRLOG_vreport, which builds the whole message in the calling thread's buffer
 * before sending it. ERRLOG_open belongs before the first message, since it stores the name that
 * debug output puts in front and opens syslog under it.
 */
#include "runtime/errlog.h"

#include "runtime/cb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

int debug_mode = 0;
char program_name[1024] = "";

namespace {
// Each thread formats its messages in its own buffer, kept between messages.
struct ErrlogBuffer {
    CB cb{};
    bool initialised = false;
    ~ErrlogBuffer()
    {
        if (initialised)
            CB_destructor(&cb);
        initialised = false;
    }
};
thread_local ErrlogBuffer errlog_cb;

// Keeps what follows the last slash, so "lib/runtime/errlog.cpp" gives "errlog.cpp"; a path
// without a slash comes back whole.
const char *base_name(const char *file)
{
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Goes on after a short write: if 4 of 10 bytes are taken, the remaining 6 are tried next. An
// interrupted write is retried, while any other error drops the rest silently.
void write_all(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}
} // namespace

void ERRLOG_open(const char *ident, int option, int facility)
{
    std::snprintf(program_name, sizeof program_name, "%s", ident ? ident : "");
    // openlog keeps the pointer it is given, so it gets the static program_name and not the
    // caller's ident.
    if (!debug_mode)
        openlog(program_name, option, facility);
}

void ERRLOG_vreport(int with_errno, int level, const char *file, int line, const char *format, va_list args)
{
    // Taken before the formatting and output calls, which may change errno, and put back at the
    // end.
    int saved_errno = errno;
    CB *cb = &errlog_cb.cb;
    if (!errlog_cb.initialised) {
        if (!CB_constructor(cb, 1024))
            return;
        errlog_cb.initialised = true;
    } else {
        CB_reset(cb, 1024);
    }
    if (debug_mode)
        CB_sprintf(cb, "%s: ", program_name);
    uint32_t text_start = cb->length;
    if (file)
        CB_sprintf(cb, "%s:%d ", base_name(file), line);
    CB_vsprintf(cb, format, args);
    if (with_errno) {
        char buf[256];
        // The GNU strerror_r may return a fixed string and leave buf untouched, so only its result
        // is used.
        const char *text = strerror_r(saved_errno, buf, sizeof buf);
        CB_sprintf(cb, ": %s", text);
    }
    if (debug_mode) {
        CB_append(cb, "\n", 1);
        // Buffered stdio output goes out first, because write_all bypasses those buffers and would
        // overtake it.
        std::fflush(stdout);
        std::fflush(stderr);
        write_all(STDERR_FILENO, cb->data, cb->length);
    } else {
        syslog(level, "%s", cb->data + text_start);
    }
    errno = saved_errno;
}

// A macro, because va_start must run in the variadic function itself.
#define ERRLOG_FORWARD(with_errno, file, line, format)                 \
    do {                                                               \
        va_list args;                                                  \
        va_start(args, format);                                        \
        ERRLOG_vreport(with_errno, LOG_ERR, file, line, format, args); \
        va_end(args);                                                  \
    } while (0)

void ERRLOG_report(const char *format, ...) { ERRLOG_FORWARD(0, nullptr, 0, format); }
void ERRLOG_report_errno(const char *format, ...) { ERRLOG_FORWARD(1, nullptr, 0, format); }
void ERRLOG_report_at(const char *file, int line, const char *format, ...) { ERRLOG_FORWARD(0, file, line, format); }
void ERRLOG_report_errno_at(const char *file, int line, const char *format, ...)
{
    ERRLOG_FORWARD(1, file, line, format);
}

void ERRLOG_fatal(const char *format, ...)
{
    ERRLOG_FORWARD(0, nullptr, 0, format);
    std::exit(2);
}

void ERRLOG_fatal_errno(const char *format, ...)
{
    ERRLOG_FORWARD(1, nullptr, 0, format);
    std::exit(2);
}

void ERRLOG_fatal_at(const char *file, int line, const char *format, ...)
{
    ERRLOG_FORWARD(0, file, line, format);
    std::exit(2);
}

void ERRLOG_fatal_errno_at(const char *file, int line, const char *format, ...)
{
    ERRLOG_FORWARD(1, file, line, format);
    std::exit(2);
}
