/*
 * Loads a comma-separated text file into a hash table keyed by short_desc, answers lookups from
 * it, and writes the whole table back after additions. The constructor sends each usable line
 * through split_line and unescaped to ITEMS_FILE_menu_entry_init, which makes its own copies.
 * ITEMS_FILE_add_entry arms a one-shot timer; flush_timer doubles as the mark of an unsaved
 * addition. The constructor zeroes srv, so a caller sets it afterwards, and calls ITEMS_FILE_flush
 * before the destructor to keep a pending addition.
 */
#include "items_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/errlog.h"
#include "runtime/kwz.h"

namespace {

// Returns a malloc'd name ending in .jpg, or null for a null or empty name. The suffix test is
// exact: burger becomes burger.jpg, burger.jpg is copied unchanged, burger.JPG becomes
// burger.JPG.jpg.
char *jpg_name(const char *name)
{
    if (!name || !*name)
        return nullptr;
    size_t n = strlen(name);
    if (n >= 4 && !strcmp(name + n - 4, ".jpg"))
        return strdup(name);
    char buf[4096];
    snprintf(buf, sizeof buf, "%s.jpg", name);
    return strdup(buf);
}

std::string unescaped(const std::string &field, size_t limit)
{
    std::vector<char> out(limit + 1, 0);
    size_t n = str_unescape_c(out.data(), field.c_str(), limit);
    return std::string(out.data(), n);
}

// Cuts one line into its fields: quoted texts with backslash escapes kept
// for the unescaping, commas inside quotes kept.
std::vector<std::string> split_line(const char *line)
{
    std::vector<std::string> fields;
    std::string cur;
    // quoted holds between the quotes, closed from the closing quote to the next comma. For
    // example, "a,b"x,3 gives two fields, a,b and 3: the quoted comma is text and the x is
    // dropped.
    bool quoted = false, closed = false;
    for (const char *p = line;; p++) {
        char c = *p;
        if (quoted) {
            if (c == '\0') {
                fields.push_back(cur);
                break;
            }
            // The backslash and the character after it are taken as a pair, so an escaped quote
            // does not close the field. The p[1] test keeps p from stepping over the terminator.
            if (c == '\\' && p[1]) {
                cur += c;
                cur += *++p;
            } else if (c == '"') {
                quoted = false;
                closed = true;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == ',' || c == '\0') {
            fields.push_back(cur);
            cur.clear();
            closed = false;
            if (c == '\0')
                break;
        } else if (closed) {
            // what follows a closing quote up to the comma is dropped
        } else if (c == '"') {
            cur.clear();
            quoted = true;
        } else {
            cur += c;
        }
    }
    return fields;
}

void entry_free(ITEMS_FILE_menu_entry *e)
{
    ITEMS_FILE_menu_entry_destructor(e);
    free(e);
}

// The file is hand-edited and may be anything: it is read only when it is a
// regular file of a sane size, opened without blocking, so a FIFO or a
// device in its place never stalls start-up. Null (logged) otherwise.
constexpr long long ITEMS_FILE_MAX_BYTES = 16ll << 20;

FILE *open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("fopen(\"%s\") failed", path);
        return nullptr;
    }
    struct stat st;
    const char *bad = nullptr;
    if (fstat(fd, &st) != 0)
        bad = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        bad = "is not a regular file";
    else if (st.st_size > ITEMS_FILE_MAX_BYTES)
        bad = "is larger than 16 MB";
    FILE *f = bad ? nullptr : fdopen(fd, "r");
    if (!f) {
        ERRLOG_REPORT("\"%s\" %s; it is not read.", path, bad ? bad : "cannot be read");
        close(fd);
    }
    return f;
}

int flush_h(void *arg)
{
    ITEMS_FILE *items = static_cast<ITEMS_FILE *>(arg);
    // Cleared before the write because the one-shot timer has fired: the next addition can arm a
    // new one, and nobody removes a spent handler.
    items->flush_timer = nullptr;
    ITEMS_FILE_write(items, items->path);
    return 0;
}

} // namespace

ITEMS_FILE_menu_entry *ITEMS_FILE_menu_entry_init(ITEMS_FILE_menu_entry *e, const char *short_desc,
                                                  const char *long_desc, const char *item_graphic_fname, int32_t family,
                                                  const char *assoc_POP_fname, uint32_t flags)
{
    // Zeroed first so that entry_free can run after a failed copy. Old pointers are overwritten,
    // not freed, so e must be raw or destructed memory.
    memset(e, 0, sizeof *e);
    e->short_desc = strdup(short_desc ? short_desc : "");
    e->long_desc = long_desc ? strdup(long_desc) : nullptr;
    e->item_graphic_fname = jpg_name(item_graphic_fname);
    e->assoc_POP_fname = jpg_name(assoc_POP_fname);
    e->family = family;
    e->flags = flags;
    return e->short_desc ? e : nullptr;
}

void ITEMS_FILE_menu_entry_destructor(ITEMS_FILE_menu_entry *e)
{
    free(e->short_desc);
    free(e->long_desc);
    free(e->item_graphic_fname);
    free(e->assoc_POP_fname);
    e->short_desc = e->long_desc = e->item_graphic_fname = e->assoc_POP_fname = nullptr;
}

