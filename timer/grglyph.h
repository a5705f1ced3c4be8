#pragma once
// How the built-in digit pictures are drawn: seven bars in a cell of the
// set's size ('-' is the middle bar alone), ':' two squares, '%' two squares
// and a slanted bar. The picture generator draws them with these shapes and
// the screen tests read them back by the bars' middles.

struct GRGLYPH_BAR {
    int x, y, width, height;
};

// The seven bars of a w x h digit cell: 0 top, 1 top right, 2 bottom right,
// 3 bottom, 4 bottom left, 5 top left, 6 middle.
inline void GRGLYPH_bars(int w, int h, GRGLYPH_BAR out[7])
{
    int m = w / 10 + 1;     // margin to the cell's edge
    int t = w / 6 + 1;      // thickness of a bar
    int half = (h - t) / 2; // top of the middle bar
    int vw = t, vx_r = w - m - t, top = m, bottom = h - m - t;
    int upper_h = half - top - t, lower_h = bottom - (half + t);
    out[0] = {m + t, top, w - 2 * (m + t), t};
    out[1] = {vx_r, top + t, vw, upper_h};
    out[2] = {vx_r, half + t, vw, lower_h};
    out[3] = {m + t, bottom, w - 2 * (m + t), t};
    out[4] = {m, half + t, vw, lower_h};
    out[5] = {m, top + t, vw, upper_h};
    out[6] = {m + t, half, w - 2 * (m + t), t};
}

// Bars lit for '0' to '9' (bit n = bar n).
inline constexpr unsigned GRGLYPH_DIGIT_BARS[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
inline constexpr unsigned GRGLYPH_DASH_BARS = 0x40;
