// Screens the displays dumped (ZV_SCREEN_DUMP): binary PPM files, plain or
// gzip-compressed, read back for the checks, and the next numbered one of a
// program waited for.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct Screen {
    std::string path;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    double mtime = 0; // wall-clock seconds
    struct Px {
        int r, g, b;
    };
    Px at(int x, int y) const;
    // Pixels in the rectangle that are close to (r, g, b).
    int count(int x, int y, int w, int h, int r, int g, int b, int tol = 40) const;
};

// Reads a P6 file with 255 as its largest value (".gz" files through zlib).
bool SCREENFILE_load(const std::string &path, Screen *out);

// Writes a w x h JPEG file of one colour; false on failure.
bool SCREENFILE_write_jpeg(const std::string &path, int w, int h, int r, int g, int b, bool progressive = false);

// Dumps <dir>/<program>-NNNN.ppm[.gz] in order, from number 1.
struct ScreenSeq {
    std::string dir, program;
    unsigned next = 1;
    // The next dumped screen that satisfies pred, within timeout_ms; screens
    // that do not are skipped.
    bool next_screen(Screen *out, int timeout_ms, const std::function<bool(const Screen &)> &pred = nullptr);
    // Removes the dumps in dir (every .ppm and .ppm.gz file) and counts from 1 again.
    void restart();

private:
    bool next_file(std::string *name) const;
};
