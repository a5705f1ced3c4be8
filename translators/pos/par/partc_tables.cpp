// The register network's table store: downloads, files, access.
#include "translators/pos/par/partc_tables.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/errlog.h"
#include "runtime/fdwrite.h"
#include "runtime/kwz.h"
#include "runtime/zvprog.h"
#include "translators/framework/old/pos.h"

// Keeps the register network's tables in memory and in text files under partc_dir. A menu data
// packet goes through partc_menu_data, which picks the decoder by the packet's code, writes the
// decoded fields into partc_tables and then saves the table they belong to. Pick and drink lists
// take one more step through byte streams, because their packets are cut at arbitrary offsets. At
// start partc_load_files fills the same tables from the files, so prices are at hand before the
// next download. The write and read functions of a table form a pair and must agree on the order
// of the fields.
PARTC_TABLES partc_tables;
// Joined to the file name at each open, so a change takes effect with the next read or write.
std::string partc_dir = "/zv/var";

namespace {

// Also the limit fill_stream holds offsets to; a new row size or list count moves both the limit
// and the decoding.
constexpr int PICK_STREAM = PARTC_PICK_LISTS * PARTC_LIST_ROWS * PARTC_PICK_ROW_BYTES;    // 2700
constexpr int DRINK_STREAM = PARTC_DRINK_LISTS * PARTC_LIST_ROWS * PARTC_DRINK_ROW_BYTES; // 2500
constexpr int TEXT_LINE = 512;

// The pick and drink lists as the registers send them: one byte stream
// each, addressed by byte offset. A row may start in one packet and end in
// the next; a field is decoded once its last byte has arrived.
uint8_t pick_stream[PICK_STREAM];
// Raw bytes stay here between packets, since the second half of a split field is decoded together
// with the first half kept from before.
uint8_t drink_stream[DRINK_STREAM];

// A reference, not a copy: assigning to T replaces the contents of the global that other code
// reads.
PARTC_TABLES &T = partc_tables;

std::string path_of(const char *name) { return partc_dir + "/" + name; }

// Low byte first: 0x2C 0x01 gives 44 + 256 = 300. The result lies between 0 and 65535, so indexes
// read with it need only an upper bound check.
int le16(const uint8_t *p) { return p[0] | (p[1] << 8); }

// Cuts blanks from both ends of a menu name, in place; the rest of the
// field is zero.
void trim(char (&name)[PARTC_NAME_SIZE])
{
    // Ends the text inside the array even when the field came in full, so that strlen stops there.
    name[PARTC_NAME_SIZE - 1] = 0;
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ')
        n--;
    size_t s = 0;
    while (s < n && name[s] == ' ')
        s++;
    // Source and target overlap, hence memmove. With "  COLA " n is 6 and s is 2: four characters
    // move to the front and the array is zeroed from position 4.
    memmove(name, name + s, n - s);
    memset(name + (n - s), 0, sizeof name - (n - s));
}

// ---- Writing: gathered in memory; when the file holds something else, a
// temporary file in the same folder is written and renamed into place ----

struct Writer {
    // open_memstream keeps the addresses of text and size, so a Writer must stay where it is
    // between writer_open and writer_close. Both members can be relied on only after the stream is
    // flushed or closed, and text must be freed by the owner.
    const char *name = nullptr;
    std::string path;
    FILE *f = nullptr; // a memory stream
    char *text = nullptr;
    size_t size = 0;
};

bool writer_open(Writer *w, const char *name)
{
    w->name = name;
    w->path = path_of(name);
    w->f = open_memstream(&w->text, &w->size);
    return w->f != nullptr;
}

FILE *open_table(const char *name);

// The whole of a regular file of the store; false when it cannot be read.
bool current_text(const char *name, std::string *text)
{
    FILE *f = open_table(name);
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    // fread returns 0 both at the end and on an error; only ferror tells a whole text from a
    // partial one.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Readers see either the old file or the complete new one, because the name changes over in a
// single rename. On failure the temporary file is removed and the old file stays.
bool write_through_temp(const std::string &path, const char *text, size_t size)
{
    // The result is ignored: the folder normally exists already, and if it could not be made
    // mkstemp fails next. Only the last folder of the path is created.
    mkdir(partc_dir.c_str(), 0755); // the first download on a fresh machine
    // mkstemp replaces the six X characters in place, so tmp holds the real name afterwards.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file for its owner alone; this lets other users read it once it is
    // renamed.
    fchmod(fd, 0644);
    // The data is forced to disk before the rename, so that a crash does not leave the final name
    // on a file whose contents never arrived.
    bool ok = FDWRITE_all(fd, text, size) == long(size) && fsync(fd) == 0;
    // close stands first so that it runs even when the write failed; its own error also counts.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

// A file that already holds the same text is left as it is.
bool writer_close(Writer *w)
{
    // Closing the stream completes text and size, so it must come before the comparison. If it
    // fails nothing is written, but the memory is still freed below.
    bool ok = fclose(w->f) == 0;
    std::string now;
    // A file that is missing, unreadable or not regular counts as different and is replaced.
    if (ok && (!current_text(w->name, &now) || now.size() != w->size || memcmp(now.data(), w->text, w->size) != 0))
        ok = write_through_temp(w->path, w->text, w->size);
    free(w->text);
    w->text = nullptr;
    return ok;
}

// ---- Reading ----------------------------------------------------------------------------

// Opens a regular file of the store for reading; null when it cannot.
FILE *open_table(const char *name)
{
    std::string path = path_of(name);
    // O_NONBLOCK keeps the open from hanging on a pipe with no writer, and O_NOFOLLOW refuses a
    // symbolic link as the last part of the path.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The check is made on the open descriptor, not on the path, so it applies to the very file
    // that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    // Once fdopen succeeds, fclose closes the descriptor too; only when it fails is the descriptor
    // still ours to close.
    if (!f)
        close(fd);
    return f;
}

// The next line (without its end) into buf; false at the end. A longer line
// is read whole and cut.
bool next_line(FILE *f, char *buf, size_t size)
{
    if (!fgets(buf, int(size), f))
        return false;
    size_t n = strlen(buf);
    // No line end in the buffer and no end of file means the line was longer than the buffer. The
    // rest is read off here, or it would come back as a line of its own and upset the callers'
    // line counts.
    if (n > 0 && buf[n - 1] != '\n' && !feof(f)) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n')
            ;
    }
    // Cuts at the first CR or LF, so files with either line ending read the same.
    buf[strcspn(buf, "\r\n")] = 0;
    return true;
}

// Up to n comma-separated integers of text; how many were read.
int read_ints(const char *text, int32_t *out, int n)
{
    // Reading stops at the first thing that is not a number in int32 range, and the count tells
    // the caller how far it got: "12, 7 ,x" with n = 3 gives 12 and 7 and returns 2. Text after
    // the n-th number is not looked at.
    int got = 0;
    const char *p = text;
    while (got < n) {
        char *end;
        // strtol reports overflow through errno but does not clear it, so an old value would look
        // like an error here.
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p || errno || v < INT32_MIN || v > INT32_MAX)
            break;
        out[got++] = int32_t(v);
        p = end;
        while (*p == ' ')
            p++;
        if (*p != ',')
            break;
        p++;
    }
    return got;
}

// ---- Downloads --------------------------------------------------------------------------

void log_outside(const char *what, int index)
{
    ERRLOG_report("%s %d lies outside the table; the rest of the download is left out", what, index);
}

// Used for the menu and the combos, whose failed save ends the program; a failed save of the tax
// table is only logged.
void fatal_write(const char *message)
{
    ERRLOG_report("%s", message);
    exit(ZVPROG_exit(254));
}

void save_menu(void)
{
    if (partc_write_menu() != 0)
        fatal_write("Cannot open file!!");
}

void save_combos(void)
{
    if (partc_write_combos() != 0)
        fatal_write("Cannot open ComboList.txt!!");
}

// Menu entries of size bytes each, from entry first; set() takes each.
template <typename F> void menu_entries(const uint8_t *data, int n, int first, int size, F set)
{
    // Only whole entries are taken. With size 3, first 100 and n 7, entries 100 and 101 are set
    // and the seventh byte is ignored.
    for (int i = 0; i + size <= n; i += size) {
        int e = first + i / size;
        if (e >= PARTC_MENU_SIZE) {
            log_outside("Menu entry", e);
            break;
        }
        set(&T.menu[e], data + i);
    }
    // Runs once after the loop, also when it ended early, so entries set before the limit are
    // saved.
    save_menu();
}

// Bytes [from, to) of a list stream are new: each field whose last byte is
// among them is decoded.
void decode_picks(int from, int to)
{
    // Starts at the beginning of the row that holds byte from, since that row may have been begun
    // by an earlier packet. If bytes 4 and 5 of the first row are new, only its price is decoded,
    // using byte 3 from the stream; index and type keep their values.
    for (int off = from - from % PARTC_PICK_ROW_BYTES; off < to; off += PARTC_PICK_ROW_BYTES) {
        const uint8_t *r = pick_stream + off;
        int row = off / PARTC_PICK_ROW_BYTES;
        PARTC_PICK_ROW *p = &T.pick[row / PARTC_LIST_ROWS][row % PARTC_LIST_ROWS];
        auto arrived = [&](int last) { return off + last >= from && off + last < to; };
        if (arrived(1))
            p->index = le16(r);
        if (arrived(2))
            p->type = r[2];
        if (arrived(5))
            p->price = partc_bcd6(r + 3);
    }
}

// Works as decode_picks does, with more fields per row. If a packet ends after byte 9 of a row,
// index2 waits; when the next packet brings byte 10, both bytes are read from the stream.
void decode_drinks(int from, int to)
{
    for (int off = from - from % PARTC_DRINK_ROW_BYTES; off < to; off += PARTC_DRINK_ROW_BYTES) {
        const uint8_t *r = drink_stream + off;
        int row = off / PARTC_DRINK_ROW_BYTES;
        // The last row of a list has a one-byte index, complete as soon as byte 0 arrives; the
        // other rows use two bytes.
        bool last_row = row % PARTC_LIST_ROWS == PARTC_LIST_ROWS - 1;
        PARTC_DRINK_ROW *d = &T.drink[row / PARTC_LIST_ROWS][row % PARTC_LIST_ROWS];
        auto arrived = [&](int last) { return off + last >= from && off + last < to; };
        if (arrived(last_row ? 0 : 1))
            d->index = last_row ? r[0] : le16(r);
        if (arrived(2))
            d->type = r[2];
        if (arrived(5))
            d->price_a = partc_bcd6(r + 3);
        if (arrived(8))
            d->price_b = partc_bcd6(r + 6);
        if (arrived(10))
            d->index2 = le16(r + 9);
        if (arrived(13))
            d->price_2a = partc_bcd6(r + 11);
        if (arrived(16))
            d->price_2b = partc_bcd6(r + 14);
        if (arrived(18))
            d->index3 = le16(r + 17);
        if (arrived(21))
            d->price_3a = partc_bcd6(r + 19);
        if (arrived(24))
            d->price_3b = partc_bcd6(r + 22);
    }
}

// n bytes of data go to stream offsets first.. (at most up to size);
// returns the end offset written.
int fill_stream(uint8_t *stream, int size, int first, const uint8_t *data, int n, const char *what)
{
    // Returning first unchanged tells the caller that nothing arrived, so it neither decodes nor
    // saves.
    if (first >= size) {
        log_outside(what, first);
        return first;
    }
    // The part that fits is kept: with size 2700, first 2698 and n 6, two bytes are copied and
    // 2700 is returned.
    if (first + n > size) {
        log_outside(what, size);
        n = size - first;
    }
    memcpy(stream + first, data, size_t(n));
    return first + n;
}

// The data is one rounding byte, three BCD bytes of rate, then breakpoints of two BCD bytes.
// Breakpoints beyond the end of the data keep their earlier values.
void tax_download(const uint8_t *data, int n)
{
    if (n < 4)
        return;
    T.tax.rounding = data[0];
    T.tax.rate = partc_bcd6(data + 1);
    for (int i = 4, b = 0; i + 2 <= n; i += 2, b++) {
        if (b >= PARTC_BREAKPOINTS) {
            log_outside("Tax breakpoint", b);
            break;
        }
        // The first byte counts hundreds: 0x01 0x25 gives 1 * 100 + 25 = 125.
        T.tax.breakpoint[b] = partc_bcd(data[i]) * 100 + partc_bcd(data[i + 1]);
    }
    if (partc_write_tax() != 0)
        ERRLOG_report("Failed to write to TaxTable.txt");
}

// For each combo from first, size bytes: set() takes each.
template <typename F> void combo_entries(const uint8_t *data, int n, int first, int size, F set)
{
    for (int i = 0; i + size <= n; i += size) {
        int c = first + i / size;
        if (c >= PARTC_COMBOS) {
            log_outside("Combo", c);
            break;
        }
        set(&T.combo[c], data + i);
    }
    // The menu index, the quantities and the part indexes of a combo come in separate downloads;
    // each sets its own fields, leaves the others as they were and saves the whole list.
    save_combos();
}

} // namespace

