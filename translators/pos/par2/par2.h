#pragma once
// The PAR card serial translator: the binary frames of a PAR POS "par card"
// (230400 baud, or the same bytes through the hub or a recorded file) turned
// into the order being entered, priced from the table store (partable.h),
// with its tax, through the order-list engine. One module for zvpar2_gen
// and zvpar2_hwks; PAR2_BUILD holds where they differ.
//
// A frame: FF 2A, five bytes, the kind (C0 order, 09 table download), the
// content, a CRC-16/MCRF4XX of the bytes from offset 2 up to the CRC (low
// byte first), ED FF. An order frame repeats the order so far: records past
// the point the last frame of the same pad, order and C6 value reached are
// new. Any change of order number starts a new order (START with that
// number, so every record of the order carries it).
//
// Tax: the table row whose range holds the taxable amount, else taxable x
// rate (millionths) rounded, in 64 bits. A line is tax exempt when bits 2
// and 3 of its tax option hold 2.
#include <cstdint>

#include "translators/framework/old/pos.h"

constexpr int PAR2_BUF = 4000;
constexpr int PAR2_MIN_FRAME = 21;

struct PAR2_BUILD {
    int name_len;            // 8 or 6 characters a name
    int text_files;          // older text files read at start when a file is not an image
    int hwks_lines;          // items by index without price, modifiers with qty 0
    int suggest_finishes;    // 0xD9 finishes the order (else: a SUGGESTIVE SELL of the total)
    int table_low_inclusive; // row i holds amount[i] <= taxable < amount[i+1] (else amount[i] < taxable <= amount[i+1])
    int stored_rounding;     // the downloaded rounding applies (else always half up)
    int debug_always;        // debug mode from the start
    int lexer_traces;        // a trace line per byte and per frame
    int dump_input;          // "par_dump" of what was read (with -d), a "sending_cod" trace of each record
};

extern const PAR2_BUILD par2_gen;
extern const PAR2_BUILD par2_hwks;
extern const PAR2_BUILD *par2_build;

// "par_dump" stops growing at this size (it is moved to par_dump.1 and begun again).
constexpr long PAR2_DUMP_MAX = 4L << 20;

// Lexer states.
enum { PAR2_IDLE = 0, PAR2_HEAD0 = 1, PAR2_ACTIVE = 2, PAR2_TRAIL = 3 };

// Received bytes: each complete frame with a right CRC is decoded.
void state_machine(const unsigned char *bytes, int count);
// 0 when the frame's CRC matches; not 0 when it does not or n <= 5.
int par_crc16(const unsigned char *frame, int n);
// CRC-16/MCRF4XX of n bytes.
uint16_t par_crc(const unsigned char *bytes, int n);
// 1 order frame, 2 download frame, 0 neither.
int par_frame_kind(const unsigned char *frame);
// The next record's code byte, or null; fills rec's pad, ord and fld.
const unsigned char *par_next_record(const unsigned char *frame, int n, OldOrderItem *rec);
void par_decode_frame(const unsigned char *frame, int n);
int64_t par_order_sum(void);
int32_t par_compute_tax(void);
void par_send_tax_total(void);
void par_finish_order(void);

// Forgets the lexer and the order (tests, fuzzing).
void par2_reset(void);
// Frames whose CRC failed, frames decoded (tests, fuzzing).
extern long par2_bad_frames, par2_frames;

// The serial line's error counters (TIOCGICOUNT): new errors are logged; a
// line without counters (a pseudo-terminal) is said once.
void par_check_counters(int fd);

// The programs' start-up: options, zv.conf keys, defaults, tables, loop.
int par2_main(const PAR2_BUILD *build, const char *name, int argc, char **argv);
