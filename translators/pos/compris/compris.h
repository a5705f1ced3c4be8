#pragma once
// The Compris text-call parser: frames STX, a call such as
// "OrderItem(1,2,439,Fries,3,7)", ETX and an LRC byte, each call turned into
// a line for the order-list engine or a COD record sent at once. One parser
// for zvcom, zvcom_b and zvwand_v78; COMPRIS_BUILD holds where they differ.
//
//   compris_build = &compris_zvcom;
//   return old_translator_main(&program, argc, argv); // start compris_start, input compris_input
//
// Conventions (shared with the order-list engine):
//  - a discount line leaves with a negative price whether or not it goes
//    through the engine (OLD_discount_price);
//  - an item's unit price is its price over its quantity, or its price when
//    the quantity is 0 or less;
//  - a frame whose LRC fails is dropped at the next STX, so the calls after
//    it are read;
//  - SetDateTime and SetDateAndTime run /bin/date without a shell, with one
//    checked MMDDhhmmYYYY argument; a malformed date is refused and logged.
#include <cstdint>

struct COMPRIS_CALL {
    int32_t code;
    int32_t min_tokens; // the name counted
    const char *name;
};

struct COMPRIS_BUILD {
    const COMPRIS_CALL *calls;
    int searched;           // rows of calls the search covers
    int exact_names;        // 1: the name must equal token 0; 0: be a prefix of it
    int end_of_day_tenders; // EndOfDay sends a tender record
    int traces_in_debug;    // 1: the packet traces only at a non-zero debug level
    int order_tender;       // 1: OrderTender is a call of this build
};

extern const COMPRIS_BUILD compris_zvcom;
extern const COMPRIS_BUILD compris_zvcom_b;
extern const COMPRIS_BUILD compris_zvwand;
extern const COMPRIS_BUILD *compris_build;

// Sets the clock from a checked MMDDhhmmYYYY argument: runs /bin/date and
// waits for it. The fuzz target puts a function of its own here.
extern void (*compris_set_clock)(const char *when);

// The main of zvcom and zvcom_b, the two zvcom builds: the same program, its
// version and build told.
int compris_zvcom_main(int argc, char **argv, const char *version, const COMPRIS_BUILD *build);

// The packetizer (128-byte frames, LRC checked); 0, or -1 after "unable to
// open io".
int compris_start(void);
// POS bytes as read.
void compris_input(const unsigned char *bytes, int n);
// One frame, STX to LRC.
void compris_handle_packet(const unsigned char *frame, int len);
// The MMDDhhmmYYYY argument of month, day, year, hour and minute as the POS
// wrote them (digits only; month, day, hour and minute of one or two
// digits, the year of four). 0, or -1 (out untouched).
int compris_date_arg(const char *month, const char *day, const char *year, const char *hour, const char *minute,
                     char out[13]);
