/*
 * Loads the display's settings into a ZVCONF from one table, keys, whose rows give a key's name,
 * kind, place in the struct and default. ZVCONF_read parses the file into a dictionary, empties
 * the old values, walks the table through read_key and finally lets display_mode replace the
 * window layout. The same table drives ZVCONF_clear, so a text key added as a row is also freed.
 * The object must be constructed before it is read, and it owns its strings and list items until
 * it is cleared. The day schedule is worked out separately from the loaded tod times.
 */
#include "zvconf.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "runtime/config_dict.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/kwz.h"

namespace {

// The kind selects the case in read_key and with it the C type written at the row's offset. A kind
// that doesn't fit the field would make read_key write through the wrong pointer type.
enum Kind {
    K_BOOL,
    K_INT,
    K_DOUBLE,
    K_STRING,
    K_PATH,
    K_ENUM,
    K_STRLIST,
    K_TIME,
    K_SUGG,
    K_POP,
    K_WINDOW,
    K_DIMENSION
};

// One row of the key table. Which default counts depends on the kind: idef for bool, int, enum and
// time, ddef for double, sdef for string and path, pdef for window and dimension. List kinds have
// no default and stay empty when the key is missing.
struct KeyDesc {
    const char *name;
    Kind kind;
    size_t offset;
    // For K_TIME this holds seconds after midnight, not hours or minutes.
    long idef;
    double ddef;
    const char *sdef;
    const void *pdef; // window or dimension default
    const CFG_DICT_ENUM *table;
};

// The entry with the null name ends each of these name tables, so it has to stay last.
const CFG_DICT_ENUM pad_names[] = {{"D1", 1}, {"D2", 2}, {"D3", 3}, {"D4", 4}, {"D5", 5}, {nullptr, 0}};
// The numbers are what ZVCONF_read tests after loading: 0 and 1 both take the portrait preset, 2
// takes the landscape one.
const CFG_DICT_ENUM mode_names[] = {{"portrait", 0}, {"portraitd", 1}, {"landscape", 2}, {nullptr, 0}};
const CFG_DICT_ENUM saver_modes[] = {{"random", 1}, {"smooth", 0}, {nullptr, 0}};

const ZVCONF_DIMENSION dim_portrait = {768, 1024};
const ZVCONF_DIMENSION dim_landscape = {1024, 768};

// Window layout for one screen orientation. The initialisers below are positional, so their order
// must follow this member order, which differs from the order in ZVCONF_SCREEN_WINDOWS;
// apply_preset therefore copies by name.
struct Preset {
    ZVCONF_WINDOW receipt, image, tax, total, pitch, t_image, t_total, t_pitch;
};
// Does double duty: it supplies the defaults of the window keys and is the layout forced by
// display modes 0 and 1. Coordinates are laid out for 768 x 1024.
const Preset portrait = {{20, 15, 740, 615},   {22, 648, 444, 930},  {470, 660, 730, 730}, {470, 820, 730, 890},
                         {20, 970, 755, 1010}, {172, 116, 589, 394}, {20, 810, 740, 970},  {20, 490, 740, 590}};
// Used only through display_mode 2, with coordinates laid out for 1024 x 768.
const Preset landscape = {{22, 22, 1002, 605}, {808, 622, 1014, 758}, {10, 653, 374, 700},  {392, 653, 790, 700},
                          {20, 720, 791, 753}, {297, 17, 713, 294},   {153, 567, 873, 739}, {29, 324, 994, 434}};

// Byte offset of a ZVCONF member; nested members and array elements such as message[1] work as
// well. The row macros below use it so that a row can't drift from the struct layout.
#define OFF(f) offsetof(ZVCONF, f)
#define B(n, f, d)                                         \
    {                                                      \
        n, K_BOOL, OFF(f), d, 0, nullptr, nullptr, nullptr \
    }
#define I(n, f, d)                                        \
    {                                                     \
        n, K_INT, OFF(f), d, 0, nullptr, nullptr, nullptr \
    }
#define D(n, f, d)                                           \
    {                                                        \
        n, K_DOUBLE, OFF(f), 0, d, nullptr, nullptr, nullptr \
    }
#define S(n, f, d)                                     \
    {                                                  \
        n, K_STRING, OFF(f), 0, 0, d, nullptr, nullptr \
    }
#define E(n, f, d, t)                                \
    {                                                \
        n, K_ENUM, OFF(f), d, 0, nullptr, nullptr, t \
    }
// The offset is computed by hand for the two-dimensional array: row dt, column dp lies 4 * dt + dp
// vectors in. For Friday dinner that is 4 * 2 + 2 = 10, which is pop[2][2].
#define POP(dt, dp, n)                                                                           \
    {                                                                                            \
        n, K_POP, OFF(pop) + sizeof(PTRVEC) * (4 * (dt) + (dp)), 0, 0, nullptr, nullptr, nullptr \
    }
#define SUGG(dp, n)                                                                   \
    {                                                                                 \
        n, K_SUGG, OFF(sugg) + sizeof(PTRVEC) * (dp), 0, 0, nullptr, nullptr, nullptr \
    }
// Stores the address of the default, so d must be an object that lives as long as the table, like
// the members of the presets.
#define W(n, f, d)                                        \
    {                                                     \
        n, K_WINDOW, OFF(f), 0, 0, nullptr, &(d), nullptr \
    }
// Indexes tod as POP does for pop, and turns the default hour and minute into seconds: 10:30
// becomes 10 * 3600 + 30 * 60 = 37800.
#define T(dt, dp, n, h, m)                                                                                     \
    {                                                                                                          \
        n, K_TIME, OFF(tod) + sizeof(int) * (4 * (dt) + (dp)), (h)*3600 + (m)*60, 0, nullptr, nullptr, nullptr \
    }
// Makes the four rows of one day type. Adjacent string literals are joined, so name must be a
// literal: "fri" yields keys such as tod_fri_lunch. Defaults are the same for each day type: 6:00,
// 10:30, 16:30 and 23:00.
#define TODS(dt, name)                                                            \
    T(dt, 0, "tod_" name "_break", 6, 0), T(dt, 1, "tod_" name "_lunch", 10, 30), \
        T(dt, 2, "tod_" name "_dinner", 16, 30), T(dt, 3, "tod_" name "_closed", 23, 0)
// Four list rows for one day type, with key names joined from literals as in TODS.
#define POPS(dt, name)                                                                                     \
    POP(dt, 0, "pop_" name "_break"), POP(dt, 1, "pop_" name "_lunch"), POP(dt, 2, "pop_" name "_dinner"), \
        POP(dt, 3, "pop_" name "_closed")

// Rows are read in this order, but none depends on an earlier one, because display_mode is acted
// on only after the whole table has been read.
const KeyDesc keys[] = {
    {"database_file", K_PATH, OFF(database_file), 0, 0, "/var/zv/data.sqlite3", nullptr, nullptr},
    E("orderPad", orderPad, 2, pad_names),
    B("vehicle_detect", vehicle_detect, 0),
    E("display_mode", display_mode, -1, mode_names),
    {"screen_dimensions", K_DIMENSION, OFF(screen_dimensions), 0, 0, nullptr, &dim_portrait, nullptr},
    S("display_font_ps", display_font_ps, "charterb"),
    I("screen_saver_fg", screen_saver_fg, 65535),
    I("screen_saver_bg", screen_saver_bg, 0),
    {"screen_saver_text", K_STRLIST, OFF(screen_saver_text), 0, 0, nullptr, nullptr, nullptr},
    E("screen_saver_mode", screen_saver_mode, 0, saver_modes),
    D("screen_saver_pop_delay", screen_saver_pop_delay, 0.2),
    POPS(ZVCONF_WEEK, "week"),
    POPS(ZVCONF_FRI, "fri"),
    POPS(ZVCONF_SAT, "sat"),
    POPS(ZVCONF_SUN, "sun"),
    S("display_font_os", display_font_os, "charterb"),
    S("message_break", message[0], "Good Morning"),
    S("message_lunch", message[1], "Good Afternoon"),
    S("message_dinner", message[2], "Good Evening"),
    S("message_closed", message[3], "Closed"),
    B("show_tax", show_tax, 1),
    B("show_total", show_total, 1),
    W("order_scr.receipt_window", order_scr.receipt_window, portrait.receipt),
    W("order_scr.image_window", order_scr.image_window, portrait.image),
    W("order_scr.tax_window", order_scr.tax_window, portrait.tax),
    W("order_scr.total_window", order_scr.total_window, portrait.total),
    W("order_scr.pitch_window", order_scr.pitch_window, portrait.pitch),
    I("order_scr.timeout_secs", order_scr.timeout_secs, 600),
    S("display_font_ts", display_font_ts, "charterb"),
    B("show_total_screen", show_total_screen, 1),
    B("unit_price_enabled", unit_price_enabled, 0),
    D("total_screen_to", total_screen_to, 5.3),
    SUGG(0, "sugg_break"),
    SUGG(1, "sugg_lunch"),
    SUGG(2, "sugg_dinner"),
    SUGG(3, "sugg_closed"),
    W("total_scr.total_window", total_scr.total_window, portrait.t_total),
    W("total_scr.image_window", total_scr.image_window, portrait.t_image),
    W("total_scr.pitch_window", total_scr.pitch_window, portrait.t_pitch),
    TODS(ZVCONF_WEEK, "week"),
    TODS(ZVCONF_FRI, "fri"),
    TODS(ZVCONF_SAT, "sat"),
    TODS(ZVCONF_SUN, "sun"),
};
// POPS and TODS each expand to four rows, so the count is larger than the lines suggest. Adding or
// removing a key means changing this number too.
static_assert(sizeof keys / sizeof keys[0] == 67, "the order display reads 67 keys");

// Turns a row's offset into a typed pointer into cfg. Nothing checks T against the field, so the
// caller must pick T from the row's kind.
template <typename T> T *field(ZVCONF *cfg, const KeyDesc &k)
{
    return reinterpret_cast<T *>(reinterpret_cast<char *>(cfg) + k.offset);
}

// Destroy callback for empty_list, also used when an item can't be added to its list. Frees the
// name and then the item that holds it.
void free_pop(void *p)
{
    ZVCONF_POP *pop = static_cast<ZVCONF_POP *>(p);
    free(pop->graphic_fname);
    free(pop);
}
// Like free_pop, but the strings are released by the public destructor, which leaves the struct
// itself to be freed here.
void free_sugg(void *p)
{
    ZVCONF_SUGG_destructor(static_cast<ZVCONF_SUGG *>(p));
    free(p);
}
// Removes items from the head and hands each to destroy, which must free it. The vector itself
// stays constructed, so it can be filled again by the next read. A null from the removal also ends
// the loop.
void empty_list(PTRVEC *list, void (*destroy)(void *))
{
    void *item;
    while (list->count && (item = PTRVEC_removeHead(list)))
        destroy(item);
}

// Adds one heap item to the list for each value stored under the key. A value that can't be parsed
// is skipped and the rest are still read, so one bad line doesn't cost the whole list.
void read_list(ZVCONF *cfg, const KeyDesc &k, CFG_DICT_ENTRY *entry)
{
    PTRVEC *list = field<PTRVEC>(cfg, k);
    // A key absent from the file gives a null entry, hence zero rounds and an empty list.
    unsigned n = entry ? CFG_DICT_ENTRY_count(entry) : 0;
    for (unsigned i = 0; i < n; i++) {
        const char *value = CFG_DICT_ENTRY_value(entry, i);
        void *item = nullptr;
        if (k.kind == K_STRLIST) {
            // The extractor moves the pointer it is given, so it gets a copy and value stays as it
            // was.
            const char *cursor = value;
            char *text = nullptr;
            if (str_extract_string(&text, &cursor) != 0)
                continue;
            item = text;
        } else if (k.kind == K_POP) {
            ZVCONF_POP *pop = static_cast<ZVCONF_POP *>(calloc(1, sizeof *pop));
            // The parser fills pop only on success, so after a failure there are no strings in it
            // and a plain free is enough.
            if (pop && !ZVCONF_POP_parse(pop, value)) {
                free(pop);
                continue;
            }
            item = pop;
        } else {
            ZVCONF_SUGG *sugg = static_cast<ZVCONF_SUGG *>(calloc(1, sizeof *sugg));
            if (sugg && !ZVCONF_SUGG_parse(sugg, value)) {
                free(sugg);
                continue;
            }
            item = sugg;
        }
        // Reached with null when calloc failed; the value is dropped.
        if (!item)
            continue;
        // On success the list owns the item. On failure it still belongs to this function and is
        // freed in the way its kind needs.
        if (!PTRVEC_addTail(list, item)) {
            if (k.kind == K_POP)
                free_pop(item);
            else if (k.kind == K_SUGG)
                free_sugg(item);
            else
                free(item);
        }
    }
}

// Fetches one key and stores it, or its default, at the row's offset. It overwrites string
// pointers without freeing them, so ZVCONF_clear has to run before the table is read.
void read_key(ZVCONF *cfg, CFG_DICT *dict, const KeyDesc &k)
{
    switch (k.kind) {
    case K_BOOL:
        CFG_DICT_query_last_bool(dict, field<int>(cfg, k), (int)k.idef, k.name);
        break;
    case K_INT:
        CFG_DICT_query_last_int(dict, field<int>(cfg, k), (int)k.idef, k.name);
        break;
    case K_DOUBLE:
        CFG_DICT_query_last_dbl(dict, field<double>(cfg, k), k.ddef, k.name);
        break;
    case K_STRING:
        CFG_DICT_query_last_string(dict, field<char *>(cfg, k), k.sdef, k.name);
        break;
    case K_PATH: {
        // Either branch must give heap memory, because ZVCONF_clear passes the field to free().
        // The table's own default is a literal and is therefore duplicated.
        const char *value = CFG_DICT_query_last(dict, k.name);
        *field<char *>(cfg, k) = value ? INIT_path(value, "") : strdup(k.sdef);
        break;
    }
    case K_ENUM:
        CFG_DICT_query_last_enum(dict, field<int>(cfg, k), (int)k.idef, k.name, k.table);
        break;
    case K_TIME: {
        // The query writes an unsigned while tod holds ints, so the value goes through a local and
        // is converted.
        unsigned secs = 0;
        CFG_DICT_query_last_tod(dict, &secs, (unsigned)k.idef, k.name);
        *field<int>(cfg, k) = (int)secs;
        break;
    }
    case K_STRLIST:
    case K_SUGG:
    case K_POP:
        read_list(cfg, k, CFG_DICT_find(dict, k.name));
        break;
    case K_WINDOW: {
        // The default goes in first, so a missing key leaves a complete window behind.
        ZVCONF_WINDOW *w = field<ZVCONF_WINDOW>(cfg, k);
        *w = *static_cast<const ZVCONF_WINDOW *>(k.pdef);
        const char *value = CFG_DICT_query_last(dict, k.name);
        // Spaces in the format match any amount of white space, including none:
        // "(22,648),(444,930)" gives x1 = 22, y1 = 648, x2 = 444, y2 = 930. Anything but four
        // numbers is logged and reading goes on.
        if (value && sscanf(value, "( %d , %d ) , ( %d , %d )", &w->x1, &w->y1, &w->x2, &w->y2) != 4)
            ERRLOG_REPORT("\"%s = %s\" is not a valid window specification.", k.name, value);
        break;
    }
    case K_DIMENSION: {
        // Same scheme as the windows: default first, then the file's value, where "1024x768" and
        // "1024 x 768" both give width 1024 and height 768.
        ZVCONF_DIMENSION *d = field<ZVCONF_DIMENSION>(cfg, k);
        *d = *static_cast<const ZVCONF_DIMENSION *>(k.pdef);
        const char *value = CFG_DICT_query_last(dict, k.name);
        if (value && sscanf(value, "%d x %d", &d->width, &d->height) != 2)
            ERRLOG_REPORT("\"%s = %s\" is not a valid dimension specification.", k.name, value);
        break;
    }
    }
}

// Overwrites the screen size and the eight windows together, since the coordinates only make sense
// for that size. Other settings, such as timeout_secs, are left alone.
void apply_preset(ZVCONF *cfg, const ZVCONF_DIMENSION &dim, const Preset &p)
{
    cfg->screen_dimensions = dim;
    cfg->order_scr.receipt_window = p.receipt;
    cfg->order_scr.image_window = p.image;
    cfg->order_scr.tax_window = p.tax;
    cfg->order_scr.total_window = p.total;
    cfg->order_scr.pitch_window = p.pitch;
    cfg->total_scr.image_window = p.t_image;
    cfg->total_scr.total_window = p.t_total;
    cfg->total_scr.pitch_window = p.t_pitch;
}

const char *yes_no(int v) { return v ? "yes" : "no"; }

// Indexed by the ZVCONF_SUN to ZVCONF_SAT constants, so Sunday comes first even though the key
// table lists the week first.
const char *const day_type_names[] = {"sun", "week", "fri", "sat"};
// Indexed by ZVCONF_BREAK to ZVCONF_CLOSED, the same order as the columns of tod, pop and message.
const char *const day_part_names[] = {"break", "lunch", "dinner", "closed"};

} // namespace

