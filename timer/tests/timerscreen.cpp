#include "timerscreen.h"

#include <cstdlib>

#include "grglyph.h"

namespace {

// The panels of the built-in backgrounds (and of the tests' own ones).
bool on_panel(Screen::Px p) { return TIMERSCREEN_is(p, 40, 40, 110, 30); }
bool lit(Screen::Px p) { return p.r > 60 || p.g > 60 || p.b > 60; }

char read_digit(const Screen &s, int x, int y, int w, int h, Screen::Px *colour)
{
    GRGLYPH_BAR bars[7];
    GRGLYPH_bars(w, h, bars);
    unsigned on = 0;
    for (int i = 6; i >= 0; i--) {
        Screen::Px p = s.at(x + bars[i].x + bars[i].width / 2, y + bars[i].y + bars[i].height / 2);
        if (lit(p)) {
            on |= 1u << i;
            *colour = p;
        }
    }
    if (on == GRGLYPH_DASH_BARS)
        return '-';
    for (int d = 0; d < 10; d++)
        if (on == GRGLYPH_DIGIT_BARS[d])
            return (char)('0' + d);
    return '?';
}

} // namespace

bool TIMERSCREEN_is(Screen::Px p, int r, int g, int b, int tol)
{
    return abs(p.r - r) <= tol && abs(p.g - g) <= tol && abs(p.b - b) <= tol;
}

int TIMERSCREEN_exact(const Screen &s, const GrRect &r, int red, int green, int blue)
{
    return s.count(r.x, r.y, r.width, r.height, red, green, blue, 0);
}

ScreenText TIMERSCREEN_read(const Screen &s, const GrRect &r, const GRPIC_DIGIT_SIZES &set)
{
    ScreenText out;
    out.colour = {0, 0, 0};
    int top = r.y + (r.height - set.digit_height) / 2;
    // Across the cells' middle: a cell is never panel-coloured there. The
    // picture's edges next to the window may be blurred by its JPEG coding:
    // a run narrower than any character is no cell.
    int row = top + set.digit_height / 2;
    for (int x = r.x; x < r.x + r.width;) {
        if (on_panel(s.at(x, row))) {
            x++;
            continue;
        }
        int start = x;
        while (x < r.x + r.width && !on_panel(s.at(x, row)))
            x++;
        int w = x - start;
        if (w < set.colon_width / 2)
            continue;
        if (out.first_x < 0)
            out.first_x = start;
        Screen::Px colour = {0, 0, 0};
        char c = '?';
        if (w == set.digit_width)
            c = read_digit(s, start, top, w, set.digit_height, &colour);
        else if (w == set.colon_width)
            c = ':';
        else if (set.percent_width && w == set.percent_width)
            c = '%';
        if (out.colour.r + out.colour.g + out.colour.b == 0)
            out.colour = colour;
        out.text += c;
    }
    return out;
}
