/*
 * Packs screen colours into the pixel layout that the framebuffer driver reports, row by row,
 * without writing past the mapped length.
 */
#include <cstring>

#include "gr_internal.h"

// Keeps the top bits of an 8-bit channel and moves them to the field's place: 200 in a 5-bit field
// at offset 11 becomes 25 << 11.
static uint32_t field(unsigned value8, const struct fb_bitfield &f)
{
    unsigned len = f.length > 8 ? 8 : f.length;
    if (len == 0)
        return 0;
    return (uint32_t)(value8 >> (8 - len)) << f.offset;
}

int GR_fb_convert(const GR_COLOR *screen, int cols, int rows, int y0, int y1, const struct fb_var_screeninfo *var,
                  const struct fb_fix_screeninfo *fix, uint8_t *mem, size_t mem_len)
{
    const unsigned bpp = var->bits_per_pixel;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return -1;
    const size_t bytes = bpp / 8;
    const int width = cols < (int)var->xres ? cols : (int)var->xres;
    const int height = rows < (int)var->yres ? rows : (int)var->yres;
    if (y0 < 0)
        y0 = 0;
    if (y1 > height)
        y1 = height;
    for (int y = y0; y < y1; y++) {
        size_t start = ((size_t)y + var->yoffset) * fix->line_length + (size_t)var->xoffset * bytes;
        // Later rows start further on, so none of them would fit either.
        if (start >= mem_len)
            break;
        // Whole pixels left in the mapping; a row that crosses its end is cut short.
        size_t room = (mem_len - start) / bytes;
        int n = (size_t)width < room ? width : (int)room;
        uint8_t *to = mem + start;
        const GR_COLOR *from = screen + (size_t)y * cols;
        for (int x = 0; x < n; x++, to += bytes) {
            GR_COLOR c = from[x];
            uint32_t px =
                field(c & 0xff, var->red) | field(c >> 8 & 0xff, var->green) | field(c >> 16 & 0xff, var->blue);
            // The transparency bits are all set, making the pixel opaque: 8 bits at offset 24 add
            // 0xff000000.
            if (var->transp.length)
                px |= ((1u << (var->transp.length > 8 ? 8 : var->transp.length)) - 1) << var->transp.offset;
            // Framebuffer memory is in the machine's byte order.
            if (bytes == 2) {
                uint16_t v = (uint16_t)px;
                memcpy(to, &v, 2);
            } else if (bytes == 3) {
                to[0] = px & 0xff, to[1] = px >> 8 & 0xff, to[2] = px >> 16 & 0xff;
            } else {
                memcpy(to, &px, 4);
            }
        }
    }
    return 0;
}
