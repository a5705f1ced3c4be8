#pragma once
// The virtual display of the screen emulators: the -T path, opened for
// writing the first time a screen changes and kept open; every update clears
// the terminal and writes the emulator's dump. Also the escaping of screen
// text for the log and for that terminal.
#include <cstddef>
#include <cstdio>

struct VDISPLAY {
    FILE *out; // null until the -T path has been opened
};

typedef int (*VDISPLAY_PRINT)(const void *screen, FILE *out);

// Writes ESC "[2J" ESC "[1;1H" and the dump when a -T path was given. An open
// that fails is logged by src ("fopen(\"path\")" when name_path, else
// "fopen()") and tried again at the next update.
void VDISPLAY_update(VDISPLAY *d, const char *src, bool name_path, VDISPLAY_PRINT print, const void *screen);

// One screen row and a line end; a byte that is not printable ASCII goes to
// the terminal as "?" (a TAB as a space), so no control sequence sent by the
// POS reaches it. 0, or -1 after a write error.
int VDISPLAY_row(FILE *out, const char *row);

// Text from the POS as a C string literal's contents, for log lines.
const char *VDISPLAY_escape(const char *text, char *out, size_t size);
