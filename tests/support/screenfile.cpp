/*
 * Loads dumped screens into memory as RGB bytes for pixel checks, follows a program's numbered
 * dumps in order, and writes one-colour JPEG files. ScreenSeq::next_screen waits until next_file
 * finds the dump numbered next, loads it with SCREENFILE_load and hands it on if pred accepts it.
 * The counter next is the only position kept between calls, and restart sets it back together with
 * deleting the files.
 */
#include "support/screenfile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>
#include <cstdlib>

#include "support/testclock.h"

Screen::Px Screen::at(int x, int y) const
{
    // Rows lie one after another at 3 bytes a pixel: with width 100, pixel (2, 1) starts at (100 +
    // 2) * 3 = 306. The caller must keep x and y inside the screen.
    size_t o = ((size_t)y * width + x) * 3;
    return {rgb[o], rgb[o + 1], rgb[o + 2]};
}

int Screen::count(int x, int y, int w, int h, int r, int g, int b, int tol) const
{
    int n = 0;
    // The rectangle is clipped to the screen, so parts outside it add nothing and at() gets valid
    // coordinates.
    for (int j = y < 0 ? 0 : y; j < y + h && j < height; j++)
        for (int i = x < 0 ? 0 : x; i < x + w && i < width; i++) {
            Px p = at(i, j);
            n += abs(p.r - r) <= tol && abs(p.g - g) <= tol && abs(p.b - b) <= tol;
        }
    return n;
}

bool SCREENFILE_load(const std::string &path, Screen *s)
{
    gzFile f = gzopen(path.c_str(), "rb"); // reads plain files as they are
    if (!f)
        return false;
    char head[64];
    int n = gzread(f, head, sizeof head - 1);
    bool ok = false;
    if (n > 0) {
        head[n] = 0;
        int w, h, max, used = 0;
        // %n stores the header's length: "P6 2 1 255" gives used = 10, head[10] must be the
        // newline, and pixels start at head[11].
        if (sscanf(head, "P6 %d %d %d%n", &w, &h, &max, &used) == 3 && max == 255 && w > 0 && h > 0 && used < n &&
            head[used] == '\n') {
            // The first read usually takes in some pixels too; have counts them, and only the rest
            // is read from the file below.
            size_t size = (size_t)w * h * 3, have = (size_t)(n - used - 1);
            s->rgb.assign(head + used + 1, head + n);
            s->rgb.resize(size);
            ok = have <= size && gzread(f, s->rgb.data() + have, (unsigned)(size - have)) == (int)(size - have);
            s->width = w;
            s->height = h;
        }
    }
    gzclose(f);
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        s->mtime = st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
    s->path = path;
    return ok;
}

// The name of dump number next, when it is there.
bool ScreenSeq::next_file(std::string *name) const
{
    for (const char *ext : {"", ".gz"}) {
        char path[512];
        // Number 7 is looked for as "-0007.ppm" first and then as "-0007.ppm.gz".
        snprintf(path, sizeof path, "%s/%s-%04u.ppm%s", dir.c_str(), program.c_str(), next, ext);
        if (access(path, F_OK) == 0) {
            *name = path;
            return true;
        }
    }
    return false;
}

bool ScreenSeq::next_screen(Screen *out, int timeout_ms, const std::function<bool(const Screen &)> &pred)
{
    // Only the time spent waiting for a dump counts, not the time spent
    // reading the ones that came.
    int64_t left = timeout_ms;
    for (;;) {
        std::string name;
        int64_t began = TESTCLOCK_now_ms();
        bool found = TESTCLOCK_wait_until([&] { return next_file(&name); }, left);
        left = std::max<int64_t>(0, left - (TESTCLOCK_now_ms() - began));
        if (!found)
            return false;
        // Counted on before loading, so a dump that fails to load or that pred refuses is not
        // tried again.
        next++;
        Screen s;
        if (SCREENFILE_load(name, &s) && (!pred || pred(s))) {
            *out = std::move(s);
            return true;
        }
    }
}

void ScreenSeq::restart()
{
    std::error_code ec;
    // With ec, a directory that cannot be opened gives an empty loop instead of an exception.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = e.path().filename();
        if (name.size() > 4 && (name.ends_with(".ppm") || name.ends_with(".ppm.gz")))
            std::filesystem::remove(e.path(), ec);
    }
    next = 1;
}

bool SCREENFILE_write_jpeg(const std::string &path, int w, int h, int r, int g, int b, bool progressive)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // All rows are alike, so one row is built and handed over for each scanline.
    std::vector<unsigned char> row((size_t)w * 3);
    for (int x = 0; x < w; x++)
        row[x * 3] = (unsigned char)r, row[x * 3 + 1] = (unsigned char)g, row[x * 3 + 2] = (unsigned char)b;
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Buffered data may be written only here, so a full disk can first show up as a failing
    // fclose.
    return fclose(f) == 0;
}
