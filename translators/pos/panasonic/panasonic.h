#pragma once
// Panasonic customer-screen feeds: one parser module for the seven models.
// A packet is STX, one or more records, ETX; further records of a packet are
// led by their own STX. 'W' rr cc text is a screen row, '~' and two letters a
// command; 'C', 'E' and 'S' open or close orders, per model.
#include "translators/framework/frame.h"
#include "translators/framework/skeleton.h"

struct PAN_MODEL {
    const char *name;
    const char *version;
    int frame_lines;
    int order_wrap; // order numbers run 1 .. order_wrap - 1
    APPLY_FORM form;
    int keepalive;
    void (*dispatch)(const char *packet, int len, int more);
    const XLT_COMMAND *commands;
    // The record letters that only open a packet (XLT_PROGRAM); null: none.
    const char *opening_letters = nullptr;
};

extern const PAN_MODEL PAN_ZVPAN90, PAN_ZVPAN79, PAN_ZVPAN77, PAN_ZVPAN75W, PAN_ZVPAN75A, PAN_ZVPAN55, PAN_ZVPAN70;

// Makes model the one whose packets PAN_dispatch parses, with a fresh screen
// state; attach_commands also fills the command set with its commands.
void PAN_select(const PAN_MODEL *model, int attach_commands);
void PAN_dispatch(const char *packet, int len);
// Program entry of one model.
int PAN_main(const PAN_MODEL *model, int argc, char **argv);

// Line parsers (exposed for tests): fill line from a row text at t. 0, or
// -1 when the row's amount runs past its columns or does not fit in 32 bits
// (the row is then refused).
int PAN_parse_item90(const char *t, SCREEN_ITEM *line);
int PAN_parse_item75w(const char *t, int tlen, SCREEN_ITEM *line);
int PAN_parse_item75a(const char *t, SCREEN_ITEM *line, int *desc_at);
int PAN_parse_item70(const char *t, SCREEN_ITEM *line);
