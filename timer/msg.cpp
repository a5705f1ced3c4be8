/*
 * Formats printf-style messages into a fixed stack buffer and passes the finished text to one of
 * three replaceable sinks. The sinks start out writing to stderr and the abort handler starts out
 * ending the process; setting one of them to null brings its default back.
 */
#include "msg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum { MSG_TEXT_MAX = 4096 };

static MSG_SINK print_sink = MSG_stderr_sink;
static MSG_SINK warning_sink = MSG_stderr_sink;
static MSG_SINK error_sink = MSG_stderr_sink;
static MSG_ABORT_HANDLER abort_handler = MSG_abort;

void MSG_set_print_sink(MSG_SINK sink) { print_sink = sink ? sink : MSG_stderr_sink; }
void MSG_set_warning_sink(MSG_SINK sink) { warning_sink = sink ? sink : MSG_stderr_sink; }
void MSG_set_error_sink(MSG_SINK sink) { error_sink = sink ? sink : MSG_stderr_sink; }
void MSG_set_abort_handler(MSG_ABORT_HANDLER h) { abort_handler = h ? h : MSG_abort; }

static void emit(MSG_SINK sink, const char *prefix, const char *fmt, va_list ap)
{
    char text[MSG_TEXT_MAX];
    vsnprintf(text, sizeof text, fmt, ap);
    if (!prefix) {
        sink(text);
        return;
    }
    // The prefix shares the 4096-byte limit, so "WARNING: " leaves room for 4086 characters of the
    // message and the tail is cut. The text lives on this stack frame, so a sink that keeps it
    // must copy it.
    char wrapped[MSG_TEXT_MAX];
    snprintf(wrapped, sizeof wrapped, "%s%s", prefix, text);
    sink(wrapped);
}

void MSG_print(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(print_sink, nullptr, fmt, ap);
    va_end(ap);
}

void MSG_warning(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(warning_sink, "WARNING: ", fmt, ap);
    va_end(ap);
}

void MSG_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(error_sink, "ERROR: ", fmt, ap);
    va_end(ap);
}

void MSG_stderr_sink(const char *text)
{
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

void MSG_abort(void)
{
    // errno is tested before anything is printed, since writing to a sink can change it.
    if (errno)
        MSG_error("SYSTEM ERROR: %s", strerror(errno));
    MSG_error("**ABORTING PROGRAM EXECUTION**");
    exit(10);
}

void MSG_call_abort(void) { abort_handler(); }
