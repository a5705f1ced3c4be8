// Build-time generator of the timer screen's built-in pictures: draws the
// digit sets, loop icons, slowpoke and exception pictures, the 91 car
// headings and the closed screen as monochrome bitmaps, and one background
// JPEG per layout (window panels, and for the presets the lane along the
// car path with a bar at each station), then writes them as a C++ source.
#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "grdriver.h"
#include "grglyph.h"
#include "grpath.h"
#include "grpictures.h"
#include "grpreset.h"
#include "station.h"

namespace {

// A monochrome picture being drawn: one bool a pixel.
struct Mono {
    int w, h;
    std::vector<bool> px;
    Mono(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_, false) {}
    void set(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < w && y < h)
            px[(size_t)y * w + x] = true;
    }
    void fill(int x, int y, int fw, int fh)
    {
        for (int j = y; j < y + fh; j++)
            for (int i = x; i < x + fw; i++)
                set(i, j);
    }
    void frame(int x, int y, int fw, int fh, int t)
    {
        fill(x, y, fw, t);
        fill(x, y + fh - t, fw, t);
        fill(x, y, t, fh);
        fill(x + fw - t, y, t, fh);
    }
};

// Letters of a 5 x 7 font, for the few words the pictures show.
const char *letter(char c)
{
    switch (c) {
    case 'C':
        return "01110100011000010000100001000101110";
    case 'D':
        return "11100100101000110001100011001011100";
    case 'E':
        return "11111100001000011110100001000011111";
    case 'I':
        return "01110001000010000100001000010001110";
    case 'K':
        return "10001100101010011000101001001010001";
    case 'L':
        return "10000100001000010000100001000011111";
    case 'N':
        return "10001110011010110011100011000110001";
    case 'O':
        return "01110100011000110001100011000101110";
    case 'P':
        return "11110100011000111110100001000010000";
    case 'S':
        return "01111100001000001110000010000111110";
    case 'T':
        return "11111001000010000100001000010000100";
    case 'W':
        return "10001100011000110101101011101110001";
    case 'X':
        return "10001100010101000100010101000110001";
    }
    return "00000000000000000000000000000000000";
}

// A word centred in the picture, as large as fits in the box.
void word(Mono *m, const char *text, int bx, int by, int bw, int bh)
{
    int n = (int)strlen(text);
    int scale = std::min(bw / (6 * n), bh / 8);
    if (scale < 1)
        scale = 1;
    int x = bx + (bw - (6 * n - 1) * scale) / 2, y = by + (bh - 7 * scale) / 2;
    for (int i = 0; i < n; i++, x += 6 * scale) {
        const char *bits = letter(text[i]);
        for (int r = 0; r < 7; r++)
            for (int c = 0; c < 5; c++)
                if (bits[r * 5 + c] == '1')
                    m->fill(x + c * scale, y + r * scale, scale, scale);
    }
}

Mono digit(int w, int h, unsigned bars)
{
    Mono m(w, h);
    GRGLYPH_BAR b[7];
    GRGLYPH_bars(w, h, b);
    for (int i = 0; i < 7; i++)
        if (bars & (1u << i))
            m.fill(b[i].x, b[i].y, b[i].width, b[i].height);
    return m;
}

Mono colon(int w, int h)
{
    Mono m(w, h);
    int t = std::min(w - 2, h / 8);
    m.fill((w - t) / 2, h / 3 - t / 2, t, t);
    m.fill((w - t) / 2, 2 * h / 3 - t / 2, t, t);
    return m;
}

Mono percent(int w, int h)
{
    Mono m(w, h);
    int t = w / 5;
    m.fill(w / 10, h / 5, t, t);
    m.fill(w - w / 10 - t, 4 * h / 5 - t, t, t);
    for (int y = h / 10; y < h - h / 10; y++) { // the slanted bar, bottom left to top right
        int x = (int)((double)(h - h / 10 - y) / (h - h / 5) * (w - t));
        m.fill(x, y, t / 2 + 2, 1);
    }
    return m;
}

