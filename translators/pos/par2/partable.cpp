// The PAR card table store.
#include "translators/pos/par2/partable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/errlog.h"
#include "runtime/fdwrite.h"
#include "runtime/strutil.h"
#include "translators/framework/old/oldinit.h"

// Static storage, so it starts zeroed. Downloads and start-up parsers write straight into it, and
// the save functions build their images from it.
PAR_TABLES par_tables;
PAR_FILES par_files;
// Must stay within 0 to PAR_NAME_MAX, since slots and name buffers hold PAR_NAME_MAX + 1 bytes. It
// also sets the size of a names image, so a file saved under another length no longer passes the
// size check.
int par_name_len = PAR_NAME_MAX;
int par_text_files = 0;

namespace {

// Start-up files larger than this are not tables of ours.
constexpr off_t FILE_MAX = 64 * 1024;

// Bytes in a table's file: names 500 * 9 = 4500 at length 8 or 500 * 7 = 3500 at length 6, prices
// 1000, options 500, taxes 8 + 31 * 8 = 256. The loader tells images from text partly by these
// sizes, so they must match what image() writes.
int image_size(int table)
{
    switch (table) {
    case PAR_TABLE_NAMES:
        return PAR_ENTRIES * (par_name_len + 1);
    case PAR_TABLE_PRICES:
        return PAR_ENTRIES * 2;
    case PAR_TABLE_OPTIONS:
        return PAR_ENTRIES;
    default:
        return 8 + PAR_TAX_ROWS * 8;
    }
}

uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
int32_t le32(const unsigned char *p)
{
    // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more is not
    // shifted into the sign bit of an int.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
void put32(std::vector<unsigned char> &v, int32_t x)
{
    for (int i = 0; i < 4; i++)
        v.push_back(static_cast<unsigned char>(uint32_t(x) >> (8 * i)));
}
// Two BCD bytes, high pair first, unlike the little-endian range fields: 0x01 0x99 gives 1 * 100 +
// 99 = 199.
int bcd2(const unsigned char *p) { return bcd_to_int(p[0]) * 100 + bcd_to_int(p[1]); }

std::vector<unsigned char> image(int table)
{
    std::vector<unsigned char> v;
    const PAR_TABLES &t = par_tables;
    switch (table) {
    case PAR_TABLE_NAMES:
        // A slot in memory has room for PAR_NAME_MAX characters and a NUL, but only its first
        // par_name_len + 1 bytes go to the file, which includes the NUL after a full-length name.
        for (const auto &slot : t.names)
            v.insert(v.end(), slot, slot + par_name_len + 1);
        break;
    case PAR_TABLE_PRICES:
        for (uint16_t p : t.prices) {
            v.push_back(static_cast<unsigned char>(p));
            v.push_back(static_cast<unsigned char>(p >> 8));
        }
        break;
    case PAR_TABLE_OPTIONS:
        v.assign(t.options, t.options + PAR_ENTRIES);
        break;
    default:
        put32(v, t.rounding);
        put32(v, t.rate);
        for (const PAR_TAX_ROW &r : t.taxes) {
            put32(v, r.amount);
            put32(v, r.tax);
        }
    }
    return v;
}

// Writes bytes to path through a temporary file beside it, the numbered
// copies shifted just before the rename.
int save(const char *path, const std::vector<unsigned char> &bytes)
{
    if (!path)
        return -1;
    std::string tmp = std::string(path) + ".tmp";
    // A temporary file left by an interrupted save would make the O_EXCL open below fail.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0) {
        ERRLOG_report_errno("could not open par file %s", tmp.c_str());
        return -1;
    }
    // The data is flushed to disk before the rename, so that the table's name does not come to
    // stand for a file whose bytes were never written.
    bool ok = FDWRITE_all(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    // close and the cleanup below may change errno, so the value is kept for the log.
    int saved = errno;
    // close can report a late write error, which also fails the save. After an earlier failure the
    // first errno is the one logged.
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        errno = saved;
        ERRLOG_report_errno("error while writing par file %s", path);
        unlink(tmp.c_str());
        return -1;
    }
    // Runs only once the new image is complete, so a failed write leaves the numbered copies
    // unshifted. Its result is ignored: a save goes ahead even when the backup could not be made.
    par_backup(path);
    if (rename(tmp.c_str(), path) != 0) {
        ERRLOG_report_errno("error while writing par file %s", path);
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

// A start-up file: regular, at most FILE_MAX bytes. 0, or -1 (logged).
int read_file(const char *path, std::vector<unsigned char> *out)
{
    if (!path)
        return -1;
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer. The regular-file check
    // below then refuses it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ERRLOG_report_errno("could not open par file %s", path);
        return -1;
    }
    struct stat st;
    // Picks the errno to log: fstat's own, EINVAL for anything but a regular file, EFBIG above
    // FILE_MAX. Exactly 65536 bytes still passes. The check comes before the resize, so it also
    // bounds the memory used.
    int bad = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : st.st_size > FILE_MAX ? EFBIG : 0;
    if (bad) {
        errno = bad;
        ERRLOG_report_errno("error while reading par file %s", path);
        close(fd);
        return -1;
    }
    out->resize(size_t(st.st_size));
    size_t got = 0;
    // read may return fewer bytes than asked, so it is repeated until the size fstat gave is
    // reached. An interrupted call is retried; an error or an early end leaves got short, and the
    // file is refused below.
    while (got < out->size()) {
        ssize_t n = read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    int saved = errno;
    close(fd);
    if (got != out->size()) {
        errno = saved;
        ERRLOG_report_errno("error while reading par file %s", path);
        return -1;
    }
    return 0;
}

// An image is its table's exact size and, unlike the text forms, holds a
// NUL byte or no TAB.
bool looks_like_image(int table, const std::vector<unsigned char> &b)
{
    // Size alone does not decide: a text price file may happen to be 1000 bytes long, but with
    // TABs and no NUL it is still read as text.
    if (int(b.size()) != image_size(table))
        return false;
    return memchr(b.data(), 0, b.size()) || !memchr(b.data(), '\t', b.size());
}

// Tries the image form first, whatever par_text_files says, then the text form if that is allowed.
// When the file is refused here the table keeps its present contents, since nothing is cleared
// beforehand.
void read_table(int table, const char *path)
{
    std::vector<unsigned char> b;
    if (read_file(path, &b) != 0)
        return;
    if (looks_like_image(table, b)) {
        par_parse_image(table, b.data(), int(b.size()));
        return;
    }
    if (!par_text_files) {
        // No system call has failed at this point, so errno is set by hand for the logger.
        errno = EINVAL;
        ERRLOG_report_errno("error while reading par file %s", path);
        return;
    }
    const char *text = reinterpret_cast<const char *>(b.data());
    switch (table) {
    case PAR_TABLE_NAMES:
        par_parse_names_text(text, int(b.size()));
        break;
    case PAR_TABLE_PRICES:
        // Only the first 4000 bytes are scanned; TABs beyond them give no entries and no log line.
        // Options are limited to 3000 bytes in the same way.
        par_parse_prices_text(text, int(b.size()) < 4000 ? int(b.size()) : 4000);
        OLD_trace("\nBreak Here\n");
        break;
    case PAR_TABLE_OPTIONS:
        par_parse_options_text(text, int(b.size()) < 3000 ? int(b.size()) : 3000);
        break;
    default:
        par_parse_taxes_text(text, int(b.size()));
    }
}

// Checks a download's range; -1 (logged) when it is refused.
int check_range(unsigned begin, unsigned end, unsigned limit, const char *what)
{
    // An end equal to the limit passes. For prices the end is exclusive, so 500 means up to entry
    // 499; the names and options loops include the end and therefore stop at PAR_ENTRIES
    // themselves.
    if (end < begin || end > limit) {
        ERRLOG_report("invalid begin/end for par %s", what);
        return -1;
    }
    return 0;
}

bool header_fits(const unsigned char *rec, const unsigned char *end, int header)
{
    // Callers read the fixed header without further checks once this holds. A rec beyond end gives
    // a negative difference and is refused too.
    return rec && end && end - rec >= header;
}

void too_many(const char *what)
{
    ERRLOG_report("more than %d entries in the par %s file: the rest are dropped", PAR_ENTRIES, what);
}

} // namespace

// Clears memory only; the files stay as they are.
void par_tables_reset(void) { par_tables = PAR_TABLES{}; }

int par_set_name(int index, const char *bytes)
{
    if (index < 0 || index >= PAR_ENTRIES)
        return -1;
    char *slot = par_tables.names[index];
    // The whole slot is cleared, so no tail of a longer old name gets into the saved image. As
    // this happens before bytes is read, bytes must not point into the same slot.
    memset(slot, 0, sizeof par_tables.names[index]);
    int len = 0;
    // Stops at a NUL or at par_name_len, so bytes needs no terminator when it holds that many
    // characters.
    while (len < par_name_len && bytes[len])
        len++;
    for (int i = 0; i < len; i++)
        if (static_cast<unsigned char>(bytes[i]) < 32) {
            strcpy(slot, "BADNAM");
            return 1;
        }
    // Tested before blanks are trimmed, so a name made only of blanks does not become "NONAME" and
    // returns 0.
    if (len == 0) {
        strcpy(slot, "NONAME");
        return 2;
    }
    memcpy(slot, bytes, size_t(len));
    str_trim(slot, ' ', 0);
    return 0;
}

int par_download_prices(const unsigned char *rec, const unsigned char *end)
{
    if (!header_fits(rec, end, 6))
        return -1;
    // Begin and end are 16-bit little-endian fields at bytes 2 and 4, with the entries from byte
    // 6. The end is exclusive here: 0 to 3 loads entries 0, 1 and 2.
    unsigned b = le16(rec + 2), e = le16(rec + 4);
    if (check_range(b, e, PAR_ENTRIES, "prices") != 0)
        return -1;
    const unsigned char *p = rec + 6;
    for (unsigned i = b; i < e; i++, p += 2) {
        // A record cut short keeps the entries already read, is still saved, and returns 0.
        if (end - p < 2) {
            ERRLOG_report("unexpected end of pkt while loading par prices");
            break;
        }
        par_tables.prices[i] = uint16_t(bcd2(p));
    }
    // The result is not passed on: when the save fails, the new prices stay in memory and the
    // download still returns 0.
    par_save_prices();
    return 0;
}

int par_download_names(const unsigned char *rec, const unsigned char *end)
{
    if (!header_fits(rec, end, 6))
        return -1;
    unsigned b = le16(rec + 2), e = le16(rec + 4);
    if (check_range(b, e, PAR_ENTRIES, "names") != 0)
        return -1;
    const unsigned char *p = rec + 6;
    // The range names its last entry; 500 lies past the table.
    for (unsigned i = b; i <= e && i < PAR_ENTRIES; i++, p += par_name_len) {
        // Entries are par_name_len bytes with no terminator, so a partial last name is dropped
        // rather than stored.
        if (end - p < par_name_len) {
            ERRLOG_report("unexpected end of pkt while loading par names");
            break;
        }
        // The zeroed extra byte terminates a name that fills all par_name_len bytes.
        char bytes[PAR_NAME_MAX + 1] = {};
        memcpy(bytes, p, size_t(par_name_len));
        int r = par_set_name(int(i), bytes);
        if (r == 1)
            ERRLOG_report("invalid string for par name (%u)", i);
        else if (r == 2)
            ERRLOG_report("no string for par name (%u)", i);
    }
    par_save_names();
    return 0;
}

int par_download_tax_options(const unsigned char *rec, const unsigned char *end)
{
    if (!header_fits(rec, end, 6))
        return -1;
    unsigned b = le16(rec + 2), e = le16(rec + 4);
    if (check_range(b, e, PAR_ENTRIES, "tax options") != 0)
        return -1;
    const unsigned char *p = rec + 6;
    // The end is included, so 3 to 5 loads three options, one byte each, stored as they arrive.
    for (unsigned i = b; i <= e && i < PAR_ENTRIES; i++, p++) {
        if (end - p < 1) {
            ERRLOG_report("unexpected end of pkt while loading tax options");
            break;
        }
        par_tables.options[i] = *p;
    }
    par_save_tax_options();
    return 0;
}

int par_download_taxes(const unsigned char *rec, const unsigned char *end)
{
    // Four bytes more than the other records: rounding at byte 6 and the rate at bytes 7 to 9,
    // with rows from byte 10.
    if (!header_fits(rec, end, 10))
        return -1;
    unsigned b = le16(rec + 2), e = le16(rec + 4);
    if (check_range(b, e, PAR_TAX_ROWS, "taxes") != 0)
        return -1;
    par_tables.rounding = rec[6];
    // Three binary bytes, not BCD, each worth two decimal digits: 8, 25, 0 gives 80000 + 2500 + 0
    // = 82500. Rounding and rate are stored even if no rows follow.
    par_tables.rate = rec[7] * 10000 + rec[8] * 100 + rec[9];
    const unsigned char *p = rec + 10;
    // Counts rows read, not table positions, so the first row carries 1 cent whatever begin is.
    // With 0 to 5, rows 0, 1 and 2 get 1, 2 and 3 cents; rows outside the range keep their old
    // values.
    int32_t k = 1;
    // Rows begin to end - 3; the k-th row read carries a tax of k cents.
    for (unsigned i = b; i + 3 <= e; i++, p += 2, k++) {
        if (end - p < 2) {
            ERRLOG_report("unexpected end of pkt while loading par taxes");
            break;
        }
        par_tables.taxes[i].amount = bcd2(p);
        par_tables.taxes[i].tax = k;
    }
    par_save_taxes();
    return 0;
}

int par_backup(const char *path)
{
    if (!path)
        return -1;
    std::string base(path);
    // Goes from the highest number down, so each copy moves into a place already vacated. The old
    // .6 is overwritten, which limits the set to six. Missing numbers are skipped, and a failed
    // rename is logged without stopping the rest.
    for (int i = PAR_BACKUPS; i >= 1; i--) {
        std::string from = base + "." + std::to_string(i), to = base + "." + std::to_string(i + 1);
        if (access(from.c_str(), F_OK) == 0 && rename(from.c_str(), to.c_str()) != 0)
            ERRLOG_report_errno("could not back up par file %s", from.c_str());
    }
    // No current file, as at a first save, is a success with nothing to copy.
    if (access(path, F_OK) != 0)
        return 0;
    std::string first = base + ".1";
    // link fails if its target exists, and .1 is still there when its rename to .2 failed.
    unlink(first.c_str());
    // A hard link keeps the file itself in place until the new one replaces it.
    if (link(path, first.c_str()) == 0)
        return 0;
    // When no hard link can be made, the contents are copied instead, under the same type and size
    // limits as a start-up file.
    std::vector<unsigned char> old;
    if (read_file(path, &old) != 0)
        return -1;
    int fd = open(first.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0664);
    if (fd < 0) {
        ERRLOG_report_errno("could not open par file %s", first.c_str());
        return -1;
    }
    bool ok = FDWRITE_all(fd, old.data(), old.size()) == ssize_t(old.size());
    close(fd);
    if (!ok) {
        ERRLOG_report_errno("error while writing par file %s", first.c_str());
        return -1;
    }
    return 0;
}

int par_save_names(void) { return save(par_files.names, image(PAR_TABLE_NAMES)); }
int par_save_prices(void) { return save(par_files.prices, image(PAR_TABLE_PRICES)); }
int par_save_tax_options(void) { return save(par_files.options, image(PAR_TABLE_OPTIONS)); }
int par_save_taxes(void) { return save(par_files.taxes, image(PAR_TABLE_TAXES)); }

int par_parse_image(int table, const unsigned char *b, int n)
{
    if (n != image_size(table))
        return -1;
    PAR_TABLES &t = par_tables;
    switch (table) {
    case PAR_TABLE_NAMES:
        for (int i = 0; i < PAR_ENTRIES; i++) {
            const unsigned char *slot = b + i * (par_name_len + 1);
            // A slot never filled is saved as zeros. Passing it on would turn it into "NONAME", so
            // it is skipped and the entry in memory is left alone.
            if (!slot[0])
                continue;
            char bytes[PAR_NAME_MAX + 1] = {};
            // Goes through par_set_name rather than a plain copy, so names from a file meet the
            // same control-byte and blank rules as downloaded ones.
            memcpy(bytes, slot, size_t(par_name_len));
            if (par_set_name(i, bytes) == 1)
                ERRLOG_report("invalid string for par name (%d) on load", i);
        }
        break;
    case PAR_TABLE_PRICES:
        for (int i = 0; i < PAR_ENTRIES; i++)
            t.prices[i] = le16(b + 2 * i);
        break;
    case PAR_TABLE_OPTIONS:
        memcpy(t.options, b, PAR_ENTRIES);
        break;
    default:
        t.rounding = le32(b);
        t.rate = le32(b + 4);
        // Rows start after the 8 bytes of rounding and rate. Row i has its amount at 8 + 8 * i and
        // its tax at 12 + 8 * i, so row 30 ends at byte 255.
        for (int i = 0; i < PAR_TAX_ROWS; i++) {
            t.taxes[i].amount = le32(b + 8 + 8 * i);
            t.taxes[i].tax = le32(b + 12 + 8 * i);
        }
    }
    return 0;
}

void par_parse_names_text(const char *text, int n)
{
    int next = 0;
    int i = 0;
    while (i < n) {
        // A piece: up to 14 characters, ending early after a line end.
        int start = i, len = 0;
        // "13\tLONGNAMES9\n" is exactly 14 characters, one piece. The rest of a longer line starts
        // a new piece, and counts as another name only if it has a TAB of its own.
        while (i < n && len < 14) {
            len++;
            if (text[i++] == '\n')
                break;
        }
        const char *tab = static_cast<const char *>(memchr(text + start, '\t', size_t(len)));
        // Pieces without a TAB, such as blank lines, use up no entry. What stands before the TAB
        // is not read either: names are numbered by their order in the file.
        if (!tab)
            continue;
        if (next >= PAR_ENTRIES) {
            too_many("names");
            return;
        }
        char name[PAR_NAME_MAX + 1] = {};
        int k = 0;
        // Stopping at a carriage return as well keeps it out of the name, where it would count as
        // a control byte and give "BADNAM".
        for (const char *p = tab + 1; p < text + start + len && k < PAR_NAME_MAX && *p != '\n' && *p != '\r'; p++)
            name[k++] = *p;
        name[par_name_len < k ? par_name_len : k] = '\0';
        if (par_set_name(next, name) == 1)
            ERRLOG_report("invalid string for par name (%d) on load", next);
        next++;
    }
}

// Entries are numbered by the order of the TABs; the text before a TAB is ignored. A TAB with no
// number after it still takes an entry and stores 0.
void par_parse_prices_text(const char *text, int n)
{
    int next = 0;
    for (int i = 0; i < n; i++) {
        if (text[i] != '\t')
            continue;
        if (next >= PAR_ENTRIES) {
            too_many("prices");
            return;
        }
        long v = 0;
        int j = i + 1;
        while (j < n && text[j] == ' ')
            j++;
        bool digits = false;
        // Stops as soon as v passes 65535, so a long run of digits cannot overflow it. 70000 ends
        // the loop at 70000, is logged, and is stored as 0.
        while (j < n && text[j] >= '0' && text[j] <= '9' && v <= 65535) {
            v = v * 10 + (text[j++] - '0');
            digits = true;
        }
        if (digits && v > 65535) {
            ERRLOG_report("invalid price for par entry %d", next);
            v = 0;
        }
        par_tables.prices[next++] = uint16_t(v);
    }
}

void par_parse_options_text(const char *text, int n)
{
    int next = 0;
    for (int i = 0; i < n; i++) {
        if (text[i] != '\t')
            continue;
        if (next >= PAR_ENTRIES) {
            too_many("tax options");
            return;
        }
        // Skips one character after the TAB: in "0\t 2" the blank is passed over and '2' is taken,
        // stored as 2 << 2 = 8. Text that ends too soon, or any character outside '0' to '3',
        // gives 0.
        char c = i + 2 < n ? text[i + 2] : '\0';
        // The text form writes the option as a digit; the table holds it
        // in bits 2 and 3, as the POS downloads it.
        par_tables.options[next++] = c >= '0' && c <= '3' ? static_cast<unsigned char>((c - '0') << 2) : 0;
    }
}

void par_parse_taxes_text(const char *text, int n)
{
    std::string all(text, size_t(n));
    std::vector<std::string> lines;
    // Blank lines are kept in the list, because the rate and rounding lines are found by position,
    // first and second. A last line without a line end counts too.
    for (size_t pos = 0; pos < all.size();) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos)
            nl = all.size();
        lines.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    PAR_TABLES &t = par_tables;
    OLD_trace("Were in load_taxes()\n");
    // If the line does not fit, the rate in memory is left unchanged and loading goes on with the
    // rounding and the rows.
    if (!lines.empty() && lines[0].rfind("rate", 0) == 0 && lines[0].find('.') != std::string::npos) {
        // The rate as a decimal fraction, to millionths: 0.0825 is 82500.
        const std::string &l = lines[0];
        size_t dot = l.find('.');
        size_t d = dot;
        // Walks back from the point to the first digit of the whole part, so whatever stands
        // between "rate" and the number does not matter.
        while (d > 0 && l[d - 1] >= '0' && l[d - 1] <= '9')
            d--;
        int64_t whole = 0, frac = 0;
        // The limit lets whole reach at most 999, so whole * 1000000 + frac stays below 1000000000
        // and fits an int32_t.
        for (size_t k = d; k < dot && whole < 100; k++)
            whole = whole * 10 + (l[k] - '0');
        int places = 0;
        for (size_t k = dot + 1; k < l.size() && l[k] >= '0' && l[k] <= '9' && places < 6; k++, places++)
            frac = frac * 10 + (l[k] - '0');
        // Pads to six places: ".0825" reads as 825 after four places, then becomes 8250 and 82500.
        // Digits past the sixth are cut, not rounded.
        for (; places < 6; places++)
            frac *= 10;
        t.rate = int32_t(whole * 1000000 + frac);
    } else {
        ERRLOG_report("Did not load tax rate");
    }
    if (lines.size() > 1 && lines[1].rfind("rounding", 0) == 0)
        t.rounding = atoi(lines[1].c_str() + 8);
    else
        ERRLOG_report("Did not load tax rounding");
    OLD_trace("tax rounding = %d\n", t.rounding);
    OLD_trace("Tax rate = %ld\n", long(t.rate));
    int row = 0;
    // The 29 rows, 0 to 28, are also the most a download can fill, with an end of 31.
    for (size_t k = 2; k < lines.size() && row < 29; k++) {
        const std::string &l = lines[k];
        if (l.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        int dollars = 0, tax = 0;
        char cents[3] = {};
        // All three fields must be read. The first line that fails ends the loading, with the rows
        // before it kept. The 9999 limit holds an amount to 999999 cents at most.
        if (sscanf(l.c_str(), "%d.%2[0-9]\t%d", &dollars, cents, &tax) != 3 || dollars < 0 || dollars > 9999 ||
            tax < 0) {
            ERRLOG_report("invalid tax row %d in the par taxes file", row);
            break;
        }
        // A single digit after the point means tens of cents: "0.5" is 50, while "0.07" is 7.
        int c = atoi(cents) * (cents[1] ? 1 : 10);
        t.taxes[row].amount = dollars * 100 + c;
        t.taxes[row].tax = tax;
        row++;
    }
    for (int i = 0; i < 20; i++)
        OLD_trace("tax table is {%d,%d}\n", t.taxes[i].amount, t.taxes[i].tax);
}

// These four need par_files, par_name_len and par_text_files set first: the length decides which
// names file counts as an image, and the flag whether text is accepted.
void par_read_names(void) { read_table(PAR_TABLE_NAMES, par_files.names); }
void par_read_prices(void) { read_table(PAR_TABLE_PRICES, par_files.prices); }
void load_taxes(void) { read_table(PAR_TABLE_TAXES, par_files.taxes); }
void par_read_tax_options(void) { read_table(PAR_TABLE_OPTIONS, par_files.options); }