std::string partc_printable(const char *text)
{
    char out[4 * 64 + 1];
    // The escaping is given one byte less than the buffer, which leaves room for this terminator.
    out[str_escape_c(out, text, sizeof out - 1)] = 0;
    return out;
}

// Two decimal digits per byte: 0x25 gives 25. Digits are not checked, so a half byte above 9 is
// still added in: 0xFF gives 165.
int partc_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
int partc_bcd4(const uint8_t *p) { return partc_bcd(p[0]) * 100 + partc_bcd(p[1]); }
// Six digits, highest pair first: 0x01 0x25 0x00 gives 12500. Even three bytes of 0xFF give only
// 1666665, far within int32.
int32_t partc_bcd6(const uint8_t *p) { return partc_bcd(p[0]) * 10000 + partc_bcd(p[1]) * 100 + partc_bcd(p[2]); }

// The streams are cleared along with the tables, otherwise a field split across packets could be
// completed with bytes from before the reset. The files are not touched.
void partc_tables_reset(void)
{
    T = PARTC_TABLES{};
    memset(pick_stream, 0, sizeof pick_stream);
    memset(drink_stream, 0, sizeof drink_stream);
}

// The pointer leads into the live table, so a later download changes what is read through it.
// Callers must expect null for an index out of range.
const PARTC_MENU_ENTRY *partc_menu(int index)
{
    return index >= 0 && index < PARTC_MENU_SIZE ? &T.menu[index] : nullptr;
}