Mono loop_icon(int size, int number)
{
    Mono m(size, size);
    int t = size / 12 + 1;
    m.frame(t, t, size - 2 * t, size - 2 * t, t);
    Mono d = digit(size / 2, size * 3 / 4, GRGLYPH_DIGIT_BARS[number]);
    for (int y = 0; y < d.h; y++)
        for (int x = 0; x < d.w; x++)
            if (d.px[(size_t)y * d.w + x])
                m.set(x + (size - d.w) / 2, y + (size - d.h) / 2);
    return m;
}

Mono framed_word(int w, int h, const char *text)
{
    Mono m(w, h);
    m.frame(0, 0, w, h, std::max(2, h / 20));
    word(&m, text, h / 10, h / 10, w - h / 5, h - h / 5);
    return m;
}

// A car from above driving along the heading (0 west, pi/2 north, pi east).
Mono car(double heading)
{
    Mono m(GRPIC_CAR, GRPIC_CAR);
    double fx = -cos(heading), fy = -sin(heading); // forward, screen y downwards
    double c = (GRPIC_CAR - 1) / 2.0;
    for (int y = 0; y < GRPIC_CAR; y++)
        for (int x = 0; x < GRPIC_CAR; x++) {
            double px = x - c, py = y - c;
            double along = px * fx + py * fy, across = -px * fy + py * fx;
            double ax = fabs(along), cx = fabs(across);
            bool body = ax <= 78 && cx <= 38 && !(ax > 66 && cx > 28 && hypot(ax - 66, cx - 28) > 10);
            bool windshield = along >= 18 && along <= 38 && cx <= 30;
            bool rear_window = along <= -48 && along >= -60 && cx <= 28;
            if (body && !windshield && !rear_window)
                m.set(x, y);
        }
    return m;
}

// ---- Output ---------------------------------------------------------------------

std::string out = "// Generated by mkpictures at build time; do not edit.\n#include \"grpictures.h\"\n\n";
int serial = 0;

// Writes the picture's words; a public name is declared in grpictures.h,
// else the array is local to the generated source.
std::string bitmap(const Mono &m, const std::string &public_name = "")
{
    std::string name = public_name.empty() ? "pic" + std::to_string(serial++) : public_name;
    int words = (m.w + 15) / 16;
    out += (public_name.empty() ? "static const GR_BITMAP " : "const GR_BITMAP ") + name + "[] = {";
    char buf[16];
    for (int y = 0; y < m.h; y++) {
        out += "\n";
        for (int wd = 0; wd < words; wd++) {
            unsigned v = 0;
            for (int b = 0; b < 16; b++) {
                int x = wd * 16 + b;
                if (x < m.w && m.px[(size_t)y * m.w + x])
                    v |= 0x8000u >> b;
            }
            snprintf(buf, sizeof buf, "0x%x,", v);
            out += buf;
        }
    }
    out += "\n};\n";
    return name;
}

void table(const char *symbol, const std::vector<std::string> &names)
{
    out += std::string("const GR_BITMAP *const ") + symbol + "[" + std::to_string(names.size()) + "] = {";
    for (const std::string &n : names)
        out += n + ", ";
    out += "};\n";
}

void digit_set(const char *symbol, const GRPIC_DIGIT_SIZES &s)
{
    std::vector<std::string> names;
    for (int d = 0; d < 10; d++)
        names.push_back(bitmap(digit(s.digit_width, s.digit_height, GRGLYPH_DIGIT_BARS[d])));
    names.push_back(bitmap(digit(s.digit_width, s.digit_height, GRGLYPH_DASH_BARS)));
    names.push_back(bitmap(colon(s.colon_width, s.digit_height)));
    names.push_back(s.percent_width ? bitmap(percent(s.percent_width, s.digit_height)) : "nullptr");
    table(symbol, names);
}

void picture(const char *symbol, const Mono &m) { bitmap(m, symbol); }

// ---- Backgrounds -----------------------------------------------------------------

