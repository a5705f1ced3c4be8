#pragma once
// Options, zv.conf and traces of the single-POS translators of the newer
// framework: -D (every trace), -d letters (one trace switch each), -h, -v,
// -t; the consolidate key; traces on standard error, each behind its switch.
#include <cstddef>

// Process-wide switches.
extern int xlt_debug, show_engine_msg, show_oscreen, show_packet, xlt_test;
// zv.conf's hub_address: where a program told so finds the hub ("" when unset).
extern char xlt_hub_address[128];

// Reads zv.conf in the working directory, then applies the options; -v
// prints the program's version (the start-up module's version line, given
// the version text) and ends the program, -h ends it.
void read_options(const char *version, int argc, char **argv);
void set_debug_flags(const char *letters);
void toggle_flag(int *flag);
void print_debug_flags(void);
void read_config(void);
// Reads the consolidate and hub_address keys from one zv.conf-style file.
void read_config_file(const char *path);

void trace_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_engine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_oscreen(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dump_packet(const void *bytes, unsigned len); // len 0: a NUL-terminated text
