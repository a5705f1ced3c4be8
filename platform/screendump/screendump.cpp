/*
 * Keeps one RGB screen in memory and writes it out as numbered PPM files. Opening reads the
 * environment once and fixes the directory, the compression and the size. The caller then fills
 * the buffer and calls SCREENDUMP_write for each screen, which sends header and pixels through
 * zlib or stdio to a temporary file and renames it on success.
 */
#include "screendump.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/errlog.h"

struct SCREENDUMP {
    std::string dir, program;
    bool gzip = false;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    unsigned counter = 0;
};

SCREENDUMP *SCREENDUMP_open(const char *program, int width, int height)
{
    const char *dir = getenv("ZV_SCREEN_DUMP");
    if (!dir || !*dir || width <= 0 || height <= 0)
        return nullptr;
    SCREENDUMP *d = new (std::nothrow) SCREENDUMP;
    if (!d)
        return nullptr;
    d->dir = dir;
    d->program = program;
    const char *gz = getenv("ZV_SCREEN_DUMP_GZIP");
    d->gzip = gz && *gz && strcmp(gz, "0") != 0;
    d->width = width;
    d->height = height;
    // Starts black; 1280 x 1024 takes 3932160 bytes. The vector is not resized later, so the
    // pointer from SCREENDUMP_rgb holds until the close.
    d->rgb.assign((size_t)width * height * 3, 0);
    return d;
}

int SCREENDUMP_width(const SCREENDUMP *d) { return d->width; }
int SCREENDUMP_height(const SCREENDUMP *d) { return d->height; }
unsigned char *SCREENDUMP_rgb(SCREENDUMP *d) { return d->rgb.data(); }
unsigned SCREENDUMP_count(const SCREENDUMP *d) { return d->counter; }

static bool write_gzip(const std::string &path, const char *header, int hlen, const std::vector<unsigned char> &rgb)
{
    gzFile f = gzopen(path.c_str(), "wb1");
    if (!f)
        return false;
    bool ok =
        gzwrite(f, header, (unsigned)hlen) == hlen && gzwrite(f, rgb.data(), (unsigned)rgb.size()) == (int)rgb.size();
    // gzclose stands first so that it runs even after a failed write; it also flushes, so its own
    // error counts.
    return gzclose(f) == Z_OK && ok;
}

static bool write_plain(const std::string &path, const char *header, int hlen, const std::vector<unsigned char> &rgb)
{
    FILE *f = fopen(path.c_str(), "wbe");
    if (!f)
        return false;
    bool ok = fwrite(header, 1, (size_t)hlen, f) == (size_t)hlen && fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    return fclose(f) == 0 && ok;
}

int SCREENDUMP_write(SCREENDUMP *d)
{
    char name[128];
    snprintf(name, sizeof name, "%s-%04u.ppm%s", d->program.c_str(), ++d->counter, d->gzip ? ".gz" : "");
    // The temporary file shares the directory because rename cannot cross file systems.
    std::string path = d->dir + "/" + name, tmp = d->dir + "/." + name + ".tmp";
    char header[64];
    int hlen = snprintf(header, sizeof header, "P6\n%d %d\n255\n", d->width, d->height);
    bool ok = d->gzip ? write_gzip(tmp, header, hlen, d->rgb) : write_plain(tmp, header, hlen, d->rgb);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        // Logged before unlink, which could change errno.
        ERRLOG_REPORT_ERRNO("screen dump \"%s\" failed", path.c_str());
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

void SCREENDUMP_close(SCREENDUMP *d) { delete d; }