const PARTC_COMBO *partc_combo_for(int menu_index)
{
    // Searched from the start, so when two combos carry the same menu index the first one counts.
    for (const PARTC_COMBO &c : T.combo)
        if (c.menu_index == menu_index)
            return &c;
    return nullptr;
}

// end is the offset just past the last byte to use. The header must be there in full, which also
// keeps n from going negative; a download with no data gives n = 0.
void partc_menu_data(const uint8_t *frame, int end)
{
    if (end < 28 || frame[20] != 0x00 || frame[21] != 0x08)
        return;
    int code = le16(frame + 22);
    int first = le16(frame + 24);
    // Used only by the pick and drink lists; the other downloads take their extent from the data
    // length.
    int last = le16(frame + 26);
    const uint8_t *data = frame + 28;
    int n = end - 28;
    switch (code) {
    case 0:
        ERRLOG_report("Received Menu Data Type.");
        menu_entries(data, n, first, 1, [](PARTC_MENU_ENTRY *m, const uint8_t *p) { m->type = p[0]; });
        break;
    case 4:
        ERRLOG_report("Received Menu Prices");
        menu_entries(data, n, first, 3, [](PARTC_MENU_ENTRY *m, const uint8_t *p) { m->price = partc_bcd6(p); });
        break;
    case 9:
        ERRLOG_report("Received Take Out Tax Options");
        // Only the top two bits are kept, so the option lies between 0 and 3: 0x80 gives 2.
        menu_entries(data, n, first, 1, [](PARTC_MENU_ENTRY *m, const uint8_t *p) { m->tax_option = p[0] >> 6; });
        break;
    case 26:
        ERRLOG_report("Received Tax Table");
        tax_download(data, n);
        break;
    case 157:
        ERRLOG_report("Received Menu Item Descriptions");
        menu_entries(data, n, first, 16, [](PARTC_MENU_ENTRY *m, const uint8_t *p) {
            // The whole field is cleared first so that no tail of a longer earlier name remains
            // behind a shorter one.
            memset(m->name, 0, sizeof m->name);
            memcpy(m->name, p, PARTC_NAME_SIZE - 1);
            trim(m->name);
        });
        break;
    case 466:
        ERRLOG_report("Received Max Prices");
        menu_entries(data, n, first, 3, [](PARTC_MENU_ENTRY *m, const uint8_t *p) { m->max_price = partc_bcd6(p); });
        break;
    case 504:
        ERRLOG_report("Received Combo Lists");
        combo_entries(data, n, first, 2, [](PARTC_COMBO *c, const uint8_t *p) { c->menu_index = le16(p); });
        break;
    case 505:
        ERRLOG_report("Received Combo Modifier Quantities");
        combo_entries(data, n, first, 2 * PARTC_COMBO_PARTS, [](PARTC_COMBO *c, const uint8_t *p) {
            for (int k = 0; k < PARTC_COMBO_PARTS; k++) {
                c->part[k].selector = partc_bcd(p[2 * k]);
                c->part[k].quantity = partc_bcd(p[2 * k + 1]);
            }
        });
        break;
    case 506:
        ERRLOG_report("Received Combo Modifier Indices");
        combo_entries(data, n, first, 2 * PARTC_COMBO_PARTS, [](PARTC_COMBO *c, const uint8_t *p) {
            for (int k = 0; k < PARTC_COMBO_PARTS; k++)
                c->part[k].index = le16(p + 2 * k);
        });
        break;
    case 508: { // byte offsets first to last inclusive
        ERRLOG_report("Received Pick Lists");
        // Limited by n as well, so a range larger than the packet does not read past its data.
        // With first 0 and last 5 this is six bytes; the same numbers in a drink list mean five. A
        // range that runs backwards gives zero.
        int count = last >= first ? std::min(n, last - first + 1) : 0;
        int to = fill_stream(pick_stream, PICK_STREAM, first, data, count, "Pick list byte");
        if (to > first) {
            decode_picks(first, to);
            partc_write_picks();
        }
        break;
    }
    case 511: { // byte offsets first to last exclusive
        ERRLOG_report("Received Drink Lists");
        int count = last > first ? std::min(n, last - first) : 0;
        int to = fill_stream(drink_stream, DRINK_STREAM, first, data, count, "Drink list byte");
        if (to > first) {
            decode_drinks(first, to);
            partc_write_drinks();
        }
        break;
    }
    default:
        break;
    }
}

