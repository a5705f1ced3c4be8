// The promotion (POP) screen: a full-screen picture chosen from head
// office's promotion tables, else from the configured lists, and the
// impression sent when it leaves the screen.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "db/dbfield.h"
#include "image_cache.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/timeval.h"
#include "runtime/zvmsg.h"
#include "screens.h"

namespace {

// Made by POP_UPDATE_new, drawn by render, stamped by the show and hide hooks and reported by
// on_retire. hdr must stay first, because the hooks cast the header pointer back to this type.
struct POP_UPDATE {
    DPY_UPDATE hdr; // hdr.display_sec: how long it stays
    IMAGE_CACHE_ENTRY *image;
    // 0 when the picture came from the configured lists; on_retire then has nothing to report.
    int64_t binder_id;
    struct timeval shown;
    struct timeval hidden;
};

// One row of the query, filled through candidate_fields. Only the graphic id that matches the
// screen's orientation is sure to be set, as the query filters on that column alone.
struct POP_CANDIDATE {
    int64_t binder_id;
    // Appears in the debug list but plays no part in the choice.
    int32_t priority;
    float duration_sec;
    int64_t landscape_id;
    int64_t portrait_id;
    uint64_t null_mask;
};

// Ties the column names of the query to the members of POP_CANDIDATE, so a renamed column must
// change in both places. The 5 beside duration_sec is the null bit that choose_from_db tests.
const DbField candidate_fields[] = {
    {"binder_id", DBFIELD_BIGINT, (int)offsetof(POP_CANDIDATE, binder_id), 0, 0},
    {"priority", DBFIELD_INTEGER, (int)offsetof(POP_CANDIDATE, priority), 2, 0},
    {"landscape_id", DBFIELD_BIGINT, (int)offsetof(POP_CANDIDATE, landscape_id), 3, 0},
    {"portrait_id", DBFIELD_BIGINT, (int)offsetof(POP_CANDIDATE, portrait_id), 4, 0},
    {"duration_sec", DBFIELD_REAL, (int)offsetof(POP_CANDIDATE, duration_sec), 5, 0},
    DBFIELD_END,
};

constexpr int MAX_CANDIDATES = 100;

// Grows by one with each promotion built and picks the next entry modulo the list length. With 3
// entries, a count of 7 picks index 1. The query rows and the configured lists share it.
uint32_t pop_counter;
ZV_QUERY pop_query;
// Set after the first successful preparation; later calls only reset the statement and bind new
// values.
int pop_query_prepared;

// A window running over midnight is open from begin_time on each day of the
// date range, and before end_time on the following mornings.
const char query_text[] =
    "SELECT DISTINCT  promotion_pop_binder_tbl.id AS binder_id,   promotion_tbl.priority AS priority,   "
    "promotion_pop_binder_tbl.landscape_graphic_id AS landscape_id,   promotion_pop_binder_tbl.portrait_graphic_id "
    "AS portrait_id,   promotion_pop_binder_tbl.duration_sec AS duration_sec FROM   promotion_tbl,   "
    "scheduleTime_tbl,   promotion_dayPartLabel_binder_tbl,   promotion_pop_binder_tbl,   "
    "market_device_binder_tbl,   promotion_market_binder_tbl WHERE   (     (       scheduleTime_tbl.begin_time < "
    "scheduleTime_tbl.end_time       AND promotion_tbl.begin_date <= ?1 AND ?1 <= promotion_tbl.end_date       AND "
    "scheduleTime_tbl.begin_time <= ?2 AND ?2 < scheduleTime_tbl.end_time     ) OR (       "
    "scheduleTime_tbl.begin_time >= scheduleTime_tbl.end_time      AND       (         (           "
    "promotion_tbl.begin_date <= ?1 AND ?1 <= promotion_tbl.end_date AND scheduleTime_tbl.begin_time <= ?2         "
    ") OR (           promotion_tbl.begin_date < ?1 AND ?1 <= promotion_tbl.end_date AND ?2 < "
    "scheduleTime_tbl.end_time         )       )     )   ) AND scheduleTime_tbl.dayPartLabel_id = "
    "promotion_dayPartLabel_binder_tbl.dayPartLabel_id AND promotion_dayPartLabel_binder_tbl.promotion_id = "
    "promotion_tbl.id AND market_device_binder_tbl.device_id = ?3 AND promotion_market_binder_tbl.market_id = "
    "market_device_binder_tbl.market_id AND promotion_tbl.id = promotion_market_binder_tbl.promotion_id AND "
    "promotion_pop_binder_tbl.promotion_id = promotion_tbl.id AND promotion_pop_binder_tbl.%s_graphic_id IS NOT "
    "NULL ORDER BY promotion_pop_binder_tbl.%s_graphic_id;";

struct Rows {
    POP_CANDIDATE rows[MAX_CANDIDATES];
    int n;
};

// Stores one row and returns 1 to stop the query, either on an error or once the array is full.
// That check keeps n inside rows on the next call.
int row_cb(ZV_QUERY *q, void *user)
{
    Rows *r = static_cast<Rows *>(user);
    POP_CANDIDATE *c = &r->rows[r->n];
    // The rows live in a static array, so values and null bits of an earlier query must be cleared
    // first.
    memset(c, 0, sizeof *c);
    if (ZV_QUERY_DbField_set(q, c, &c->null_mask, candidate_fields) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return 1;
    }
    return ++r->n >= MAX_CANDIDATES ? 1 : 0;
}

bool is_null(const POP_CANDIDATE &c, int bit) { return (c.null_mask >> bit) & 1; }

// Head office's choice: 0 with path, display time and binder id set.
int choose_from_db(std::string *path, double *display_sec, int64_t *binder_id)
{
    bool landscape = G_configured_landscape();
    if (!pop_query_prepared) {
        // Both orientation words go in where a two-character %s stood. Even landscape adds only 7
        // characters each, 14 in all, so the extra 32 suffice. The query is a printf format, so a
        // literal percent sign in it would have to be doubled.
        char text[sizeof query_text + 32];
        snprintf(text, sizeof text, query_text, landscape ? "landscape" : "portrait",
                 landscape ? "landscape" : "portrait");
        if (ZV_QUERY_sinit(&pop_query, &G.db, text, (int)strlen(text)) != 0) {
            ERRLOG_REPORT("ZV_QUERY_sinit() failed.");
            return 1;
        }
        // The orientation is now fixed in the statement, as the text is not built again.
        pop_query_prepared = 1;
    } else if (ZV_QUERY_reset(&pop_query) != 0) {
        ERRLOG_REPORT("ZV_QUERY_reset() failed.");
        return 1;
    }
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm))
        return 1;
    // Microseconds since local midnight: 14:30:00 gives 52,200,000,000, too much for 32 bits.
    int64_t usec = ((int64_t)tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 1000000;
    // The order of these calls matches ?1 (date), ?2 (time) and ?3 (device). For a window from
    // 22:00 to 02:00 on the 3rd to the 5th, 01:00 matches on the 4th and 5th but not on the 3rd.
    if (ZV_QUERY_append_date(&pop_query, &tm, 0) != 0 || ZV_QUERY_append_time(&pop_query, usec, 0) != 0 ||
        ZV_QUERY_append_int64(&pop_query, G.device_id, 0) != 0) {
        ERRLOG_REPORT("ZV_QUERY_append_xxx() failed.");
        return 1;
    }
    static Rows rows; // main thread only
    rows.n = 0;
    // A nonzero result counts as failure only when no row arrived, because row_cb itself stops the
    // query with 1 at the hundredth row.
    if (ZV_QUERY_exec(&pop_query, row_cb, &rows) != 0 && rows.n == 0) {
        ERRLOG_REPORT("ZV_QUERY_exec() failed.");
        return 1;
    }
    if (rows.n == 0) {
        ERRLOG_DEBUG("** No matching POPs found.");
        return 1;
    }
    // The query sorts by graphic id, so the counter walks through the pictures in a steady order
    // as long as the set of rows stays the same.
    uint32_t i = pop_counter % (uint32_t)rows.n;
    if (debug_mode) {
        ERRLOG_REPORT("Valid VORM POP images:");
        for (int k = 0; k < rows.n; k++)
            ERRLOG_REPORT("\tbinder_id= %lld, priority= %ld, duration_sec= %f, graphic_id= %lld",
                          (long long)rows.rows[k].binder_id, (long)rows.rows[k].priority,
                          (double)rows.rows[k].duration_sec,
                          (long long)(landscape ? rows.rows[k].landscape_id : rows.rows[k].portrait_id));
        ERRLOG_REPORT("\tndx= %u", i);
    }
    // The display time of the chosen row is used only when it is set and above 0.2 seconds;
    // otherwise it becomes 2 seconds.
    const POP_CANDIDATE &c = rows.rows[i];
    char name[64];
    snprintf(name, sizeof name, "%lld.jpg", (long long)(landscape ? c.landscape_id : c.portrait_id));
    char *p = INIT_path(name, "images/vorm/");
    if (!p)
        return 1;
    *path = p;
    // The path was copied into the string, so the buffer from INIT_path can go.
    free(p);
    *display_sec = !is_null(c, 5) && c.duration_sec > 0.2 ? c.duration_sec : 2.0;
    *binder_id = c.binder_id;
    return 0;
}