struct Rgb {
    std::vector<unsigned char> px;
    Rgb() : px((size_t)GRPIC_SCREEN_W * GRPIC_SCREEN_H * 3) {}
    void fill(int x, int y, int w, int h, int r, int g, int b)
    {
        for (int j = std::max(0, y); j < std::min(GRPIC_SCREEN_H, y + h); j++)
            for (int i = std::max(0, x); i < std::min(GRPIC_SCREEN_W, x + w); i++) {
                unsigned char *p = &px[((size_t)j * GRPIC_SCREEN_W + i) * 3];
                p[0] = (unsigned char)r, p[1] = (unsigned char)g, p[2] = (unsigned char)b;
            }
    }
    void disc(int cx, int cy, int radius, int r, int g, int b)
    {
        for (int j = -radius; j <= radius; j++)
            for (int i = -radius; i <= radius; i++)
                if (i * i + j * j <= radius * radius)
                    fill(cx + i, cy + j, 1, 1, r, g, b);
    }
};

// Window panels: the figures' digit cells stand out on them.
const int PANEL[3] = {40, 40, 110};
const int GROUND[3] = {18, 30, 18};
const int ROAD[3] = {72, 72, 72};

void panel(Rgb *bg, const GrRect &r) { bg->fill(r.x, r.y, r.width, r.height, PANEL[0], PANEL[1], PANEL[2]); }