// ---- Files ------------------------------------------------------------------------------

int partc_write_menu(void)
{
    Writer w;
    if (!writer_open(&w, "MenuLU.txt"))
        return -1;
    for (int i = 0; i < PARTC_MENU_SIZE; i++) {
        const PARTC_MENU_ENTRY &m = T.menu[i];
        char name[PARTC_NAME_SIZE];
        // Trimmed and escaped in copies; the table's own name is not changed by saving.
        memcpy(name, m.name, sizeof name);
        trim(name);
        char escaped[4 * PARTC_NAME_SIZE + 1];
        escaped[str_escape_c(escaped, name, sizeof escaped - 1)] = 0;
        fprintf(w.f, "%d,\"%s\",%d,%d,%d,%d\n", i, escaped, m.price, m.max_price, m.type, m.tax_option);
    }
    return writer_close(&w) ? 0 : -1;
}

// Reads one line as partc_write_menu writes it: 12,"COLA",150,200,3,1 sets entry 12 to price 150,
// max_price 200, type 3 and tax_option 1. Nothing is stored until the whole line has been
// accepted, so a bad line leaves its entry as it was.
int partc_parse_menu_line(const char *line)
{
    int32_t index;
    if (read_ints(line, &index, 1) != 1 || index < 0 || index >= PARTC_MENU_SIZE)
        return -1;
    const char *open = strchr(line, '"');
    if (!open)
        return -1;
    const char *close = open + 1;
    // A backslash and the character after it are stepped over together, so an escaped quote does
    // not end the name. A backslash at the very end advances by one only, to stay on the
    // terminator.
    while (*close && *close != '"')
        close += (close[0] == '\\' && close[1]) ? 2 : 1;
    if (*close != '"' || close[1] != ',')
        return -1;
    int32_t v[4];
    if (read_ints(close + 2, v, 4) != 4)
        return -1;
    std::string quoted(open + 1, close);
    char name[TEXT_LINE];
    name[str_unescape_c(name, quoted.c_str(), sizeof name - 1)] = 0;
    PARTC_MENU_ENTRY &m = T.menu[index];
    memset(m.name, 0, sizeof m.name);
    // A longer name is cut to leave the last byte zero.
    memcpy(m.name, name, std::min(strlen(name), size_t(PARTC_NAME_SIZE - 1)));
    trim(m.name);
    m.price = v[0];
    m.max_price = v[1];
    m.type = v[2];
    m.tax_option = v[3];
    return index;
}