// The configured list of the day type and day part; the built-in picture
// when there is none.
void choose_from_config(std::string *path, double *display_sec)
{
    int day_type, day_part;
    // The built-in picture and 2 seconds are stored first, so each early return below leaves the
    // caller with something to show.
    time_t now = time(nullptr);
    *path = G_configured_landscape() ? ":default_pop_landscape_image" : ":default_pop_portrait_image";
    *display_sec = 2.0;
    if (ZVCONF_get_legacy_schedule_ndxs(&G.cfg, &day_type, &day_part, &now) != 0) {
        ERRLOG_REPORT("ZVCONF_get_legacy_schedule_ndxs() failed.");
        return;
    }
    ERRLOG_DEBUG("ZVCONF says day_type= %s, day_part= %s", ZVCONF_day_type_name(day_type),
                 ZVCONF_day_part_name(day_part));
    PTRVEC *list = &G.cfg.pop[day_type][day_part];
    if (list->count == 0)
        return;
    // The count is known to be above 0 here, so the modulo is valid.
    const ZVCONF_POP *e = static_cast<const ZVCONF_POP *>(PTRVEC_at(list, pop_counter % list->count));
    char *p = INIT_path(e->graphic_fname, "images/pops/");
    if (!p)
        return;
    *path = p;
    free(p);
    // A display time of 0 would rebuild promotions without pause.
    *display_sec = e->display_sec > 0 ? e->display_sec : 2.0;
}

