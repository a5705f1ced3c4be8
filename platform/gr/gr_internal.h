// Inside the graphics kit: drawables, the screen, the framebuffer and the
// JPEG reader shared by its modules.
#pragma once
#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gr.h"

struct GR_DRAWABLE {
    bool window;
    bool mapped;
    int x, y, width, height;      // a window's place on the screen; a pixmap's size
    std::vector<GR_COLOR> pixels; // pixmaps only: width x height
};

// A JPEG file decoded into width x height colours (0x00BBGGRR). 0, or -1 with
// the reason logged.
int GR_jpeg_read(const char *path, std::vector<GR_COLOR> *out, int *width, int *height);

// Converts rows [y0, y1) of a screen of colours (cols x rows) into a
// framebuffer's memory laid out as var and fix describe: the visible area
// starts at (xoffset, yoffset), each line is line_length bytes, pixels of 16,
// 24 or 32 bits are packed from the red, green and blue bit fields. Pixels
// outside the framebuffer's visible area are dropped. 0, or -1 for a depth
// it cannot write.
int GR_fb_convert(const GR_COLOR *screen, int cols, int rows, int y0, int y1, const struct fb_var_screeninfo *var,
                  const struct fb_fix_screeninfo *fix, uint8_t *mem, size_t mem_len);