// Returns -1 only when the file cannot be opened; bad lines are logged and skipped. Names reach
// pos_register_descriptor here, from the file, and not when a download changes them.
int partc_read_menu(void)
{
    FILE *f = open_table("MenuLU.txt");
    if (!f)
        return -1;
    char line[TEXT_LINE];
    int number = 0;
    while (next_line(f, line, sizeof line)) {
        number++;
        int index = partc_parse_menu_line(line);
        if (index < 0) {
            ERRLOG_report("MenuLU.txt line %d is not a menu entry; left out", number);
            continue;
        }
        ERRLOG_report("Registering %s", partc_printable(T.menu[index].name).c_str());
        pos_register_descriptor(T.menu[index].name);
    }
    fclose(f);
    return 0;
}

int partc_write_combos(void)
{
    Writer w;
    if (!writer_open(&w, "ComboList.txt"))
        return -1;
    for (const PARTC_COMBO &c : T.combo) {
        fprintf(w.f, "%d,", c.menu_index);
        // The line carries no combo number: its position in the file is the combo's place in the
        // table.
        for (int k = 0; k < PARTC_COMBO_PARTS; k++)
            fprintf(w.f, "%s%d,%d,%d", k ? "," : "", c.part[k].selector, c.part[k].quantity, c.part[k].index);
        fputc('\n', w.f);
    }
    return writer_close(&w) ? 0 : -1;
}

