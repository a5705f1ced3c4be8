#pragma once
// Reading the timer's dumped screens: the text of a figure window (digit
// cells found as the dark cells on the window's panel, each digit read by
// its seven bars) and colour counts of places on the screen.
#include <string>

#include "grgeom.h"
#include "grpictures.h"
#include "support/screenfile.h"

struct ScreenText {
    std::string text;  // '?' for a cell it cannot read
    Screen::Px colour; // of the first lit bar
    int first_x = -1;  // left edge of the first cell
};

// The text of window r drawn with digit set `set`.
ScreenText TIMERSCREEN_read(const Screen &s, const GrRect &r, const GRPIC_DIGIT_SIZES &set);

bool TIMERSCREEN_is(Screen::Px p, int r, int g, int b, int tol = 40);
// Pixels of exactly (r, g, b) in the rectangle.
int TIMERSCREEN_exact(const Screen &s, const GrRect &r, int red, int green, int blue);

inline constexpr Screen::Px GREEN = {0, 255, 0}, YELLOW = {255, 255, 0}, RED = {255, 0, 0}, WHITE = {255, 255, 255};
inline bool operator==(Screen::Px a, Screen::Px b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
