// The screens' fonts. A font file is put there by others and may be
// missing, broken or not a file at all: it is opened only when it is a
// regular file (checked without blocking, so a FIFO never stalls start-up),
// and a face that cannot be loaded falls back to DirectFB's own font, which
// ships with the library, so the display always starts and draws its text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "dpy.h"
#include "runtime/errlog.h"
#include "runtime/init.h"

#ifndef ZV_DIRECTFB_FONT
#define ZV_DIRECTFB_FONT "/usr/share/directfb-1.7.7/decker.ttf"
#endif

namespace {

constexpr long long FONT_MAX_BYTES = 64ll << 20;

// 0 when path is a regular font-sized file, else -1 with the reason.
int check_font_file(const char *path, std::string *why)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    struct stat st;
    int rc = -1;
    if (fstat(fd, &st) != 0)
        *why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        *why = "not a regular file";
    else if (st.st_size <= 0 || st.st_size > FONT_MAX_BYTES)
        *why = "size " + std::to_string((long long)st.st_size) + " bytes";
    else
        rc = 0;
    close(fd);
    return rc;
}

IDirectFBFont *create_font(const char *path, int height, std::string *why)
{
    if (check_font_file(path, why) != 0)
        return nullptr;
    DFBFontDescription d;
    d.flags = DFDESC_HEIGHT;
    d.height = height > 0 ? height : 1;
    IDirectFBFont *f = nullptr;
    DFBResult r = G.dpy.dfb->CreateFont(G.dpy.dfb, path, &d, &f);
    if (r == DFB_OK)
        return f;
    *why = DirectFBErrorString(r);
    return nullptr;
}

// Each face that falls back is reported once, not once per size.
bool first_report(const std::string &path)
{
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> hold(lock);
    return reported.insert(path).second;
}

} // namespace

IDirectFBFont *DPY_font_load(const char *face, int height)
{
    char name[4096];
    snprintf(name, sizeof name, "%s.ttf", face ? face : "");
    char *path = INIT_path(name, "fonts/");
    if (!path)
        return nullptr;
    ERRLOG_DEBUG("loading font \"%s\", h= %d", path, height);
    std::string why;
    IDirectFBFont *f = create_font(path, height, &why);
    if (!f) {
        if (first_report(path))
            ERRLOG_REPORT("cannot load font \"%s\": %s; using the built-in font", path, why.c_str());
        f = create_font(ZV_DIRECTFB_FONT, height, &why);
        if (!f)
            ERRLOG_REPORT("cannot load DirectFB's font \"%s\": %s", ZV_DIRECTFB_FONT, why.c_str());
    }
    free(path);
    return f;
}
