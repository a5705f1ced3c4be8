#pragma once
// The timer screen's built-in pictures, drawn at build time by
// tools/mkpictures into a generated source: digit sets, loop icons, the
// slowpoke and exception pictures, the 91 car headings, the closed screen
// and one background JPEG per layout. The sizes are fixed here, for the
// generator and the layouts alike.
#include <cstddef>

#include "gr.h"

// Digit sets: width of a digit (and of '-'), height of every character,
// width of ':' and of '%' (0: none).
struct GRPIC_DIGIT_SIZES {
    int digit_width, digit_height, colon_width, percent_width;
};
inline constexpr GRPIC_DIGIT_SIZES GRPIC_DEFAULT_BIG = {275, 502, 57, 0};
inline constexpr GRPIC_DIGIT_SIZES GRPIC_DEFAULT_MEDIUM = {128, 255, 68, 190};
inline constexpr GRPIC_DIGIT_SIZES GRPIC_BASE_BIG = {153, 279, 32, 0};
inline constexpr GRPIC_DIGIT_SIZES GRPIC_BASE_MEDIUM = {74, 147, 39, 110};
inline constexpr GRPIC_DIGIT_SIZES GRPIC_BASE_SMALL = {36, 73, 19, 0};

inline constexpr int GRPIC_DEFAULT_LOOP_ICON = 86, GRPIC_DEFAULT_LOOP_STEP = 90;
inline constexpr int GRPIC_BASE_LOOP_ICON = 52, GRPIC_BASE_LOOP_STEP = 54;
inline constexpr int GRPIC_DEFAULT_SLOWPOKE_W = 348, GRPIC_DEFAULT_SLOWPOKE_H = 76;
inline constexpr int GRPIC_BASE_SLOWPOKE_W = 238, GRPIC_BASE_SLOWPOKE_H = 52;
inline constexpr int GRPIC_DEFAULT_EXCEPTION_W = 1238, GRPIC_DEFAULT_EXCEPTION_H = 502;
inline constexpr int GRPIC_BASE_EXCEPTION_W = 698, GRPIC_BASE_EXCEPTION_H = 283;
inline constexpr int GRPIC_CAR = 175, GRPIC_CARS = 91;
inline constexpr int GRPIC_SCREEN_W = 1280, GRPIC_SCREEN_H = 1024;

// One digit set: pictures of '0' to '9', then '-', ':' and '%' (null when
// the set has none).
enum { GRPIC_DASH = 10, GRPIC_COLON = 11, GRPIC_PERCENT = 12, GRPIC_CHARS = 13 };

// The layouts with a background of their own, in this order.
enum {
    GRPIC_BG_DEFAULT,
    GRPIC_BG_CW_36,
    GRPIC_BG_CW_38,
    GRPIC_BG_CW_44,
    GRPIC_BG_CW_46,
    GRPIC_BG_CW_UKS_38,
    GRPIC_BG_CCW_36,
    GRPIC_BG_CCW_38,
    GRPIC_BG_CCW_44,
    GRPIC_BG_CCW_46,
    GRPIC_BACKGROUNDS
};

struct GRPIC_JPEG {
    const unsigned char *data;
    size_t size;
};

extern const GR_BITMAP *const GRPIC_default_big[GRPIC_CHARS];
extern const GR_BITMAP *const GRPIC_default_medium[GRPIC_CHARS];
extern const GR_BITMAP *const GRPIC_base_big[GRPIC_CHARS];
extern const GR_BITMAP *const GRPIC_base_medium[GRPIC_CHARS];
extern const GR_BITMAP *const GRPIC_base_small[GRPIC_CHARS];
extern const GR_BITMAP *const GRPIC_default_loops[4];
extern const GR_BITMAP *const GRPIC_base_loops[4];
extern const GR_BITMAP GRPIC_default_slowpoke[];
extern const GR_BITMAP GRPIC_base_slowpoke[];
extern const GR_BITMAP GRPIC_default_exception[];
extern const GR_BITMAP GRPIC_base_exception[];
extern const GR_BITMAP *const GRPIC_cars[GRPIC_CARS];
extern const GR_BITMAP GRPIC_closed[]; // the whole screen
extern const GRPIC_JPEG GRPIC_backgrounds[GRPIC_BACKGROUNDS];
