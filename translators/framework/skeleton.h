#pragma once
// The skeleton every single-POS translator of the newer framework runs on:
// start-up (options.h), the hub link (hublink.h), the read loop with packet
// reassembly, the keep-alive file and the exit.
//
//   static const XLT_PROGRAM prog = {"zvpan90", "1.00", XLT_ASSEMBLE_BASIC, 0,
//                                    dispatch, commands};
//   int main(int argc, char **argv) { return translator_main(&prog, argc, argv); }
#include <cstddef>

#include "translators/framework/hublink.h"
#include "translators/framework/options.h"
#include "translators/framework/textutil.h"

// Reassembly forms: the bytes that open and close a packet, the carry size,
// and whether the dispatcher learns that another packet follows.
enum XLT_ASSEMBLE {
    XLT_ASSEMBLE_BASIC, // STX .. ETX
    XLT_ASSEMBLE_NEXT,  // STX .. ETX, told whether another follows
    XLT_ASSEMBLE_WIDE,  // STX .. ETX, 8192-byte carry
    XLT_ASSEMBLE_SOH,   // SOH .. ETX, told whether another follows
    XLT_ASSEMBLE_EITHER // STX or SOH .. ETX or EOT, whichever comes first; told whether another follows
};

// The framework's forms. XLT_FORM_2009 (the revised form): COD frames carry
// the tag "orderMessages:631" and keep '#' in their texts; without a hub at
// start the program ends with status 0 (after its start hook); SIGINT and
// SIGTERM end it with status 0 and no exit line.
enum XLT_FORM { XLT_FORM_STANDARD, XLT_FORM_2009 };

constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char DC1 = 0x11;
constexpr char DC3 = 0x13;

// How the read loop hands POS bytes to the reassembly: basic (4096-byte
// reads); escape (a NUL right after '=' is kept as 0xFF, so the text goes on
// past it); wide with keep-alive (8192-byte reads, the wide reassembly and
// the keep-alive file on every pass).
enum XLT_LOOP { XLT_LOOP_BASIC, XLT_LOOP_ESCAPE, XLT_LOOP_WIDE_KEEPALIVE };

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
    // when another packet follows in the same read (XLT_ASSEMBLE_NEXT, SOH and
    // EITHER only).
    void (*dispatch)(const char *packet, int len, int more);
    const XLT_COMMAND *commands; // ended by a null name
    const char *reg_name;        // registered under this name; null: name
    // Sees every read of POS bytes before its packets are cut; may be null.
    void (*on_read)(const char *bytes, int n);
    int hub_address; // 1: the hub is at zv.conf's hub_address (default 127.0.0.1)
    XLT_LOOP loop;
    // Runs once the commands are attached, before the loop (a program's own
    // additions to the loop, such as a scripted feed); may be null.
    void (*on_start)(void);
    // The bytes that open and close a packet (receipt printers: DC3 .. DC1).
    char start = STX;
    char end = ETX;
    XLT_FORM form = XLT_FORM_STANDARD;
    // Runs once the hub link is tried, before anything else is set up (null:
    // nothing); linked is 1 with a link. A value of 0 or more ends the
    // program with it.
    int (*on_hub_tried)(int linked) = nullptr;
    // 1: the debug trace before the loop names the program ("zvpan90
    // entering Mainloop"); 0: "Entering Mainloop".
    int loop_trace_named = 0;
    // 1: a packet holds several records, each opened by a start byte (screen
    // feeds: "<STX>W01..<STX>W02..<ETX>"); start bytes inside a packet are
    // its own and it ends only at its end byte. 0: a start byte inside a
    // packet begins a new packet.
    int inner_starts = 0;
    // With inner_starts: the record letters that only ever open a packet
    // (commands, order starts and ends). A start byte inside a packet that is
    // followed by one of them, or that directly follows the packet's own start
    // byte (an empty record), begins a new packet: what came before it is a
    // broken packet. Null: every start byte inside a packet is a record's.
    const char *opening_letters = nullptr;
};

constexpr int XLT_PACKET_SIZE = 1024;
constexpr int XLT_CARRY_SIZE = 4096;
constexpr int XLT_CARRY_WIDE = 8192;
int translator_main(const XLT_PROGRAM *prog, int argc, char **argv);

// Packet reassembly across reads: the same bytes give the same packets
// however they are split. A packet runs from a start byte to the first end
// byte; a start byte before that end begins a new packet and the unfinished
// one is dropped (logged once for a run of them), unless the form's packets
// hold records opened by start bytes (inner_starts): then only a start byte
// its opening letters mark begins one, which is told once the end byte is
// there, so however the bytes are split. The carry keeps only an
// unfinished packet; a packet longer than XLT_PACKET_SIZE - 1, or an
// unfinished one outgrowing the carry, is dropped with a log line.
struct XLT_ASSEMBLER {
    XLT_ASSEMBLE form;
    void (*dispatch)(const char *packet, int len, int more);
    int cap;                     // carry capacity
    int len;                     // bytes carried
    int partial;                 // an unfinished packet is carried
    int broken;                  // the last packet was dropped unfinished (logged)
    int inner_starts;            // start bytes inside a packet are its own
    const char *opening_letters; // with inner_starts: see XLT_PROGRAM; may be null
    // Asked before each whole packet is dispatched; while it answers 1 the
    // packet and the bytes after it are not taken (null: never).
    int (*held)(void);
    char starts[3]; // the bytes that open a packet (NUL-terminated)
    char ends[3];   // the bytes that close one
    char carry[XLT_CARRY_WIDE];
    char packet[XLT_PACKET_SIZE];
};
void XLT_ASSEMBLER_init(XLT_ASSEMBLER *a, XLT_ASSEMBLE form, void (*dispatch)(const char *, int, int));
// Packets framed by start .. end instead of STX .. ETX.
void XLT_ASSEMBLER_framing(XLT_ASSEMBLER *a, char start, char end);
// The reassembly of prog in form (its own, or the wide one its loop runs):
// its packet bytes, inner start bytes and opening letters.
void XLT_ASSEMBLER_program(XLT_ASSEMBLER *a, const XLT_PROGRAM *prog, XLT_ASSEMBLE form);
// Returns the bytes taken: all n, or fewer when held stopped it before a
// packet (the rest is to be given again, from there).
int XLT_assemble(XLT_ASSEMBLER *a, const char *bytes, int n);
// The first of the bytes in set (a NUL-terminated list) among n bytes, or null.
const char *XLT_find_any(const char *bytes, size_t n, const char *set);

// Every NUL that directly follows '=' within the n bytes becomes 0xFF. The
// POS bytes are a stream: with last, the '=' may end the previous read (*last
// is that read's last byte, or 0), and *last becomes these bytes' last.
void escape_eq_nul(char *bytes, int n, char *last = nullptr);

// "/tmp/" + the program path's base name holding "ImOk", created when missing.
// 0 present or created, -1 when it cannot be.
int touch_keepalive(const char *program_path);