// Prepares caller-supplied memory and gives null when cfg is null or a vector can't be set up. No
// defaults are filled in here; they arrive with ZVCONF_read.
ZVCONF *ZVCONF_constructor(ZVCONF *cfg)
{
    if (!cfg)
        return nullptr;
    // The null string pointers matter: the first ZVCONF_read clears the object before filling it,
    // and free() accepts null.
    memset(cfg, 0, sizeof *cfg);
    bool ok = PTRVEC_constructor(&cfg->screen_saver_text, 10) != nullptr;
    // Once ok is false the && skips the remaining constructors.
    for (int t = 0; t < 4; t++)
        for (int p = 0; p < 4; p++)
            ok = ok && PTRVEC_constructor(&cfg->pop[t][p], 10) != nullptr;
    for (int p = 0; p < 4; p++)
        ok = ok && PTRVEC_constructor(&cfg->sugg[p], 10) != nullptr;
    return ok ? cfg : nullptr;
}

// Can be called again on the same object to reload it. Returns 1 only when the dictionary can't be
// set up, in which case cfg keeps its old values.
int ZVCONF_read(ZVCONF *cfg, const char *path)
{
    CFG_DICT dict;
    if (!CFG_DICT_constructor_nofile(&dict)) {
        ERRLOG_REPORT("CFG_DICT_constructor_nofile() failed.");
        return 1;
    }
    // Not fatal: the error is logged and the table is still walked, so keys that aren't found get
    // their defaults.
    if (CFG_DICT_file_read(&dict, path) != 0)
        ERRLOG_REPORT("CFG_DICT_file_read(\"%s\") failed.", path);
    // Must come before the table walk, which would otherwise overwrite string pointers that are
    // still owned and append to the old lists.
    ZVCONF_clear(cfg);
    for (const KeyDesc &k : keys)
        read_key(cfg, &dict, k);
    // From here on the dictionary's values are gone, so nothing in cfg may point into it.
    CFG_DICT_destructor(&dict);
    // Runs after the table walk so that a chosen mode wins over window and dimension keys in the
    // file. With the default of -1 neither branch is taken and the individual keys stand.
    if (cfg->display_mode == 0 || cfg->display_mode == 1)
        apply_preset(cfg, dim_portrait, portrait);
    else if (cfg->display_mode == 2)
        apply_preset(cfg, dim_landscape, landscape);
    return 0;
}

