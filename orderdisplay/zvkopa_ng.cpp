// zvkopa_ng: the order-confirmation display at the drive-thru order point.
#include <directfb.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image_cache.h"
#include "items_file.h"
#include "order_ctx.h"
#include "screens.h"
#include "db/registry.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/itc.h"
#include "runtime/zvclient.h"
#include "runtime/zvprog.h"
#include "runtime/zvmsg.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested inside its own #if because a compiler without __has_feature couldn't
// parse the call on one line with the defined() check. GCC announces the sanitizer with
// __SANITIZE_ADDRESS__ instead, so both are tested below.
#define ZV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ZV_ASAN)
// DirectFB keeps allocations of its own until the process ends.
extern "C" const char *__lsan_default_suppressions()
{
    // The leak checker looks this hook up by its C name and reads one pattern per line; leaks
    // whose stack matches one are not reported.
    return "leak:libdirectfb\nleak:libdirect-\nleak:libfusion\nleak:libdirect.so\nleak:directfb-1.7\n"
           "leak:libfreetype\nleak:libjpeg\n";
}
#endif

static const char BUILD_STAMP[] = "2012-10-03_11:38:36";

namespace {

// Kept at file scope because handlers and worker threads reach it through G.image_cache after
// run() has set that pointer.
IMAGE_CACHE image_cache;
ITEMS_FILE items;
// These three flags record what run() has finished setting up, so that cleanup() can follow a
// return from any stage of start-up and touch only what exists.
bool items_ok;
bool cfg_ok;
bool queues_ok;

const ZVPROG_SPEC SPEC = {
    .name = "zvkopa_ng",
    .version = BUILD_STAMP,
    .version_line = "%s version %s\n",
    .optstring = ":dvc:",
    .std = ZVPROG_STD_DVC,
    .flags = ZVPROG_IGNORE_NO_OPERAND | ZVPROG_NO_LOG_IDENT,
    .usage = " Usage:\n %s [-d] [-v]\n \t-d  (turn debug on)\n \t-c filename (specify alternate zv.conf file)\n"
             " \t-v  (display verson)\n",
    .option = nullptr,
};

const ZVPROG_CONFIG_LINES CONFIG_LINES = {nullptr, "using env %s = %s", "using default 'zv.conf' file %s"};

// Static because it is used beyond run()'s own statements: the exit callback destroys it and the
// VSIG_RETIRED handler is given its address.
ZVCLIENT hub;

// Runs on the main server when VSIG_IMAGE_LOADED arrives, so that the update queue is pumped again
// once an image is there. A failure is logged and the handler still returns 0.
int update_pump_h(void *)
{
    if (DPY_UPDATE_QUEUE_pump(&order_ctx.update_q) != 0)
        ERRLOG_REPORT("DPY_UPDATE_QUEUE_enqueue() failed.");
    return 0;
}

// Called from the main server's minute timer to expire entries of the image cache.
int image_cache_sweep_h(void *)
{
    IMAGE_CACHE_expire(G.image_cache, 600);
    return 0;
}

// The frame buffer's geometry from /bin/fbset -i: 0 with the values, 1 when
// fbset is not there or says nothing, -1 on a failure that ends start-up.
int read_fbset(int *xres, int *yres, int *depth)
{
    const char *cmd = "/bin/fbset -i";
    // Checked first because popen() starts a shell and succeeds even when the command doesn't
    // exist; a missing fbset would otherwise not be told apart from one that printed nothing.
    if (access("/bin/fbset", X_OK) != 0)
        return 1;
    FILE *p = popen(cmd, "r");
    if (!p) {
        ERRLOG_REPORT_ERRNO("popen(%s) failed", cmd);
        return -1;
    }
    // The two flags separate "no geometry line", which returns 1, from "a line that can't be
    // read", which returns -1 and ends start-up.
    int found = 0, bad = 0;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        char *g = strstr(line, "geometry");
        if (!g)
            continue;
        int x, y, d;
        // The two middle numbers, the virtual size, are skipped and not counted: "geometry 1024
        // 768 1024 768 32" yields x = 1024, y = 768, d = 32 and a result of 3. Locals are used so
        // the caller's values change only after a full match.
        if (sscanf(g, "geometry %d %d %*d %*d %d", &x, &y, &d) != 3) {
            // Cuts the line end off so that the log message stays on one line.
            g[strcspn(g, "\n")] = '\0';
            ERRLOG_REPORT("cannot interpret output from fbset: \"%s\"", g);
            bad = 1;
            break;
        }
        *xres = x, *yres = y, *depth = d;
        found = 1;
    }
    // Reached after a parse error too, so the child started by popen() is reaped in both cases.
    pclose(p);
    if (bad)
        return -1;
    return found ? 0 : 1;
}

