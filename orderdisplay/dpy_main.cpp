// The display thread: shows one update object at a time, renders it once
// per vertical retrace and flips in step with the retrace.
#include <cstdlib>

#include "dpy_update_queue.h"
#include "runtime/errlog.h"
#include "runtime/itc.h"
#include "runtime/timeval.h"
#include "dpydump.h"

namespace {

// A retrace period measured below this is not believed (a display that
// returns from its flips at once); the thread then paces itself at 60 Hz.
constexpr double MIN_PERIOD = 0.001;
constexpr double FALLBACK_PERIOD = 1.0 / 60;
constexpr int64_t WAKE_AHEAD_USEC = 6000;

int stop_h(void *) { return 1; }
int input_h(void *) { return 0; } // the wake-up is all it is for

void report_dfb(int line, const char *call, DFBResult r)
{
    ERRLOG_report("%s:%d %s: %s", __FILE__, line, call, DirectFBErrorString(r));
}

// The retrace period; *measured false when the flips returned at once and
// the period is the stand-in (then no flip or retrace wait blocks).
double measure_period(bool *measured)
{
    IDirectFBSurface *s = G.dpy.pri_sfc;
    DFBRegion rgn = {0, 0, 1, 1};
    struct timeval t0, t1, elapsed;
    DFBResult r = s->Flip(s, &rgn, DSFLIP_WAITFORSYNC);
    if (r != DFB_OK)
        report_dfb(__LINE__, "G.dpy.pri_sfc->Flip(G.dpy.pri_sfc, &rgn, DSFLIP_WAITFORSYNC)", r);
    TIMEVAL_now_monotonic(&t0);
    for (int i = 0; i < 10; i++) {
        r = s->Flip(s, &rgn, DSFLIP_WAITFORSYNC);
        if (r != DFB_OK)
            report_dfb(__LINE__, "G.dpy.pri_sfc->Flip(G.dpy.pri_sfc, &rgn, DSFLIP_WAITFORSYNC)", r);
    }
    TIMEVAL_now_monotonic(&t1);
    double period = TIMEVAL_to_double(TIMEVAL_sub(&elapsed, &t1, &t0)) / 10;
    ERRLOG_DEBUG("vsync period= %f seconds (%f fps)", period, period > 0 ? 1 / period : 0.0);
    *measured = period >= MIN_PERIOD;
    return *measured ? period : FALLBACK_PERIOD;
}

// Objects go back to the main thread, shown or not: the picture references
// they hold are the main thread's to release.
void retire(DPY_UPDATE *u)
{
    if (u->shown && u->ops->on_hide)
        u->ops->on_hide(u);
    if (MSGQUEUE_submitMsg(&G.retired_q, &u) != 0) {
        ERRLOG_REPORT("MSGQUEUE_submitMsg() failed.");
        DPY_UPDATE_dispose(u);
        return;
    }
    EVENTSRV_vsignal(G.main_srv, VSIG_RETIRED);
}

bool stopping() { return (G.flags.load() & G_STOP_FLG) != 0; }

} // namespace

int dpy_main(void *arg)
{
    MSGQUEUE *in = static_cast<MSGQUEUE *>(arg);
    EVENTSRV *srv = &thread_eventsrv;
    EVENTSRV_register_sig_handler(srv, 0, SIGTERM, stop_h, nullptr);
    EVENTSRV_register_vsig_handler(srv, 10, VSIG_DPY_INPUT, input_h, nullptr);
    struct timeval period;
    bool measured = false;
    TIMEVAL_from_double(&period, measure_period(&measured));
    // The early wake leaves time to render before a retrace wait that blocks;
    // without one the pass waits for the whole period.
    const int64_t wake_ahead = measured ? WAKE_AHEAD_USEC : 0;
    int phys_w = 0, phys_h = 0;
    G.dpy.pri_sfc->GetSize(G.dpy.pri_sfc, &phys_w, &phys_h);
    DPYDUMP_init("zvkopa_ng", phys_w, phys_h);
    ITC_release_parent();

    DPY_UPDATE *current = nullptr;
    int prev_type = -1, prev_seq = -1;
    struct timeval deadline = {0, 0};
    while (!stopping()) {
        DPY_UPDATE *incoming = nullptr, *u;
        while (MSGQUEUE_extractMsg(in, &u) == 0) {
            if (incoming)
                retire(incoming); // superseded within one retrace: never shown
            incoming = u;
        }
        if (incoming) {
            if (current)
                retire(current);
            current = incoming;
            current->shown = 1;
            deadline = {0, 0}; // a new screen goes out at the first retrace
            if (current->ops->on_show)
                current->ops->on_show(current);
        }
        DPY_FLIP_CTL fc = {0, {0, 0, 0, 0}};
        if (current) {
            if (current->ops->render)
                current->ops->render(current, G.dpy.pri_sfc, prev_type, prev_seq, &fc);
            prev_type = current->type;
            prev_seq = current->seq;
        }
        if (!(fc.flags & (DPY_FLIP_ALL_FLG | DPY_FLIP_RGN_FLG))) {
            // The screen stays as it is until the main thread sends the next
            // object; its virtual signal (or SIGTERM) ends the wait.
            if (EVENTSRV_run_once(srv, nullptr) > 0)
                break;
            continue;
        }
        if (deadline.tv_sec || deadline.tv_usec) {
            struct timeval now, wait;
            TIMEVAL_now_monotonic(&now);
            while (!TIMEVAL_gt(&deadline, &now))
                TIMEVAL_add(&deadline, &deadline, &period);
            int64_t left = TIMEVAL_to_usec(TIMEVAL_sub(&wait, &deadline, &now)) - wake_ahead;
            TIMEVAL_set(&wait, 0, left > 0 ? left : 0);
            if (EVENTSRV_run_once(srv, &wait) > 0 || stopping())
                break;
        }
        bool whole = (fc.flags & DPY_FLIP_ALL_FLG) != 0;
        DFBResult r = G.dpy.pri_sfc->Flip(G.dpy.pri_sfc, whole ? nullptr : &fc.rgn, DSFLIP_WAITFORSYNC);
        if (r != DFB_OK)
            report_dfb(__LINE__,
                       "G.dpy.pri_sfc->Flip(G.dpy.pri_sfc, fc.flags & DPY_FLIP_ALL_FLG ? NULL : &fc.rgn, "
                       "DSFLIP_WAITFORSYNC)",
                       r);
        DPYDUMP_write(G.dpy.pri_sfc, whole);
        struct timeval now;
        TIMEVAL_add(&deadline, TIMEVAL_now_monotonic(&now), &period);
    }
    // At shut-down nothing more is retired; what is left is destroyed here.
    DPY_UPDATE *u;
    while (MSGQUEUE_extractMsg(in, &u) == 0)
        DPY_UPDATE_dispose(u);
    DPY_UPDATE_dispose(current);
    DPYDUMP_shutdown();
    return 0;
}