// Frees strings and list items but leaves numbers and windows as they are, and keeps the vectors
// usable. Pointers are set to null, so clearing twice does no harm.
void ZVCONF_clear(ZVCONF *cfg)
{
    for (const KeyDesc &k : keys)
        if (k.kind == K_STRING || k.kind == K_PATH) {
            char **text = field<char *>(cfg, k);
            free(*text);
            *text = nullptr;
        }
    empty_list(&cfg->screen_saver_text, free);
    for (int t = 0; t < 4; t++)
        for (int p = 0; p < 4; p++)
            empty_list(&cfg->pop[t][p], free_pop);
    for (int p = 0; p < 4; p++)
        empty_list(&cfg->sugg[p], free_sugg);
}

// Clears first, because the items have to be freed while the vectors can still hand them out. The
// memory of cfg itself stays with the caller.
ZVCONF *ZVCONF_destructor(ZVCONF *cfg)
{
    if (!cfg)
        return nullptr;
    ZVCONF_clear(cfg);
    PTRVEC_destructor(&cfg->screen_saver_text);
    for (int t = 0; t < 4; t++)
        for (int p = 0; p < 4; p++)
            PTRVEC_destructor(&cfg->pop[t][p]);
    for (int p = 0; p < 4; p++)
        PTRVEC_destructor(&cfg->sugg[p]);
    return cfg;
}

