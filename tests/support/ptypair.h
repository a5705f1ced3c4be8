// A pseudo-terminal pair standing in for a POS serial line. The program
// under test opens the slave (PTYPAIR.path) as its serial device; the test
// writes the POS bytes on the master and reads back what the program wrote
// to the line, and how the program set the line up.
//
//   PTYPAIR line;
//   PTYPAIR_open(&line, "9600 8N1");           // raw, as a serial translator sets it
//   ... start the program with line.path ...
//   PTYPAIR_write(&line, "\x02~AT\x03", 5);
//   std::string back;
//   PTYPAIR_read(&line, &back, 5000);          // what the program wrote
//   PTYPAIR_settings(&line);                    // "19200 8N1 raw" once it set its own
#pragma once

#include <cstddef>
#include <string>

struct PTYPAIR {
    int master = -1;
    int slave = -1; // kept open, so the line stays up while the program reopens it
    std::string path;
};

// Line settings as text: "BAUD DPS" (data bits 5-8, parity N/E/O, stop bits
// 1/2), then "raw" when the line passes bytes unchanged (no echo, no line
// editing, no signals, no output processing) and "rtscts" with hardware flow
// control: "9600 8N1 raw". A pseudo-terminal keeps the speed, stop bits,
// flow control and raw mode a program sets; the kernel holds it at 8 data
// bits without parity, so those read back as 8N whatever was set.
struct PTYPAIR_LINE {
    long baud = 9600;
    int data_bits = 8;
    char parity = 'N';
    int stop_bits = 1;
    bool raw = true;
    bool rtscts = false;
};
// Reads settings text; words left out keep the defaults above, except that
// an expectation without "raw" does not check it. 0, or -1.
int PTYPAIR_parse(const char *text, PTYPAIR_LINE *line);
std::string PTYPAIR_text(const PTYPAIR_LINE &line);

// Opens a pair with the slave set raw at settings: 0, or -1 (errno set).
int PTYPAIR_open(PTYPAIR *p, const char *settings);
void PTYPAIR_close(PTYPAIR *p);
// How the line is set now (as the program left it).
int PTYPAIR_get(const PTYPAIR *p, PTYPAIR_LINE *line);
std::string PTYPAIR_settings(const PTYPAIR *p);
// Whether the line is set as want says (raw compared only when want holds "raw").
bool PTYPAIR_matches(const PTYPAIR *p, const char *want);
// Writes all bytes as the POS would: 0, or -1.
int PTYPAIR_write(PTYPAIR *p, const void *bytes, size_t n);
// Appends what the program wrote that arrives within timeout_ms (returning
// as soon as something came): bytes read, 0 on time-out, -1 on error.
long PTYPAIR_read(PTYPAIR *p, std::string *out, int timeout_ms);
