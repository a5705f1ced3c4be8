#pragma once
// Micros 3700 screen feeds: the POS draws its order window row by row
// ('W' rr cc text), erases rows ('E' rr) and sends two-letter commands ('~');
// the totals row 15 makes the translator fold the window into the order and
// send it whole. The 4.0 and 3.2 builds (and zvdemo, which plays a scripted
// order through the same parser) share one layout; the 3.1 build has its own
// layout, Frame size and commands.
#include "translators/framework/screen_item.h"
#include "translators/framework/skeleton.h"

struct MIC_BUILD {
    int frame_lines;
    int v31; // the 3.1 layout: first record only, FS-continued lines
    void (*dispatch)(const char *packet, int len, int more);
    const XLT_COMMAND *commands;
};
extern const MIC_BUILD MIC_V40, MIC_V31;
extern const XLT_PROGRAM MIC_ZVMIC37_V40_SER, MIC_ZVMIC37_V32_SER, MIC_ZVMIC37_V31_TCP;

// A fresh state for the build: no order open, order number 0, empty Frame.
void MIC_reset(const MIC_BUILD *build);
void MIC_dispatch40(const char *packet, int len, int more);
void MIC_dispatch31(const char *packet, int len, int more);
// Fill line from a row record (from its 'W'): the 4.0 layout, and the 3.1
// layout's text from position 5 (FS-continued lines are the caller's).
void MIC_parse_row40(const char *record, SCREEN_ITEM *line);
void MIC_parse_row31(const char *text, SCREEN_ITEM *line);
