#pragma once
// The skeleton every single-POS translator of the newer framework runs on:
// options, zv.conf, the hub link and registration, the read loop with packet
// reassembly, acknowledgements to the POS, traces, keep-alive file and exit.
//
//   static const XLT_PROGRAM prog = {"zvpan90", "1.00", XLT_ASSEMBLE_BASIC, 0,
//                                    dispatch, commands};
//   int main(int argc, char **argv) { return translator_main(&prog, argc, argv); }
#include <cstddef>

enum XLT_ASSEMBLE { XLT_ASSEMBLE_BASIC, XLT_ASSEMBLE_NEXT, XLT_ASSEMBLE_WIDE };

struct XLT_COMMAND {
    const char *name;
    void (*handler)(void);
};

struct XLT_PROGRAM {
    const char *name;    // registration tag and exit line
    const char *version; // printed by -v
    XLT_ASSEMBLE assemble;
    int keepalive; // touch the keep-alive file on every pass
    // One STX..ETX packet, NUL-terminated (len bytes before the NUL); more is 1
    // when another packet follows in the same read (XLT_ASSEMBLE_NEXT only).
    void (*dispatch)(const char *packet, int len, int more);
    const XLT_COMMAND *commands; // ended by a null name
};

constexpr int XLT_PACKET_SIZE = 1024;
constexpr int XLT_CARRY_SIZE = 4096;
constexpr int XLT_CARRY_WIDE = 8192;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;

// Process-wide switches and the hub link.
extern int xlt_hub_fd; // -1 without a link
extern int xlt_debug, show_engine_msg, show_oscreen, show_packet, xlt_test;

int translator_main(const XLT_PROGRAM *prog, int argc, char **argv);
void read_options(const XLT_PROGRAM *prog, int argc, char **argv);
void set_debug_flags(const char *letters);
void toggle_flag(int *flag);
void print_debug_flags(void);
void read_config(void);
// Reads the consolidate key from one zv.conf-style file (for tests).
void read_config_file(const char *path);
void set_server(int fd);
int INIT_tcp_connect_try(const char *host, int port);

// Packet reassembly across reads. The carry keeps an unfinished packet;
// a packet longer than XLT_PACKET_SIZE - 1, or carried text outgrowing the
// carry, is dropped with a log line.
struct XLT_ASSEMBLER {
    XLT_ASSEMBLE form;
    void (*dispatch)(const char *packet, int len, int more);
    int cap;     // carry capacity
    int len;     // bytes carried
    int partial; // an unfinished packet is carried
    char carry[XLT_CARRY_WIDE];
    char packet[XLT_PACKET_SIZE];
};
void XLT_ASSEMBLER_init(XLT_ASSEMBLER *a, XLT_ASSEMBLE form, void (*dispatch)(const char *, int, int));
void XLT_assemble(XLT_ASSEMBLER *a, const char *bytes, int n);

// Traces on standard error, each behind its switch.
void trace_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_engine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace_oscreen(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dump_packet(const void *bytes, unsigned len); // len 0: a NUL-terminated text

// "/tmp/" + the program path's base name holding "ImOk", created when missing.
// 0 present or created, -1 when it cannot be.
int touch_keepalive(const char *program_path);

void send_ack(const char *text);
void ack_ok(void);
void ack_digits(void);
void ack_zeros(void);

// String helpers on NUL-terminated texts, in place.
char *rtrim(char *text);
char *trim(char *text);
int atoi_n(const char *text, int n);
void clear_strcpy(char *dst, size_t n, const char *src);
const char *find_byte(const char *bytes, int value, size_t n);
void clear_strncpy(char *dst, size_t n, const char *src, size_t m);
void clear_buf(void *dst, size_t n);