// Expects a file name and then a number of seconds. Both are parsed into locals, so on failure pop
// is untouched and null is returned; on success pop owns the name.
ZVCONF_POP *ZVCONF_POP_parse(ZVCONF_POP *pop, const char *text)
{
    const char *cursor = text;
    char *fname = nullptr;
    double secs = 0;
    if (str_extract_string(&fname, &cursor) != 0 || str_extract_double(&secs, &cursor) != 0) {
        free(fname);
        ERRLOG_REPORT("\"%s\" is an invalid POP graphic specification.", cursor);
        return nullptr;
    }
    pop->graphic_fname = fname;
    pop->display_sec = secs;
    return pop;
}

// Expects an integer, a file name and a message, in that order. The || stops at the first part
// that fails, and sugg is written only when all three were read.
ZVCONF_SUGG *ZVCONF_SUGG_parse(ZVCONF_SUGG *sugg, const char *text)
{
    const char *cursor = text;
    int value = 0;
    char *fname = nullptr, *message = nullptr;
    if (str_extract_int(&value, &cursor) != 0 || str_extract_string(&fname, &cursor) != 0 ||
        str_extract_string(&message, &cursor) != 0) {
        // Whichever strings were not reached are still null, so both can be freed without asking
        // how far parsing came.
        free(fname);
        free(message);
        ERRLOG_REPORT("\"%s\" is an invalid suggestive sell specification.", cursor);
        return nullptr;
    }
    sugg->value = value;
    sugg->graphic_fname = fname;
    sugg->message = message;
    return sugg;
}