int partc_read_combos(void)
{
    FILE *f = open_table("ComboList.txt");
    if (!f)
        return -1;
    char line[TEXT_LINE];
    int c = 0;
    while (next_line(f, line, sizeof line)) {
        int32_t v[1 + 3 * PARTC_COMBO_PARTS];
        if (read_ints(line, v, 1 + 3 * PARTC_COMBO_PARTS) != 1 + 3 * PARTC_COMBO_PARTS) {
            ERRLOG_report("ComboList.txt line %d is not a combo; left out", c + 1);
            // A rejected line still uses up its place, so the combos after it stay at their own
            // positions.
            c++;
            continue;
        }
        // The file holds 50 combos; a longer one starts again at the first.
        PARTC_COMBO &combo = T.combo[c % PARTC_COMBOS];
        combo.menu_index = v[0];
        // Each part is stored as selector, quantity, index, while the braces take the values in
        // reverse: part 1 is filled from v[6], v[5] and v[4]. They must follow the member order of
        // the part type.
        for (int k = 0; k < PARTC_COMBO_PARTS; k++)
            combo.part[k] = {v[1 + 3 * k + 2], v[1 + 3 * k + 1], v[1 + 3 * k]};
        c++;
    }
    fclose(f);
    return 0;
}

int partc_write_drinks(void)
{
    Writer w;
    if (!writer_open(&w, "DrinkList.txt"))
        return -1;
    // Rows are told apart by position alone, so the reading side must walk the lists in this same
    // order.
    for (auto &list : T.drink)
        for (const PARTC_DRINK_ROW &d : list)
            fprintf(w.f, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", d.index, d.type, d.price_a, d.price_b, d.index2, d.price_2a,
                    d.price_2b, d.index3, d.price_3a, d.price_3b);
    return writer_close(&w) ? 0 : -1;
}