// A DirectFB whose start-up fails leaves its dispatch thread running on
// freed memory, which crashes the process more often than not before it can
// exit. So the start-up is tried first in a child (no other thread exists
// yet): this process starts DirectFB only when that worked. -1 with
// DirectFB's error text in why when it did not.
int probe_directfb(char *why, size_t size)
{
    // Carries the error text from child to parent. Silence followed by exit status 0 means that
    // DirectFB started.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0; // no probe: the start-up itself will tell
    // The child's status is needed: an ignored SIGCHLD would reap it unseen.
    struct sigaction dfl = {}, old_chld;
    // The old SIGCHLD handling is saved here and put back on both ways out, after a failed fork
    // and after the wait.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &dfl, &old_chld);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        sigaction(SIGCHLD, &old_chld, nullptr);
        return 0;
    }
    // The child does nothing but the trial start. It leaves through _exit() so that exit handlers
    // and buffered output copied from the parent are not run or written a second time.
    if (pid == 0) {
        close(fds[0]);
        IDirectFB *dfb = nullptr;
        DFBResult r = DirectFBCreate(&dfb);
        if (r == DFB_OK) {
            dfb->Release(dfb);
            _exit(0);
        }
        const char *text = DirectFBErrorString(r);
        ssize_t n = write(fds[1], text, strlen(text));
        (void)n;
        _exit(1);
    }
    // The parent has to drop its own write end, or the read loop below would never see end of file
    // after the child has gone.
    close(fds[1]);
    size_t got = 0;
    ssize_t n;
    // Reads until end of file, an error or a full buffer. One byte is kept back for the
    // terminator, so a 256-byte buffer takes at most 255 bytes of text. An interrupted read is
    // tried again.
    while (got + 1 < size && (n = read(fds[0], why + got, size - 1 - got)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += (size_t)n;
    }
    why[got] = '\0';
    close(fds[0]);
    int status = 0;
    pid_t w;
    // Repeats the wait when a signal interrupts it, so the child is reaped and its status is
    // known.
    while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    sigaction(SIGCHLD, &old_chld, nullptr);
    // Text in the pipe means that DirectFBCreate() reported an error, so it is returned before the
    // exit status is looked at.
    if (got > 0)
        return -1;
    if (w < 0) {
        snprintf(why, size, "DirectFB's start-up could not be watched: %s", strerror(errno));
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return 0;
    // No text and no clean exit: the child died before it could report, for instance by a crash,
    // so the reason is made up from the wait status.
    if (WIFSIGNALED(status))
        snprintf(why, size, "DirectFB's start-up was ended by signal %d", WTERMSIG(status));
    else
        snprintf(why, size, "DirectFB's start-up ended with status %d", WEXITSTATUS(status));
    return -1;
}

// Two divisors for the receipt area's height: m gives the height of the normal receipt font, l
// that of the small one.
struct Divisors {
    double m, l;
};
// Chooses divisors by orientation and by the frame buffer's own yres, not by the rotated page
// height. A larger divisor gives a smaller font: an area 600 high on a 768-line landscape screen
// gets 600 / 17.25 = 34 and 600 / 29.28 = 20 after truncation. Other heights use the default case.
Divisors receipt_divisors(bool portrait, int yres)
{
    if (!portrait) {
        switch (yres) {
        case 480:
            return {18.3, 29.28};
        case 600:
            return {17.549999999999997, 29.28};
        case 768:
            return {17.25, 29.28};
        case 1024:
            return {17.25, 27.839999999999996};
        default:
            return {17.549999999999997, 29.52};
        }
    }
    switch (yres) {
    case 480:
        return {18.15, 29.04};
    case 768:
        return {17.25, 29.52};
    case 1024:
        return {17.25, 28.08};
    default:
        return {17.549999999999997, 29.52};
    }
}

// Skips slots that were not loaded and nulls the others, so it suits a start-up that stopped
// halfway through the fonts.
void release_fonts(void)
{
    IDirectFBFont **fonts[] = {&G.font.receipt,     &G.font.receipt_small, &G.font.order_total,
                               &G.font.order_pitch, &G.font.total_total,   &G.font.total_pitch};
    for (IDirectFBFont **f : fonts)
        if (*f) {
            (*f)->Release(*f);
            *f = nullptr;
        }
}

// Undoes run() after it has returned from whatever stage it reached; each step is guarded by a
// flag or a pointer. The workers must have been joined before, since the queues, the cache and the
// DirectFB objects are taken away here.
void cleanup(void)
{
    // The list is flushed while it still exists, then destroyed.
    if (items_ok) {
        ITEMS_FILE_flush(&items);
        ITEMS_FILE_destructor(&items);
        items_ok = false;
    }
    if (queues_ok)
        ORDER_CTX_shutdown();
    if (G.image_cache) {
        IMAGE_CACHE_destructor(G.image_cache);
        G.image_cache = nullptr;
    }
    // Fonts and the primary surface come from the DirectFB object, so they are released before it.
    release_fonts();
    if (G.dpy.pri_sfc) {
        G.dpy.pri_sfc->Release(G.dpy.pri_sfc);
        G.dpy.pri_sfc = nullptr;
    }
    if (G.dpy.dfb) {
        G.dpy.dfb->Release(G.dpy.dfb);
        G.dpy.dfb = nullptr;
    }
    // The flag is set only after the database was opened, so a start-up that failed earlier skips
    // this step.
    if (order_ctx.flags & ORDER_CTX_DB_FLG) {
        ZV_SQL_destructor(&G.db);
        order_ctx.flags &= ~ORDER_CTX_DB_FLG;
    }
    if (cfg_ok) {
        ZVCONF_destructor(&G.cfg);
        cfg_ok = false;
    }
}

// Ends a worker: the stop flag is set; SIGTERM ends a pending wait.
void stop_thread(EVENTSRV *srv)
{
    // A worker that was not started has a null server, which makes this a no-op for it.
    if (!srv)
        return;
    // The thread id is copied out first, so srv is not read again once the thread has been told to
    // end.
    pthread_t t = srv->owner;
    // Directed at this one thread rather than the process, so the main thread is not stopped by
    // it. The caller must have set G_STOP_FLG already.
    pthread_kill(t, SIGTERM);
    // Waits until the worker has really ended; what it uses can be torn down only after that.
    pthread_join(t, nullptr);
}

int run(int argc, char **argv)
{
    // Termination signals belong to the main thread: blocked before any other
    // thread (DirectFB's included) exists, so every thread inherits the mask;
    // the main server unblocks them only while it waits.
    sigset_t term;
    sigemptyset(&term);
    for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE})
        sigaddset(&term, s);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);

    // Comes before the program's own option parsing because DirectFB takes its own arguments out
    // of argc and argv.
    DirectFBInit(&argc, &argv);
    debug_mode = 0;
    int rc = ZVPROG_options(&SPEC, argc, argv, nullptr);
    // Anything but ZVPROG_RUN means that the program is not to go on, and the value becomes the
    // exit status.
    if (rc != ZVPROG_RUN)
        return rc;
    if (ZVPROG_start(ZVPROG_STOP_INT_TERM) != 0)
        return 1;
    G.main_srv = ZVPROG_server();
    // Timers run when due, never early: the order screen's 0.1 s after the
    // last line is a minimum.
    EVENTSRV_set_timer_tolerance(0);
    pthread_mutex_init(&G.dfb_lock, nullptr);
    // Starting values only; the screen's real size replaces them once DirectFB is up.
    G.width = 768;
    G.height = 1024;
    G.order_fresh = 1;
    G.device_id = -1;
    // The || chain stops at the first constructor that fails. The queues carry pointers, hence the
    // element size of sizeof(void *).
    if (!DPY_UPDATE_QUEUE_constructor(&order_ctx.update_q) || !ZVCONF_constructor(&G.cfg) ||
        !IMAGE_CACHE_constructor(&image_cache) || !MSGQUEUE_constructor(&G.retired_q, sizeof(void *), 100) ||
        !MSGQUEUE_constructor(&G.dpy.q, sizeof(void *), 100) ||
        !MSGQUEUE_constructor(&G.loader_q[0], sizeof(void *), 100) ||
        !MSGQUEUE_constructor(&G.loader_q[1], sizeof(void *), 100)) {
        ERRLOG_REPORT("start-up allocation failed.");
        return 1;
    }
    // Set only after the whole chain has succeeded, so cleanup() doesn't destroy objects that were
    // not built.
    queues_ok = cfg_ok = true;
    G.image_cache = &image_cache;

    int xres = 0, yres = 0, depth = 0;
    int fb = read_fbset(&xres, &yres, &depth);
    // Only -1 ends start-up. A result of 1 goes on without a known geometry and asks DirectFB for
    // the size later.
    if (fb < 0)
        return 1;
    // DirectFB reads its options when it is created, so they are set before both the trial start
    // and the real one. The trial child inherits them through fork() and so tests the same set-up.
    for (const char *o : {"no-sighandler", "no-deinit-check", "no-cursor", "no-banner", "graphics-vt"})
        DirectFBSetOption(o, nullptr);
    DirectFBSetOption("layer-bg-color", "FF000000");
    // With a known geometry DirectFB is held to the mode the frame buffer already has, for example
    // "1024x768" at depth "32". Otherwise it picks its own.
    if (fb == 0) {
        char mode[64], dep[32];
        snprintf(mode, sizeof mode, "%dx%d", xres, yres);
        snprintf(dep, sizeof dep, "%d", depth);
        DirectFBSetOption("mode", mode);
        DirectFBSetOption("depth", dep);
    }
    DirectFBSetOption("dma", nullptr);
    DirectFBSetOption("agp", nullptr);

    char *cfg_path = ZVPROG_config_path("ZV_CONFIG_FILE", "zv.conf", &CONFIG_LINES);
    if (!cfg_path)
        return 1;
    // Read before the display is opened because orientation, windows and fonts below are derived
    // from it.
    ZVCONF_read(&G.cfg, cfg_path);
    free(cfg_path);

    char why[256];
    // Has to stay ahead of DirectFBCreate() and of the worker threads: fork() copies only the
    // calling thread, so the trial needs a process that has no others.
    if (probe_directfb(why, sizeof why) != 0) {
        ERRLOG_REPORT("DirectFBCreate(): %s", why);
        return 1;
    }
    DFBResult r = DirectFBCreate(&G.dpy.dfb);
    if (r != DFB_OK) {
        ERRLOG_REPORT("DirectFBCreate(): %s", DirectFBErrorString(r));
        // Nulled so that cleanup() doesn't release an object that was not created; the surface
        // below is treated the same way.
        G.dpy.dfb = nullptr;
        return 1;
    }
    // Exclusive access makes the primary surface the full screen and lets this program set the
    // video mode.
    G.dpy.dfb->SetCooperativeLevel(G.dpy.dfb, DFSCL_EXCLUSIVE);
    if (fb == 0) {
        ERRLOG_DEBUG("screen %dx%dx%d", xres, yres, depth);
        G.dpy.dfb->SetVideoMode(G.dpy.dfb, xres, yres, depth);
    }
    DFBSurfaceDescription sd;
    // Only the capabilities are marked as valid, so DirectFB ignores the other members, which are
    // left unset, and chooses size and format itself.
    sd.flags = DSDESC_CAPS;
    // Asks for back buffers, so a picture can be drawn out of sight and then flipped onto the
    // screen.
    sd.caps = (DFBSurfaceCapabilities)(DSCAPS_PRIMARY | DSCAPS_DOUBLE | DSCAPS_TRIPLE);
    r = G.dpy.dfb->CreateSurface(G.dpy.dfb, &sd, &G.dpy.pri_sfc);
    if (r != DFB_OK) {
        ERRLOG_REPORT("CreateSurface(primary): %s", DirectFBErrorString(r));
        G.dpy.pri_sfc = nullptr;
        return 1;
    }
    DFBSurfacePixelFormat pf = DSPF_UNKNOWN;
    G.dpy.pri_sfc->GetPixelFormat(G.dpy.pri_sfc, &pf);
    if (fb != 0) {
        // No fbset: the screen is what DirectFB opened.
        G.dpy.pri_sfc->GetSize(G.dpy.pri_sfc, &xres, &yres);
        // Colour and alpha bits are added up: a format with 24 colour and 8 alpha bits gives a
        // depth of 32, a 16-bit one without alpha gives 16.
        depth = DFB_COLOR_BITS_PER_PIXEL(pf) + DFB_ALPHA_BITS_PER_PIXEL(pf);
        ERRLOG_DEBUG("screen %dx%dx%d", xres, yres, depth);
    }
    if (debug_mode)
        ERRLOG_report("Pixel format {\n\tpixelformat_index= %d\n\tcolor_bits_per_pixel= %d\n\talpha_bits_per_pixel= "
                      "%d\n\tpixelformat_has_alpha= %d\n\tbits_per_pixel= %d\n\tbytes_per_pixel= %d\n}",
                      DFB_PIXELFORMAT_INDEX(pf), DFB_COLOR_BITS_PER_PIXEL(pf), DFB_ALPHA_BITS_PER_PIXEL(pf),
                      DFB_PIXELFORMAT_HAS_ALPHA(pf) ? 1 : 0, DFB_BITS_PER_PIXEL(pf), DFB_BYTES_PER_PIXEL(pf));

    // Orientation comes from the configured size, not from the hardware. A square size counts as
    // portrait.
    bool landscape = G.cfg.screen_dimensions.width > G.cfg.screen_dimensions.height;
    if (landscape) {
        G.width = xres;
        G.height = yres;
        G.order_scr.bkgrnd_fname = "order_landscape.jpg";
        G.total_scr.bkgrnd_fname = "total_landscape.jpg";
        G.cancel_scr.bkgrnd_fname = "cancel_landscape.jpg";
    } else {
        // In portrait the page is drawn turned on a landscape frame buffer, so width and height
        // are swapped: a 1024 x 768 buffer becomes a page of 768 x 1024.
        G.flags |= G_PORTRAIT_FLG;
        G.width = yres;
        G.height = xres;
        G.order_scr.bkgrnd_fname = "order_portrait.jpg";
        G.total_scr.bkgrnd_fname = "total_portrait.jpg";
        G.cancel_scr.bkgrnd_fname = "cancel_portrait.jpg";
    }
    // Windows are configured for a nominal size and stretched to the real page: a configured width
    // of 768 on a page 600 wide gives 600 / 768 = 0.78125. A zero or negative configured size
    // falls back to 1.0, which avoids a division by zero.
    double sx = G.cfg.screen_dimensions.width > 0 ? (double)G.width / G.cfg.screen_dimensions.width : 1.0;
    double sy = G.cfg.screen_dimensions.height > 0 ? (double)G.height / G.cfg.screen_dimensions.height : 1.0;
    RECT_scale(&G.order_scr.image_rgn, &G.cfg.order_scr.image_window, sx, sy);
    RECT_scale(&G.order_scr.receipt_rgn, &G.cfg.order_scr.receipt_window, sx, sy);
    RECT_scale(&G.order_scr.tax_rgn, &G.cfg.order_scr.tax_window, sx, sy);
    RECT_scale(&G.order_scr.total_rgn, &G.cfg.order_scr.total_window, sx, sy);
    RECT_scale(&G.order_scr.pitch_rgn, &G.cfg.order_scr.pitch_window, sx, sy);
    RECT_scale(&G.total_scr.image_rgn, &G.cfg.total_scr.image_window, sx, sy);
    RECT_scale(&G.total_scr.total_rgn, &G.cfg.total_scr.total_window, sx, sy);
    RECT_scale(&G.total_scr.pitch_rgn, &G.cfg.total_scr.pitch_window, sx, sy);
    // Turned only after scaling, because sx and sy belong to the axes of the upright page. An area
    // added to the calls above must be added to this list too, or it stays unturned in portrait.
    if (!landscape) {
        DPY_RECT *rects[] = {&G.order_scr.image_rgn, &G.order_scr.receipt_rgn, &G.order_scr.tax_rgn,
                             &G.order_scr.total_rgn, &G.order_scr.pitch_rgn,   &G.total_scr.image_rgn,
                             &G.total_scr.total_rgn, &G.total_scr.pitch_rgn};
        for (DPY_RECT *rc : rects)
            RECT_rotate(rc, G.height);
    }
    ERRLOG_DEBUG("order image_rgn= %d x %d", G.order_scr.image_rgn.w, G.order_scr.image_rgn.h);

    // Needs the finished areas: the font heights below are computed from the scaled and, in
    // portrait, turned rectangles.
    Divisors dv = receipt_divisors(!landscape, yres);
    struct {
        IDirectFBFont **slot;
        const char *face;
        int height;
    } fonts[] = {
        {&G.font.receipt, G.cfg.display_font_os, (int)(G.order_scr.receipt_rgn.h / dv.m)},
        {&G.font.receipt_small, G.cfg.display_font_os, (int)(G.order_scr.receipt_rgn.h / dv.l)},
        {&G.font.order_total, G.cfg.display_font_os, G.order_scr.total_rgn.h},
        {&G.font.order_pitch, G.cfg.display_font_os, G.order_scr.pitch_rgn.h * 90 / 100},
        {&G.font.total_total, G.cfg.display_font_ts, G.total_scr.total_rgn.h},
        {&G.font.total_pitch, G.cfg.display_font_ts, G.total_scr.pitch_rgn.h / 2},
    };
    // Loads each font at a height derived from the area it fills. The pitch line takes 90 percent,
    // multiplied before dividing so that integer truncation comes last: 70 * 90 / 100 = 63. A font
    // that fails ends start-up, and cleanup() releases those loaded before it.
    for (auto &f : fonts) {
        *f.slot = DPY_font_load(f.face, f.height);
        if (!*f.slot) {
            ERRLOG_REPORT("no font for \"%s\", h= %d", f.face, f.height);
            return 1;
        }
    }

    items_ok = ITEMS_FILE_constructor(&items, "/var/zv/items") != nullptr;
    // The list gets the main server as its srv before G.items makes it visible to the rest of the
    // program.
    if (items_ok) {
        items.srv = G.main_srv;
        G.items = &items;
    } else {
        // A read error: go on with an empty list (nothing is written back
        // over the unreadable file until a code is added).
        items_ok = ITEMS_FILE_constructor(&items, "/dev/null") != nullptr;
        if (items_ok) {
            // The list was built from /dev/null, so its path is replaced by the real one for later
            // writes. The string is heap memory owned by the list, hence free() and strdup().
            free(items.path);
            items.path = strdup("/var/zv/items");
            items.srv = G.main_srv;
            G.items = &items;
        }
    }
    // G.items is set only when one of the two attempts succeeded, so null here means that both
    // failed.
    if (!G.items) {
        ERRLOG_REPORT("ITEMS_FILE_constructor() failed.");
        return 1;
    }

    if (!ZV_SQL_constructor(&G.db, G.cfg.database_file)) {
        ERRLOG_REPORT("ZV_SQL_constructor failed.");
        return 1;
    }
    // Tells cleanup() that the database is open and must be closed.
    order_ctx.flags |= ORDER_CTX_DB_FLG;
    ZV_SQL_busy_timeout(&G.db, 5000);
    // A failed lookup is logged but doesn't stop the display; -1 is the default here, as it was at
    // the start of run().
    if (REGISTRY_int_fetch(&G.db, &G.device_id, "device_id", -1) != 0)
        ERRLOG_REPORT("ERROR: REGISTRY_int_fetch() failed.");

    // The display thread gets the highest real-time priority, so ordinary threads can't hold up
    // drawing. It is started after fonts, areas and database are ready, and a refusal by the
    // system ends start-up.
    if (ITC_spawn_thread_sched(&G.dpy.srv, dpy_main, &G.dpy.q, SCHED_FIFO, sched_get_priority_max(SCHED_FIFO)) != 0) {
        ERRLOG_REPORT("ITC_spawn_thread_sched() failed.");
        // Nulled so that stop_thread() skips it; the loaders below do the same.
        G.dpy.srv = nullptr;
        return 1;
    }
    // Two loaders, each with its own queue. If the second can't be started, main() still stops the
    // first one and the display thread.
    for (int i = 0; i < 2; i++)
        if (ITC_spawn_thread(&G.loader_srv[i], image_loader_main, &G.loader_q[i]) != 0) {
            ERRLOG_REPORT("ITC_spawn_thread() failed.");
            G.loader_srv[i] = nullptr;
            return 1;
        }

    // Registered before the first screen is scheduled and images are preloaded below, so the
    // handler is in place when those loads finish.
    EVENTSRV_register_vsig_handler(G.main_srv, 10, VSIG_IMAGE_LOADED, update_pump_h, nullptr);
    static const struct timeval minute = {60, 0};
    EVENTSRV_register_timer_handler(G.main_srv, 20, &minute, &minute, image_cache_sweep_h, nullptr);

    // The hub link: no hub at start ends the program with status 2; a lost
    // hub ends it in order with status 0, and the hub starts it again.
    ZVCLIENT_CONF conf = {};
    conf.name = "zvkopa_ng";
    conf.on_start_fail = 2;
    conf.on_lost = 0;
    conf.lost_message = "lost connection to zvserver.";
    // Returns the same status 2 that conf names for a hub that can't be reached at start.
    if (!ZVCLIENT_open(&hub, &conf))
        return 2;
    // The lambda captures nothing, as a plain function pointer requires; it can do so because hub
    // is static.
    ZVPROG_at_exit([](void *) { ZVCLIENT_destructor(&hub); }, nullptr);
    // The three message ids share one handler, zvmsg_h. A display missing one of them is not
    // started.
    for (int32_t id : {ZV_ID_TRIP, ZV_ID_RPORT, ZV_ID_TOD})
        if (!ZVCLIENT_subscribe(&hub, id, -1, zvmsg_h, nullptr)) {
            ERRLOG_REPORT("ZVCLIENT_subscribe() failed.");
            return 1;
        }
    // Comes after the hub has been opened, since the handler receives it as its argument.
    EVENTSRV_register_vsig_handler(G.main_srv, 10, VSIG_RETIRED, dpy_retired_h, &hub);

    // Chooses the first screen: with vehicle detection the display begins with the saver, without
    // it with the POP graphics.
    DPY_UPDATE_QUEUE_schedule_change(&order_ctx.update_q, G.cfg.vehicle_detect ? DPY_SAVER : DPY_POP, 0);
    // Preloading is not required for running, so a failure is only logged.
    if (ORDER_UPDATE_preload() != 0)
        ERRLOG_REPORT("ORDER_UPDATE_preload() failed.");
    // Runs the main server until the program is told to stop; its result becomes the exit status.
    return ZVPROG_run();
}

} // namespace

// Single way out for both a normal stop and a failed start. The stop flag is set before the
// workers are signalled, so that a woken worker finds it and ends instead of waiting again.
// cleanup() comes last, when no worker can still be using what it releases.
int main(int argc, char **argv)
{
    int status = run(argc, argv);
    G.flags |= G_STOP_FLG;
    stop_thread(G.dpy.srv);
    for (EVENTSRV *s : G.loader_srv)
        stop_thread(s);
    cleanup();
    return status;
}