// Frees the two strings but not the struct, which may live in the caller's own storage. Nulling
// them makes a second call harmless.
void ZVCONF_SUGG_destructor(ZVCONF_SUGG *sugg)
{
    if (!sugg)
        return;
    free(sugg->graphic_fname);
    free(sugg->message);
    sugg->graphic_fname = sugg->message = nullptr;
}

// Out-of-range numbers get a printable placeholder instead of reading past the table.
const char *ZVCONF_day_type_name(int day_type)
{
    return day_type >= 0 && day_type < 4 ? day_type_names[day_type] : "*undefined*";
}

const char *ZVCONF_day_part_name(int day_part)
{
    return day_part >= 0 && day_part < 4 ? day_part_names[day_part] : "*undefined*";
}

// Maps a moment to day type and day part in local time. The hours before today's break may still
// belong to yesterday's schedule, so both days are consulted. Returns 1 with the outputs untouched
// when the time can't be converted.
int ZVCONF_get_legacy_schedule_ndxs(const ZVCONF *cfg, int *day_type, int *day_part, const time_t *when)
{
    struct tm tm;
    if (!localtime_r(when, &tm)) {
        ERRLOG_REPORT_ERRNO("localtime_r() failed");
        return 1;
    }
    int t = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    // Indexed by tm_wday, where 0 is Sunday; Monday to Thursday share the week schedule.
    static const int today_of[7] = {ZVCONF_SUN,  ZVCONF_WEEK, ZVCONF_WEEK, ZVCONF_WEEK,
                                    ZVCONF_WEEK, ZVCONF_FRI,  ZVCONF_SAT};
    // The day type of the day before: Monday looks back to Sunday, Friday to a week day, Saturday
    // to Friday.
    static const int yesterday_of[7] = {ZVCONF_SAT,  ZVCONF_SUN,  ZVCONF_WEEK, ZVCONF_WEEK,
                                        ZVCONF_WEEK, ZVCONF_WEEK, ZVCONF_FRI};
    int today = today_of[tm.tm_wday], yesterday = yesterday_of[tm.tm_wday];
    const int *T = cfg->tod[today], *Y = cfg->tod[yesterday];
    *day_type = today;
    // A closing time smaller than yesterday's break time is taken as lying after midnight, so it
    // can't end today. With closing at 23:00 and break at 6:00, 23:30 is closed; with closing at
    // 1:00 this test is skipped and 23:30 falls through to dinner.
    if (!(T[ZVCONF_CLOSED] < Y[ZVCONF_BREAK]) && t >= T[ZVCONF_CLOSED]) {
        *day_part = ZVCONF_CLOSED;
        return 0;
    }
    // Searches from the latest part back, so the first start time already reached wins: 11:00 is
    // past 10:30 but not 16:30, which gives lunch. This relies on the start times rising from
    // break to dinner.
    for (int p = ZVCONF_DINNER; p >= ZVCONF_BREAK; p--)
        if (t >= T[p]) {
            *day_part = p;
            return 0;
        }
    // Only times before today's break get here. If yesterday closed before midnight, as with 23:00
    // against 6:00, it is today and closed. If yesterday closes at 1:00, then 0:30 is still
    // yesterday's dinner and 2:00 is yesterday's closed.
    if (Y[ZVCONF_CLOSED] >= T[ZVCONF_BREAK]) {
        *day_part = ZVCONF_CLOSED;
    } else {
        *day_type = yesterday;
        *day_part = t < Y[ZVCONF_CLOSED] ? ZVCONF_DINNER : ZVCONF_CLOSED;
    }
    return 0;
}

