#pragma once
// The timer's message module: three replaceable text sinks (print, warning,
// error) and an abort handler.

typedef void (*MSG_SINK)(const char *text);
typedef void (*MSG_ABORT_HANDLER)(void);

void MSG_set_print_sink(MSG_SINK sink);
void MSG_set_warning_sink(MSG_SINK sink);
void MSG_set_error_sink(MSG_SINK sink);
void MSG_set_abort_handler(MSG_ABORT_HANDLER handler);

void MSG_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void MSG_warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void MSG_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void MSG_stderr_sink(const char *text);
void MSG_abort(void);
// Calls the abort handler (MSG_abort unless replaced).
void MSG_call_abort(void);