ITEMS_FILE *ITEMS_FILE_constructor(ITEMS_FILE *items, const char *path)
{
    memset(items, 0, sizeof *items);
    items->path = strdup(path);
    if (!items->path || !HASHTBL_constructor(&items->entries, 10, 10))
        return nullptr;
    FILE *f = open_regular(path);
    // A file that cannot be opened is no error: the list simply starts empty.
    if (!f)
        return items;
    char line[1024];
    while (fgets(line, 1023, f)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t'))
            line[--n] = '\0';
        if (!n)
            continue;
        std::vector<std::string> fields = split_line(line);
        // Five fields are required. Shorter lines are padded to seven so that fields[5] and
        // fields[6] can be read; when absent they mean no assoc_POP_fname and not tracked.
        if (fields.size() < 5)
            continue;
        fields.resize(std::max<size_t>(fields.size(), 7));
        std::string short_desc = unescaped(fields[0], 255);
        std::string long_desc = unescaped(fields[1], 255);
        std::string graphic = unescaped(fields[2], 4095);
        std::string pop = unescaped(fields[5], 4095);
        int family = 0;
        if (!fields[3].empty() && sscanf(fields[3].c_str(), "%d", &family) != 1) {
            ERRLOG_REPORT("\"%s\" is not an integer", fields[3].c_str());
            family = 0;
        }
        // The file states displayed, the flag states hidden, hence the reversal. Both comparisons
        // are exact: false in lower case or an empty field leaves the item shown and untracked.
        uint32_t flags = (fields[4] == "FALSE" ? (uint32_t)ITEMS_HIDDEN_FLG : 0u) |
                         (fields[6] == "TRUE" ? (uint32_t)ITEMS_TRACKED_FLG : 0u);
        // The first line with a given short_desc wins. The later one never enters the table, so
        // the next write leaves it out of the file.
        if (ITEMS_FILE_find(items, short_desc.c_str())) {
            ERRLOG_REPORT("duplicate short_desc: \"%s\"", short_desc.c_str());
            continue;
        }
        ITEMS_FILE_menu_entry *e = static_cast<ITEMS_FILE_menu_entry *>(malloc(sizeof *e));
        if (!e || !ITEMS_FILE_menu_entry_init(e, short_desc.c_str(), long_desc.c_str(), graphic.c_str(), family,
                                              pop.c_str(), flags)) {
            if (e)
                entry_free(e);
            continue;
        }
        if (HASHTBL_addItem(&items->entries, e->short_desc, (int)strlen(e->short_desc), e) != 0)
            entry_free(e);
    }
    // fgets returns null both at the end and on an error; ferror tells them apart. errno is saved
    // because fclose may change it.
    int failed = ferror(f);
    int saved = errno;
    fclose(f);
    if (failed) {
        errno = saved;
        ERRLOG_REPORT_ERRNO("fgets() failed");
        // A partly read list is not kept, since a later write would replace the whole file with
        // just that part.
        ITEMS_FILE_destructor(items);
        return nullptr;
    }
    return items;
}

ITEMS_FILE *ITEMS_FILE_destructor(ITEMS_FILE *items)
{
    // The pending write is cancelled, not carried out. The timer must go first, because flush_h
    // would use items after its release.
    if (items->flush_timer && items->srv)
        EVENTSRV_remove_handler(items->srv, items->flush_timer);
    items->flush_timer = nullptr;
    // The table frees each entry's block after the destructor.
    HASHTBL_clear(&items->entries, [](void *v) -> void * {
        ITEMS_FILE_menu_entry_destructor(static_cast<ITEMS_FILE_menu_entry *>(v));
        return v;
    });
    HASHTBL_destructor(&items->entries);
    free(items->path);
    items->path = nullptr;
    return items;
}

ITEMS_FILE_menu_entry *ITEMS_FILE_find(ITEMS_FILE *items, const char *short_desc)
{
    return static_cast<ITEMS_FILE_menu_entry *>(HASHTBL_findItem(&items->entries, short_desc, (int)strlen(short_desc)));
}

ITEMS_FILE_menu_entry *ITEMS_FILE_add_entry(ITEMS_FILE *items, const char *short_desc, const char *long_desc)
{
    ITEMS_FILE_menu_entry *e = static_cast<ITEMS_FILE_menu_entry *>(malloc(sizeof *e));
    if (!e || !ITEMS_FILE_menu_entry_init(e, short_desc, long_desc, nullptr, 0, nullptr, 0)) {
        if (e)
            entry_free(e);
        return nullptr;
    }
    if (HASHTBL_addItem(&items->entries, e->short_desc, (int)strlen(e->short_desc), e) != 0) {
        entry_free(e);
        return nullptr;
    }
    // The first addition arms the timer and later ones do not push it back: additions at 0, 3 and
    // 9 seconds go out in one write at 10. Without srv the entry stays in memory until
    // ITEMS_FILE_write is called.
    if (!items->flush_timer && items->srv) {
        static const struct timeval delay = {10, 0}, once = {0, 0};
        items->flush_timer = EVENTSRV_register_timer_handler(items->srv, 10, &delay, &once, flush_h, items);
    }
    return e;
}