// Writes the loaded settings as readable text. Output goes on after a failed write; the failure is
// remembered and reported once at the end with return value 1.
int ZVCONF_print(ZVCONF *cfg, FILE *out)
{
    int bad = 0;
    // fprintf gives a negative count on error; or-ing it in keeps an early failure from being
    // hidden by later successes.
    auto put = [&](int n) { bad |= n < 0; };
    put(fprintf(out,
                "ZVCONF {\n\t===== Global Parms =====\n\tdbName = \"%s\"\n\torder_pad = D%d\n\tvehicle_detect = %s\n"
                "\tdisplay_font_os = \"%s\"\n\tdisplay_font_ts = \"%s\"\n\tdisplay_font_ps = \"%s\"\n\n"
                "\t===== Screen Saver Parms =====\n\tscreen_saver_fg = %d\n\tscreen_saver_bg = %d\n",
                cfg->database_file, cfg->orderPad, yes_no(cfg->vehicle_detect), cfg->display_font_os,
                cfg->display_font_ts, cfg->display_font_ps, cfg->screen_saver_fg, cfg->screen_saver_bg));
    for (uint32_t i = 0; i < cfg->screen_saver_text.count; i++)
        put(fprintf(out, "\tscreen_saver_text = \"%s\"\n", (char *)PTRVEC_at(&cfg->screen_saver_text, i)));
    const char *mode = cfg->screen_saver_mode == 0 ? "smooth" : cfg->screen_saver_mode == 1 ? "random" : "*undefined*";
    put(fprintf(out, "\tscreen_saver_mode = %s\n\tscreen_saver_pop_delay = %g\n\n\t===== Order Screen Parms =====\n",
                mode, cfg->screen_saver_pop_delay));
    for (int p = 0; p < 4; p++)
        put(fprintf(out, "\tmessage_%s = \"%s\"\n", day_part_names[p], cfg->message[p]));
    put(fprintf(out,
                "\tshow_tax = %s\n\tshow_total = %s\n\n\t===== Total Screen Parms =====\n\tshow_total_screen = %s\n"
                "\tunit_price_enabled = %s\n\ttotal_screen_to = %g\n\n\t===== Legacy Schedule Parms =====\n",
                yes_no(cfg->show_tax), yes_no(cfg->show_total), yes_no(cfg->show_total_screen),
                yes_no(cfg->unit_price_enabled), cfg->total_screen_to));
    // Seconds are turned back into a clock time: 37800 / 3600 = 10 and 37800 % 3600 / 60 = 30,
    // printed as 10:30.
    for (int t = 0; t < 4; t++)
        for (int p = 0; p < 4; p++)
            put(fprintf(out, "\ttod_%s_%s = %02d:%02d\n", day_type_names[t], day_part_names[p], cfg->tod[t][p] / 3600,
                        cfg->tod[t][p] % 3600 / 60));
    put(fprintf(out, "\n\t===== Suggestive Sell Parms =====\n"));
    for (int p = 0; p < 4; p++)
        for (uint32_t i = 0; i < cfg->sugg[p].count; i++) {
            ZVCONF_SUGG *s = (ZVCONF_SUGG *)PTRVEC_at(&cfg->sugg[p], i);
            put(fprintf(out, "\tsugg_%s = %d   %s  \"%s\"\n", day_part_names[p], s->value, s->graphic_fname,
                        s->message));
        }
    put(fprintf(out, "\n\t===== POP Definitions =====\n"));
    for (int t = 0; t < 4; t++)
        for (int p = 0; p < 4; p++)
            for (uint32_t i = 0; i < cfg->pop[t][p].count; i++) {
                ZVCONF_POP *e = (ZVCONF_POP *)PTRVEC_at(&cfg->pop[t][p], i);
                put(fprintf(out, "\tpop_%s_%s = %s  %g\n", day_type_names[t], day_part_names[p], e->graphic_fname,
                            e->display_sec));
            }
    put(fprintf(out, "}\n"));
    // Output is buffered, so a write error may only show up when the buffer is flushed.
    if (fflush(out) != 0)
        bad = 1;
    if (bad) {
        ERRLOG_REPORT_ERRNO("fprintf() failed:");
        return 1;
    }
    return 0;
}
