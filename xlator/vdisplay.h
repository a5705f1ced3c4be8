#pragma once
// What the two display emulators (Texas Digital, Everbrite) share: the
// virtual display on the -T path, their dump, the positions of their write
// and erase commands, and the escaping of screen text for the log and for
// that terminal.
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct VDISPLAY {
    FILE *out; // null until the -T path has been opened
};

typedef int (*VDISPLAY_PRINT)(const void *screen, FILE *out);

// Writes ESC "[2J" ESC "[1;1H" and the dump when a -T path was given. An open
// that fails is logged by src ("fopen(\"path\")" when name_path, else
// "fopen()") and tried again at the next update.
void VDISPLAY_update(VDISPLAY *d, const char *src, bool name_path, VDISPLAY_PRINT print, const void *screen);

// The dump: the header line, then each of rows rows of a screen whose rows
// are stride bytes apart. A byte that is not printable ASCII goes out as "?"
// (a TAB as a space), so no control sequence sent by the POS reaches a
// terminal. 1 after a write error (logged by src), else 0.
int VDISPLAY_print(const char *src, FILE *out, const char *header, const char *screen, size_t stride, unsigned rows);

// The position of a write, "W" rr cc text: 1-based row and column, each
// two characters read as an unsigned number (0 counts as 1). 0, or -1 after
// logging why (by src).
int VDISPLAY_write_at(const char *src, const char *cmd, unsigned long *row, unsigned long *col);
// An erase, "E" rr: blanks row rr of a screen of rows rows of cols
// characters (stride bytes apart); row and col get its 0-based position. 0,
// or -1 after logging why.
int VDISPLAY_erase(const char *src, const char *cmd, char *screen, size_t stride, unsigned rows, unsigned cols,
                   uint32_t *row, uint32_t *col);
// A 1-based wire number as a 0-based index.
inline uint32_t VDISPLAY_index(unsigned long n) { return (uint32_t)(n == 0 ? 0 : n - 1); }
// A two-character field read as an unsigned decimal number as strtoul reads
// it (leading blanks and a sign allowed); false when anything is left over.
bool VDISPLAY_field(const char *two, unsigned long *out);

// Logs format with the POS texts a (and b) escaped, by src at line.
void VDISPLAY_report(const char *src, int line, const char *format, const char *a, const char *b = nullptr);
