// Pictures from files that others put there (head office's graphics, item
// pictures, backgrounds): read only from regular files of a bounded size,
// their dimensions checked before anything is decoded, and decoded by
// libjpeg and libpng under their error handlers, so a broken or hostile
// file is refused with a reason instead of crashing or hanging the display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int PICTURE_MAX_SIDE = 4096;
constexpr size_t PICTURE_MAX_FILE_BYTES = 32u << 20;

// A decoded picture: width x height pixels of 0xFFRRGGBB, row by row.
struct PICTURE {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

// Reads a whole file, when it is a regular file (opened without blocking,
// so a FIFO or a device never stalls the caller) of 1 to
// PICTURE_MAX_FILE_BYTES bytes. 0, or -1 with the reason in why.
int PICTURE_read_file(const char *path, std::vector<unsigned char> *data, std::string *why);

// Decodes a JPEG or PNG picture held in memory. A JPEG is decoded at the
// smallest eighth of its size that still covers show_w x show_h. Pictures
// larger than PICTURE_MAX_SIDE on a side, truncated or corrupt data and
// other formats are refused: -1 with the reason in why.
int PICTURE_decode(const unsigned char *data, size_t size, int show_w, int show_h, PICTURE *out, std::string *why);
