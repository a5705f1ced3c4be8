#pragma once
// Error log: every message goes to syslog at the error level, or, in debug
// mode, to standard error as "<program_name>: <text>". The *_at variants put
// "<source file>:<line> " in front; the *_errno variants append ": " and the
// text of errno as it was on entry. Fatal variants exit with status 2.
// Messages are always passed on as text, never as a format.
#include <cstdarg>
#include <syslog.h> // LOG_PID, LOG_LOCAL1 for ERRLOG_open

extern int debug_mode;
extern char program_name[1024];

void ERRLOG_open(const char *ident, int option, int facility);

void ERRLOG_vreport(int with_errno, int level, const char *file, int line, const char *format, va_list args)
    __attribute__((format(printf, 5, 0)));

void ERRLOG_report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ERRLOG_report_errno(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ERRLOG_report_at(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));
void ERRLOG_report_errno_at(const char *file, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

[[noreturn]] void ERRLOG_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ERRLOG_fatal_errno(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ERRLOG_fatal_at(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void ERRLOG_fatal_errno_at(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The usual way to log: file and line of the call site are filled in.
#define ERRLOG_REPORT(...) ERRLOG_report_at(__FILE__, __LINE__, __VA_ARGS__)
#define ERRLOG_REPORT_ERRNO(...) ERRLOG_report_errno_at(__FILE__, __LINE__, __VA_ARGS__)
#define ERRLOG_FATAL(...) ERRLOG_fatal_at(__FILE__, __LINE__, __VA_ARGS__)
#define ERRLOG_FATAL_ERRNO(...) ERRLOG_fatal_errno_at(__FILE__, __LINE__, __VA_ARGS__)
// A trace printed only in debug mode.
#define ERRLOG_DEBUG(...)                                      \
    do {                                                       \
        if (debug_mode)                                        \
            ERRLOG_report_at(__FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