std::vector<unsigned char> encode(const Rgb &bg, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = GRPIC_SCREEN_W;
    cinfo.image_height = GRPIC_SCREEN_H;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 92, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(&bg.px[(size_t)cinfo.next_scanline * GRPIC_SCREEN_W * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> data(mem, mem + size);
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return data;
}

std::vector<unsigned char> background(int layout)
{
    Rgb bg;
    bg.fill(0, 0, GRPIC_SCREEN_W, GRPIC_SCREEN_H, GROUND[0], GROUND[1], GROUND[2]);
    GrDriver d;
    if (layout == GR_LAYOUT_DEFAULT) {
        const GrDefaultPlaces &p = GR_DEFAULT_PLACES;
        panel(&bg, p.currentTime);
        panel(&bg, p.averageTime);
        panel(&bg, p.percentGoal);
        panel(&bg, {p.loops.x - 4, p.loops.y - 4, 3 * GRPIC_DEFAULT_LOOP_STEP + GRPIC_DEFAULT_LOOP_ICON + 8,
                    GRPIC_DEFAULT_LOOP_ICON + 8});
        panel(&bg, {p.slowpoke_picture.x, p.slowpoke_picture.y, GRPIC_DEFAULT_SLOWPOKE_W, GRPIC_DEFAULT_SLOWPOKE_H});
        return encode(bg, false);
    }
    const GrPresetPlaces *p = GrPreset_places(layout);
    GrPositionFn position = GrPath_preset_position(p->path);
    GrStationDistanceFn distance = GrPath_preset_station_distance(p->path);
    int x, y;
    double h;
    for (int s = -400; position(&d, &x, &y, &h, s) == 0; s += 3)
        bg.disc(x, y, 50, ROAD[0], ROAD[1], ROAD[2]);
    // A white bar across the lane where each station's first car stands.
    static const unsigned sets[] = {0, 36, 38, 44, 46, 38, 36, 38, 44, 46};
    for (unsigned type = STATION_ORDER; type <= STATION_SERVE; type++) {
        unsigned bit = type == STATION_ORDER ? GR_SET_ORDER : type == STATION_SERVE ? GR_SET_SERVE : GR_SET_PAY;
        if (!(sets[layout] & bit) || type == STATION_PRESERVE || distance(&d, type) <= 0)
            continue;
        if (position(&d, &x, &y, &h, distance(&d, type) + GRPIC_CAR / 2) != 0)
            continue;
        double fx = -cos(h), fy = -sin(h);
        for (int a = -50; a <= 50; a++)
            for (int t = 0; t < 6; t++)
                bg.fill((int)lround(x - fy * a + fx * t), (int)lround(y + fx * a + fy * t), 2, 2, 230, 230, 230);
    }
    GrRect windows[] = {
        {p->currentTime.x, p->currentTime.y, GR_BASE_CURRENT_TIME.width, GR_BASE_CURRENT_TIME.height},
        {p->averageTime.x, p->averageTime.y, GR_BASE_AVERAGE_TIME.width, GR_BASE_AVERAGE_TIME.height},
        {p->percentGoal.x, p->percentGoal.y, GR_BASE_PERCENT_GOAL.width, GR_BASE_PERCENT_GOAL.height},
        {p->orderAverageTime.x, p->orderAverageTime.y, GR_BASE_ORDER_AVERAGE.width, GR_BASE_ORDER_AVERAGE.height},
        {p->pickupAverageTime.x, p->pickupAverageTime.y, GR_BASE_PICKUP_AVERAGE.width, GR_BASE_PICKUP_AVERAGE.height},
        {p->loops.x - 3, p->loops.y - 3, 3 * GRPIC_BASE_LOOP_STEP + GRPIC_BASE_LOOP_ICON + 6, GRPIC_BASE_LOOP_ICON + 6},
        {p->slowpoke_picture.x, p->slowpoke_picture.y, GRPIC_BASE_SLOWPOKE_W, GRPIC_BASE_SLOWPOKE_H},
    };
    for (const GrRect &r : windows)
        panel(&bg, r);
    if (p->pay_window)
        panel(&bg, {p->payAverageTime.x, p->payAverageTime.y, GR_BASE_PAY_AVERAGE.width, GR_BASE_PAY_AVERAGE.height});
    // Two of the nine are progressive JPEG files, as some sites' pictures are.
    return encode(bg, layout == GR_LAYOUT_CW_36 || layout == GR_LAYOUT_CW_44);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: mkpictures OUTPUT.cpp\n");
        return 2;
    }
    digit_set("GRPIC_default_big", GRPIC_DEFAULT_BIG);
    digit_set("GRPIC_default_medium", GRPIC_DEFAULT_MEDIUM);
    digit_set("GRPIC_base_big", GRPIC_BASE_BIG);
    digit_set("GRPIC_base_medium", GRPIC_BASE_MEDIUM);
    digit_set("GRPIC_base_small", GRPIC_BASE_SMALL);
    for (auto [symbol, size] : {std::pair{"GRPIC_default_loops", GRPIC_DEFAULT_LOOP_ICON},
                                std::pair{"GRPIC_base_loops", GRPIC_BASE_LOOP_ICON}}) {
        std::vector<std::string> names;
        for (int n = 1; n <= 4; n++)
            names.push_back(bitmap(loop_icon(size, n)));
        table(symbol, names);
    }
    picture("GRPIC_default_slowpoke", framed_word(GRPIC_DEFAULT_SLOWPOKE_W, GRPIC_DEFAULT_SLOWPOKE_H, "SLOWPOKE"));
    picture("GRPIC_base_slowpoke", framed_word(GRPIC_BASE_SLOWPOKE_W, GRPIC_BASE_SLOWPOKE_H, "SLOWPOKE"));
    picture("GRPIC_default_exception", framed_word(GRPIC_DEFAULT_EXCEPTION_W, GRPIC_DEFAULT_EXCEPTION_H, "EXCEPTION"));
    picture("GRPIC_base_exception", framed_word(GRPIC_BASE_EXCEPTION_W, GRPIC_BASE_EXCEPTION_H, "EXCEPTION"));
    std::vector<std::string> cars;
    for (int i = 0; i < GRPIC_CARS; i++)
        cars.push_back(bitmap(car(i * M_PI / 90)));
    table("GRPIC_cars", cars);
    Mono closed(GRPIC_SCREEN_W, GRPIC_SCREEN_H);
    closed.frame(40, 40, GRPIC_SCREEN_W - 80, GRPIC_SCREEN_H - 80, 12);
    word(&closed, "CLOSED", 160, 300, GRPIC_SCREEN_W - 320, GRPIC_SCREEN_H - 600);
    picture("GRPIC_closed", closed);

    std::string bgs = "const GRPIC_JPEG GRPIC_backgrounds[GRPIC_BACKGROUNDS] = {";
    for (int layout = GR_LAYOUT_DEFAULT; layout <= GR_LAYOUT_CCW_46; layout++) {
        std::vector<unsigned char> data = background(layout);
        std::string name = "bg" + std::to_string(layout);
        out += "static const unsigned char " + name + "[] = {";
        for (size_t i = 0; i < data.size(); i++) {
            if (i % 24 == 0)
                out += "\n";
            out += std::to_string(data[i]) + ",";
        }
        out += "\n};\n";
        bgs += "{" + name + ", sizeof " + name + "}, ";
    }
    out += bgs + "};\n";

    FILE *f = fopen(argv[1], "w");
    if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