int partc_read_drinks(void)
{
    FILE *f = open_table("DrinkList.txt");
    if (!f)
        return -1;
    char line[TEXT_LINE];
    // Stops when the table is full or the file ends; rows the file does not reach, or whose line
    // is rejected, keep what they held.
    for (int row = 0; row < PARTC_DRINK_LISTS * PARTC_LIST_ROWS && next_line(f, line, sizeof line); row++) {
        int32_t v[10];
        if (read_ints(line, v, 10) != 10) {
            ERRLOG_report("DrinkList.txt line %d is not a drink row; left out", row + 1);
            continue;
        }
        T.drink[row / PARTC_LIST_ROWS][row % PARTC_LIST_ROWS] = {v[0], v[1], v[2], v[3], v[4],
                                                                 v[5], v[6], v[7], v[8], v[9]};
    }
    fclose(f);
    return 0;
}

int partc_write_picks(void)
{
    Writer w;
    if (!writer_open(&w, "PickList.txt"))
        return -1;
    for (int l = 0; l < PARTC_PICK_LISTS; l++)
        for (int r = 0; r < PARTC_LIST_ROWS; r++) {
            // List and row numbers are written with the values, so here the order of lines does
            // not matter when reading; of two lines for the same row, the later wins.
            const PARTC_PICK_ROW &p = T.pick[l][r];
            fprintf(w.f, "%d,%d,%d,%d,%d\n", l, r, p.index, p.type, p.price);
        }
    return writer_close(&w) ? 0 : -1;
}

int partc_read_picks(void)
{
    FILE *f = open_table("PickList.txt");
    if (!f)
        return -1;
    char line[TEXT_LINE];
    for (int number = 1; next_line(f, line, sizeof line); number++) {
        int32_t v[5];
        if (read_ints(line, v, 5) != 5 || v[0] < 0 || v[0] >= PARTC_PICK_LISTS || v[1] < 0 || v[1] >= PARTC_LIST_ROWS) {
            ERRLOG_report("PickList.txt line %d is not a pick row; left out", number);
            continue;
        }
        T.pick[v[0]][v[1]] = {v[2], v[3], v[4]};
    }
    fclose(f);
    return 0;
}

int partc_write_tax(void)
{
    Writer w;
    if (!writer_open(&w, "TaxTable.txt"))
        return -1;
    // The rate comes first in the file, though the packet sends the rounding first.
    fprintf(w.f, "%ld\n%d\n", long(T.tax.rate), T.tax.rounding);
    for (int32_t b : T.tax.breakpoint)
        fprintf(w.f, "%d\n", b);
    return writer_close(&w) ? 0 : -1;
}

int partc_read_tax(void)
{
    FILE *f = open_table("TaxTable.txt");
    if (!f)
        return -1;
    char line[TEXT_LINE];
    int32_t v[2 + PARTC_BREAKPOINTS] = {};
    int n = 0;
    while (n < 2 + PARTC_BREAKPOINTS && next_line(f, line, sizeof line))
        if (read_ints(line, &v[n], 1) == 1)
            n++;
    fclose(f);
    // Rate and rounding are the least that is accepted; with fewer the tax table in memory is left
    // unchanged.
    if (n < 2)
        return -1;
    T.tax.rate = v[0];
    T.tax.rounding = v[1];
    memcpy(T.tax.breakpoint, v + 2, sizeof T.tax.breakpoint);
    return 0;
}

// The tables load independently: one that cannot be read is logged and keeps its present contents,
// and the rest are still tried.
void partc_load_files(void)
{
    ERRLOG_report("Loading MenuLU.txt.");
    if (partc_read_menu() != 0)
        ERRLOG_report("Cannot open MenuLU.txt");
    ERRLOG_report("Loading Combo.txt.");
    if (partc_read_combos() != 0)
        ERRLOG_report("Cannot Open ComboList.txt!");
    ERRLOG_report("Loading DrinkList.txt");
    if (partc_read_drinks() != 0)
        ERRLOG_report("Failed to open DrinkList.txt");
    ERRLOG_report("Loading PickList.txt");
    if (partc_read_picks() != 0)
        ERRLOG_report("Failed to open PickList.txt");
    ERRLOG_report("Loading TaxTable.txt");
    if (partc_read_tax() != 0)
        ERRLOG_report("Failed to read from TaxTable.txt");
}