// Writes one line in the field order the constructor reads, for example
// "FRIES","","fries.jpg",3,"TRUE","","FALSE" for a displayed, untracked item without long_desc.
// Returns 1 if fprintf fails, otherwise 0.
int ITEMS_FILE_menu_entry_write(const ITEMS_FILE_menu_entry *e, FILE *out)
{
    char sd[256], ld[256], gf[4096], pf[4096];
    auto esc = [](char *buf, size_t size, const char *text) {
        size_t n = str_escape_c(buf, text ? text : "", size - 1);
        buf[n] = '\0';
    };
    esc(sd, sizeof sd, e->short_desc);
    esc(ld, sizeof ld, e->long_desc);
    esc(gf, sizeof gf, e->item_graphic_fname);
    esc(pf, sizeof pf, e->assoc_POP_fname);
    return fprintf(out, "\"%s\",\"%s\",\"%s\",%d,\"%s\",\"%s\",\"%s\"\n", sd, ld, gf, e->family,
                   (e->flags & ITEMS_HIDDEN_FLG) ? "FALSE" : "TRUE", pf,
                   (e->flags & ITEMS_TRACKED_FLG) ? "TRUE" : "FALSE") < 0;
}

int ITEMS_FILE_write(ITEMS_FILE *items, const char *path)
{
    std::vector<ITEMS_FILE_menu_entry *> all;
    HASHTBL_forEach(
        &items->entries,
        [](void *v, void *user) -> int {
            static_cast<std::vector<ITEMS_FILE_menu_entry *> *>(user)->push_back(
                static_cast<ITEMS_FILE_menu_entry *>(v));
            return 0;
        },
        &all);
    // Sorting by byte value makes the file's order independent of the table's.
    std::sort(all.begin(), all.end(), [](const ITEMS_FILE_menu_entry *a, const ITEMS_FILE_menu_entry *b) {
        return strcmp(a->short_desc, b->short_desc) < 0;
    });
    // Readers (people, the next start) never see a half-written file.
    std::string tmp = std::string(path) + ".XXXXXX";
    // mkstemp fills in the X's within tmp itself, so unlink and rename use the real name. The file
    // sits beside path because rename cannot cross file systems.
    int fd = mkstemp(tmp.data());
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        ERRLOG_REPORT_ERRNO("fopen(\"%s\") failed", tmp.c_str());
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
        return 1;
    }
    // mkstemp makes the file accessible to its owner alone; this lets others read it.
    fchmod(fd, 0644);
    for (ITEMS_FILE_menu_entry *e : all)
        if (ITEMS_FILE_menu_entry_write(e, f) != 0) {
            ERRLOG_REPORT_ERRNO("ITEMS_FILE_menu_entry_write() failed");
            fclose(f);
            unlink(tmp.c_str());
            return 1;
        }
    // The contents must reach the disk before the rename: fflush empties the stdio buffer into the
    // kernel and fsync forces it out. Otherwise a power loss could leave an empty file under path.
    if (fflush(f) != 0 || fsync(fd) != 0 || fclose(f) != 0) {
        ERRLOG_REPORT_ERRNO("ITEMS_FILE_menu_entry_write() failed");
        unlink(tmp.c_str());
        return 1;
    }
    if (rename(tmp.c_str(), path) != 0) {
        ERRLOG_REPORT_ERRNO("rename(\"%s\", \"%s\") failed", tmp.c_str(), path);
        unlink(tmp.c_str());
        return 1;
    }
    return 0;
}

int ITEMS_FILE_flush(ITEMS_FILE *items)
{
    if (!items->flush_timer)
        return 0;
    if (items->srv)
        EVENTSRV_remove_handler(items->srv, items->flush_timer);
    items->flush_timer = nullptr;
    return ITEMS_FILE_write(items, items->path);
}

// Texts are dumped unescaped, so unlike the output of ITEMS_FILE_menu_entry_write this is not
// meant for loading.
void ITEMS_FILE_menu_entry_print(const ITEMS_FILE_menu_entry *e, FILE *out)
{
    fprintf(out,
            "ITEMS_FILE_menu_entry {\n\tshort_desc=\t\"%s\"\n\tlong_desc=\t\"%s\"\n\titem_graphic_fname=\t\"%s\"\n"
            "\tfamily=\t%d\n\tis_displayed=\t%s\n\tassoc_POP_fname=\t\"%s\"\n\tis_tracked=\t%s\n}\n",
            e->short_desc, e->long_desc ? e->long_desc : "", e->item_graphic_fname ? e->item_graphic_fname : "",
            e->family, (e->flags & ITEMS_HIDDEN_FLG) ? "FALSE" : "TRUE", e->assoc_POP_fname ? e->assoc_POP_fname : "",
            (e->flags & ITEMS_TRACKED_FLG) ? "TRUE" : "FALSE");
}