// There is nothing to compose, so this only waits: -1 while the picture is loading, then 0 after
// printing or logging which one will be shown.
int prepare(DPY_UPDATE *hdr)
{
    POP_UPDATE *u = reinterpret_cast<POP_UPDATE *>(hdr);
    if (IMAGE_CACHE_ENTRY_loading(u->image))
        return -1;
    if (debug_mode) {
        printf("\nPOP graphic\n\ngraphic_fname= \"%s\", display_sec= %f, promotion_pop_binder_tbl.id= %lld\n",
               u->image->load_fname, hdr->display_sec, (long long)u->binder_id);
        fflush(stdout);
    } else {
        ERRLOG_report("POP image to display -> \"%s\"", u->image->load_fname);
    }
    return 0;
}

int render(DPY_UPDATE *hdr, IDirectFBSurface *target, int prev_type, int prev_seq, DPY_FLIP_CTL *fc)
{
    POP_UPDATE *u = reinterpret_cast<POP_UPDATE *>(hdr);
    // The picture does not move, so it is drawn once for each sequence number; later frames ask
    // for no flip.
    if (prev_seq == hdr->seq) {
        fc->flags = 0;
        return 0;
    }
    // Loading can end without a surface; the screen is then cleared to black so that the previous
    // one does not remain.
    if (u->image->sfc)
        target->Blit(target, u->image->sfc, nullptr, 0, 0);
    else
        target->Clear(target, 0, 0, 0, 255);
    fc->flags = DPY_FLIP_ALL_FLG;
    return 0;
}

// Releases the cache entry but not the block, which goes back to the caller.
DPY_UPDATE *destroy(DPY_UPDATE *hdr)
{
    POP_UPDATE *u = reinterpret_cast<POP_UPDATE *>(hdr);
    IMAGE_CACHE_ENTRY_release(u->image);
    u->image = nullptr;
    return hdr;
}

// This stamp and the one below become the begin and end of the impression, so both hooks must have
// run before on_retire.
void on_show(DPY_UPDATE *hdr) { TIMEVAL_now(&reinterpret_cast<POP_UPDATE *>(hdr)->shown); }
void on_hide(DPY_UPDATE *hdr) { TIMEVAL_now(&reinterpret_cast<POP_UPDATE *>(hdr)->hidden); }

// Sends one impression to the hub for a promotion chosen by the query. Returns the result of the
// send, or 0 when there is nothing to report.
int on_retire(DPY_UPDATE *hdr, ZVCLIENT *hub)
{
    POP_UPDATE *u = reinterpret_cast<POP_UPDATE *>(hdr);
    if (u->binder_id == 0)
        return 0;
    struct timeval d;
    ERRLOG_DEBUG("impression duration: %g seconds", TIMEVAL_to_double(TIMEVAL_sub(&d, &u->hidden, &u->shown)));
    ZV_PROMO p;
    // Cleared first so that members not set below are encoded as zero.
    memset(&p, 0, sizeof p);
    p.mode = 1;
    p.begin = u->shown;
    p.end = u->hidden;
    p.binder_id = u->binder_id;
    uint8_t data[ZV_PROMO_SIZE];
    zvwire_promo_encode(&p, data);
    return ZVCLIENT_send(hub, ZV_MSG_PROMO, ZV_ID_KOPA, 0, "pop_update:63", data, (int)sizeof data);
}

// Filled by position; the null entry is the print slot, as prepare does this screen's debug
// output.
const DPY_UPDATE_OPS ops = {prepare, render, destroy, nullptr, on_retire, on_show, on_hide};

} // namespace

// Asks the promotion tables first and falls back to the configured lists, which always yield a
// path. The picture may still be loading on return; prepare checks for that.
DPY_UPDATE *POP_UPDATE_new(void)
{
    POP_UPDATE *u = static_cast<POP_UPDATE *>(calloc(1, sizeof *u));
    if (!u)
        return nullptr;
    DPY_UPDATE_init(&u->hdr, DPY_POP, &ops);
    std::string path;
    double display_sec = 2.0;
    int64_t binder_id = 0;
    if (choose_from_db(&path, &display_sec, &binder_id) != 0) {
        // Makes sure that a picture from the configured lists is never reported as an impression.
        binder_id = 0;
        choose_from_config(&path, &display_sec);
    }
    u->hdr.display_sec = display_sec;
    u->binder_id = binder_id;
    u->image =
        IMAGE_CACHE_get(G.image_cache, path.c_str(), G.width, G.height,
                        G_configured_landscape() ? ":default_pop_landscape_image" : ":default_pop_portrait_image");
    if (!u->image) {
        // No image is held at this point, so freeing the block is enough.
        free(u);
        return nullptr;
    }
    // Advanced only on success, so a failed attempt does not skip an entry.
    pop_counter++;
    return &u->hdr;
}
