/*
 * Reads "key = value" files into a dictionary that keeps the values of a repeated key in order,
 * and answers typed queries from it. read_file loads a whole file, filters it character by
 * character and gives each line to handle_line, which adds an entry or goes back into read_file
 * for ".include". One ReadStack passes through that recursion and bounds its depth and total size.
 * The entries vector owns the entries, while the index only finds them by key. Getters use either
 * the last value or insist on a single one.
 */
#include "runtime/config_dict.h"

#include "runtime/errlog.h"
#include "runtime/kwz.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Entries by key; the keys viewed are the entries' own.
struct CFG_DICT_INDEX {
    // The views point into entry->key, so an entry must leave the index before its key is freed.
    std::unordered_map<std::string_view, CFG_DICT_ENTRY *> by_key;
};

namespace {

constexpr size_t LINE_MAX_CHARS = 1022;
constexpr size_t EXPANDED_MAX_CHARS = 1023;

// Files being read, outermost first, to refuse an ".include" cycle, and the
// bytes the whole read (with its included files) may still take.
struct OpenFile {
    // Device and inode identify the file itself, so a cycle through a link or another spelling of
    // the path is also found.
    dev_t dev;
    ino_t ino;
};
struct ReadStack {
    std::vector<OpenFile> files;
    // A file included twice is charged twice.
    size_t bytes_left = CFG_DICT_MAX_FILE_BYTES;
};

bool is_printable(int c) { return c >= 0x20 && c <= 0x7e; }

// "/etc/a.cfg" gives "/etc", "a.cfg" gives "." and "/a.cfg" gives "/".
std::string dir_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (!slash)
        return ".";
    if (slash == path)
        return "/";
    return std::string(path, size_t(slash - path));
}

// One line as it is read: comments dropped, quoted text kept as written.
// Inside quotation marks a backslash keeps the next character from ending
// them, so a quoted value can hold the mark itself.
struct LineScan {
    std::string text;
    bool in_quotes = false, escaped = false, in_comment = false;
    size_t quote_at = 0; // of the quotation mark that opened the quotes
};

// Whether c goes into the line.
bool scan_char(LineScan &s, int c)
{
    // Unprintable bytes vanish inside quotes too: a carriage return before the newline does no
    // harm, but a tab between two words joins them.
    if (s.in_comment || !is_printable(c))
        return false;
    if (s.in_quotes) {
        if (s.escaped)
            s.escaped = false;
        else if (c == '\\')
            s.escaped = true;
        else if (c == '"')
            s.in_quotes = false;
        return true;
    }
    if (c == '#') {
        s.in_comment = true;
        return false;
    }
    if (c == '"') {
        s.in_quotes = true;
        // The mark itself is appended by the caller after this returns true, so the present size
        // is its index.
        s.quote_at = s.text.size();
    }
    return true;
}

// A quotation mark left open at the end of its line is a plain character:
// what follows it is read again as outside quotes (a "#" there starts a
// comment). So an unquoted value may hold a single mark. True when it did.
bool settle_open_quote(LineScan &s)
{
    bool settled = false;
    // For w = 5" wide # note the text after the mark is read again, and the comment is dropped
    // this time. That text may hold a \" which now opens quotes of its own, hence the loop; each
    // pass starts further right, so it ends.
    while (s.in_quotes) {
        settled = true;
        std::string rest = s.text.substr(s.quote_at + 1);
        s.text.resize(s.quote_at + 1);
        s.in_quotes = s.escaped = false;
        for (char c : rest) {
            if (scan_char(s, c))
                s.text.push_back(c);
        }
    }
    return settled;
}

// A value written as one quoted string, without its marks and with the
// escapes of str_unescape_c (\" and \\ among them) decoded; false for any
// other value.
bool unquote(const char *value, std::string &out)
{
    size_t len = std::strlen(value);
    if (len < 2 || value[0] != '"')
        return false;
    size_t i = 1;
    // A backslash skips the character after it. For "a" "b" the scan stops at index 2, not at the
    // last index 6, so this is not one string; a final mark that is escaped fails the same test.
    while (i < len && value[i] != '"')
        i += value[i] == '\\' ? 2 : 1;
    if (i != len - 1)
        return false;
    std::string inner(value + 1, len - 2);
    out.assign(inner.size(), '\0');
    out.resize(str_unescape_c(out.data(), inner.c_str(), out.size()));
    return true;
}

// Reads the whole descriptor into *out: 0, or -1 with errno (EFBIG when it
// holds more than max bytes).
int read_bounded(int fd, std::string *out, size_t max)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Written as a subtraction because out never holds more than max, so it cannot wrap.
        if (size_t(n) > max - out->size()) {
            errno = EFBIG;
            return -1;
        }
        out->append(buf, size_t(n));
    }
}

// Declared ahead because handle_line and read_file call each other for ".include".
int handle_line(CFG_DICT *dict, std::string line, const std::string &cwd, const char *path, unsigned lineno,
                ReadStack &stack);
int read_file(CFG_DICT *dict, const char *path, ReadStack &stack);

int read_file(CFG_DICT *dict, const char *path, ReadStack &stack)
{
    ERRLOG_DEBUG("%s(\"%s\")", "CFG_DICT_file_read", path);
    // O_NONBLOCK: opening a FIFO must not hang; only regular files are read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("ERROR: cannot open \"%s\"", path);
        return 1;
    }
    // Checks the opened descriptor and not the path, so the file tested is the file read.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ERRLOG_REPORT("ERROR: \"%s\" is not a regular file.", path);
        close(fd);
        return 1;
    }
    // Only files still being read are compared, so including one file twice in a row is allowed.
    for (const OpenFile &o : stack.files) {
        if (o.dev == st.st_dev && o.ino == st.st_ino) {
            ERRLOG_REPORT("ERROR: \"%s\" includes itself.", path);
            close(fd);
            return 1;
        }
    }
    // The outermost file counts as a level too, as it is on the stack while its includes are read.
    if (stack.files.size() >= size_t(CFG_DICT_MAX_INCLUDE_DEPTH)) {
        ERRLOG_REPORT("ERROR: \"%s\" is nested more than %d .include levels deep.", path, CFG_DICT_MAX_INCLUDE_DEPTH);
        close(fd);
        return 1;
    }
    // The file is taken whole, within what the read may still take, and
    // parsed from memory.
    std::string text;
    if (read_bounded(fd, &text, stack.bytes_left) != 0) {
        if (errno == EFBIG)
            ERRLOG_REPORT("ERROR: \"%s\" makes the configuration larger than %zu bytes.", path,
                          CFG_DICT_MAX_FILE_BYTES);
        else
            ERRLOG_REPORT_ERRNO("ERROR: cannot read \"%s\"", path);
        close(fd);
        return 1;
    }
    close(fd);
    stack.bytes_left -= text.size();
    // The stream reads from text's own buffer, so text must stay unchanged until fclose.
    FILE *f = fmemopen(text.data(), text.size(), "r");
    if (!f) {
        ERRLOG_REPORT_ERRNO("ERROR: cannot open \"%s\"", path);
        return 1;
    }
    stack.files.push_back({st.st_dev, st.st_ino});

    const std::string cwd = dir_of(path);
    LineScan line;
    unsigned lineno = 1;
    int result = 0;
    for (;;) {
        int c = std::getc(f);
        // End of file closes a line like a newline does, so a last line without one is still
        // handled.
        if (c == EOF || c == '\n') {
            if (settle_open_quote(line))
                ERRLOG_REPORT("WARNING: Unterminated string in \"%s\" at line %u: its quotation mark is read as a "
                              "plain character.",
                              path, lineno);
            if (handle_line(dict, line.text, cwd, path, lineno, stack)) {
                result = 1;
                break;
            }
            if (c == EOF)
                break;
            line = LineScan();
            lineno++;
            continue;
        }
        if (!scan_char(line, c))
            continue;
        // Only kept characters count, so a long comment is no problem; the 1023rd kept one fails
        // the read.
        if (line.text.size() >= LINE_MAX_CHARS) {
            ERRLOG_REPORT("ERROR: line buffer overflow at line %u.", lineno);
            result = 1;
            break;
        }
        line.text.push_back(static_cast<char>(c));
    }
    // Each way out of the loop passes here, which keeps pushes and pops of the stack in balance.
    std::fclose(f);
    stack.files.pop_back();
    return result;
}

int handle_line(CFG_DICT *dict, std::string line, const std::string &cwd, const char *path, unsigned lineno,
                ReadStack &stack)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos)
        return 0;
    line.erase(0, start);
    // Replaces the mark with the directory of the file being read, in keys and quoted text as
    // well. The search resumes behind the inserted text, so a directory name that itself contains
    // "$CWD" is not expanded again.
    for (size_t at = line.find("$CWD"); at != std::string::npos; at = line.find("$CWD", at + cwd.size())) {
        line.replace(at, 4, cwd);
        if (at + cwd.size() >= EXPANDED_MAX_CHARS)
            break;
    }
    if (line.size() > EXPANDED_MAX_CHARS)
        line.resize(EXPANDED_MAX_CHARS);

    // The key ends at the first space or "=", and any run of both is skipped before the value. For
    // "port = 80" keylen is 4 and value_at is 7. A key alone gets an empty value.
    size_t keylen = line.find_first_of(" =");
    if (keylen == std::string::npos)
        keylen = line.size();
    size_t value_at = line.find_first_not_of(" =", keylen);
    const char *value = value_at == std::string::npos ? "" : line.c_str() + value_at;
    std::string key = line.substr(0, keylen);

    if (key == ".include") {
        char *name = nullptr;
        const char *cursor = value;
        // The name goes to open() as extracted, so a relative one counts from the process's
        // working directory; "$CWD" is how a line names a file beside its own.
        if (str_extract_string(&name, &cursor))
            return 1;
        // Passing the same stack on makes the cycle, depth and size limits cover the whole tree of
        // files.
        int failed = read_file(dict, name, stack);
        std::free(name);
        if (failed) {
            ERRLOG_REPORT("ERROR: CFG_DICT_file_read() failed at line %u.", lineno);
            return 1;
        }
        return 0;
    }
    if (CFG_DICT_add(dict, key.c_str(), int(keylen), value)) {
        ERRLOG_REPORT("ERROR: CFG_DICT_add() failed at line %u of \"%s\".", lineno, path);
        return 1;
    }
    return 0;
}

// The value of a typed getter: the last one, or null (the default applies).
const char *last_value(CFG_DICT *dict, const char *key) { return CFG_DICT_query_last(dict, key); }

} // namespace

// Sets up an empty dictionary in the caller's memory. On failure nothing stays allocated.
CFG_DICT *CFG_DICT_constructor_nofile(CFG_DICT *dict)
{
    if (!dict)
        return nullptr;
    dict->index = new (std::nothrow) CFG_DICT_INDEX;
    if (!dict->index)
        return nullptr;
    if (!PTRVEC_constructor(&dict->entries, 10000)) {
        delete dict->index;
        dict->index = nullptr;
        return nullptr;
    }
    return dict;
}

CFG_DICT *CFG_DICT_constructor(CFG_DICT *dict, const char *path)
{
    if (!CFG_DICT_constructor_nofile(dict))
        return nullptr;
    if (CFG_DICT_file_read(dict, path)) {
        CFG_DICT_destructor(dict);
        return nullptr;
    }
    return dict;
}

// Adds to what the dictionary already holds, so after a second file the "last" getters prefer its
// values. The size limit starts anew with each call. Entries read before a failure stay in the
// dictionary.
int CFG_DICT_file_read(CFG_DICT *dict, const char *path)
{
    if (!dict || !path)
        return 1;
    ReadStack stack;
    return read_file(dict, path, stack);
}

CFG_DICT *CFG_DICT_destructor(CFG_DICT *dict)
{
    if (!dict)
        return nullptr;
    // Goes first, as its keys view memory that the entries are about to free.
    delete dict->index;
    dict->index = nullptr;
    while (dict->entries.count)
        CFG_DICT_ENTRY_destructor(static_cast<CFG_DICT_ENTRY *>(PTRVEC_removeHead(&dict->entries)));
    PTRVEC_destructor(&dict->entries);
    return dict;
}

// Takes exactly keylen bytes, so key needs no NUL at that point and can lie inside a longer
// string.
CFG_DICT_ENTRY *CFG_DICT_ENTRY_constructor(const char *key, int keylen)
{
    if (!key || keylen < 0)
        return nullptr;
    auto *entry = static_cast<CFG_DICT_ENTRY *>(std::calloc(1, sizeof(CFG_DICT_ENTRY)));
    if (!entry)
        return nullptr;
    // keylen bytes exactly (the index views them), then a NUL.
    entry->key = static_cast<char *>(std::malloc(size_t(keylen) + 1));
    if (entry->key) {
        std::memcpy(entry->key, key, size_t(keylen));
        entry->key[keylen] = '\0';
    }
    entry->keylen = keylen;
    if (!entry->key || !PTRVEC_constructor(&entry->values, 10)) {
        std::free(entry->key);
        std::free(entry);
        return nullptr;
    }
    return entry;
}

void CFG_DICT_ENTRY_destructor(CFG_DICT_ENTRY *entry)
{
    if (!entry)
        return;
    while (entry->values.count)
        std::free(PTRVEC_removeHead(&entry->values));
    PTRVEC_destructor(&entry->values);
    std::free(entry->key);
    std::free(entry);
}

CFG_DICT_ENTRY *CFG_DICT_find_len(CFG_DICT *dict, const char *key, int keylen)
{
    if (!dict || !dict->index || !key || keylen < 0)
        return nullptr;
    auto it = dict->index->by_key.find(std::string_view(key, size_t(keylen)));
    return it == dict->index->by_key.end() ? nullptr : it->second;
}

// Adding "1" and then "2" under one key gives one entry with both values in that order. A null or
// empty value still creates the entry, but with no values, which CFG_DICT_find sees and
// CFG_DICT_query_last reports as null.
int CFG_DICT_add(CFG_DICT *dict, const char *key, int keylen, const char *value)
{
    if (keylen < 0)
        return 1;
    CFG_DICT_ENTRY *entry = CFG_DICT_find_len(dict, key, keylen);
    bool created = false;
    if (!entry) {
        if (!(entry = CFG_DICT_ENTRY_constructor(key, keylen)))
            return 1;
        if (!dict->index || !PTRVEC_addTail(&dict->entries, entry)) {
            CFG_DICT_ENTRY_destructor(entry);
            return 1;
        }
        // The view must be of the entry's own copy, since the caller's key may be gone after this
        // call.
        dict->index->by_key.emplace(std::string_view(entry->key, size_t(keylen)), entry);
        created = true;
    }
    if (value && *value) {
        char *copy = strdup(value);
        if (!copy || !PTRVEC_addTail(&entry->values, copy)) {
            std::free(copy);
            // Undoes only an entry made by this call. It was added last, so the tail is the right
            // one, and it leaves the index before its key is freed.
            if (created) {
                dict->index->by_key.erase(std::string_view(entry->key, size_t(keylen)));
                CFG_DICT_ENTRY_destructor(static_cast<CFG_DICT_ENTRY *>(PTRVEC_removeTail(&dict->entries)));
            }
            return 1;
        }
    }
    return 0;
}

CFG_DICT_ENTRY *CFG_DICT_find(CFG_DICT *dict, const char *key)
{
    return key ? CFG_DICT_find_len(dict, key, int(std::strlen(key))) : nullptr;
}

unsigned CFG_DICT_count(CFG_DICT *dict) { return dict->entries.count; }

CFG_DICT_ENTRY *CFG_DICT_entry(CFG_DICT *dict, unsigned i)
{
    return i < dict->entries.count ? static_cast<CFG_DICT_ENTRY *>(PTRVEC_at(&dict->entries, i)) : nullptr;
}

const char *CFG_DICT_ENTRY_key(CFG_DICT_ENTRY *entry) { return entry->key; }

unsigned CFG_DICT_ENTRY_count(CFG_DICT_ENTRY *entry) { return entry->values.count; }

const char *CFG_DICT_ENTRY_value(CFG_DICT_ENTRY *entry, unsigned i)
{
    return i < entry->values.count ? static_cast<const char *>(PTRVEC_at(&entry->values, i)) : nullptr;
}

void CFG_DICT_ENTRY_print(CFG_DICT_ENTRY *entry, FILE *out)
{
    std::fprintf(out, "\"%s\":", entry->key);
    for (unsigned i = 0; i < entry->values.count; i++)
        std::fprintf(out, "\n\t\"%s\"", CFG_DICT_ENTRY_value(entry, i));
    std::fputc('\n', out);
}

void CFG_DICT_print(CFG_DICT *dict, FILE *out)
{
    for (unsigned i = 0; i < CFG_DICT_count(dict); i++)
        CFG_DICT_ENTRY_print(CFG_DICT_entry(dict, i), out);
}

// Null stands for both a missing key and a key without values. The returned text belongs to the
// dictionary.
const char *CFG_DICT_query_last(CFG_DICT *dict, const char *key)
{
    CFG_DICT_ENTRY *e = CFG_DICT_find(dict, key);
    if (!e || !e->values.count)
        return nullptr;
    return CFG_DICT_ENTRY_value(e, e->values.count - 1);
}

// A missing key gives null silently, while a value count other than 1 is logged. Callers that must
// tell the two apart look the key up first.
const char *CFG_DICT_query_single(CFG_DICT *dict, const char *key)
{
    CFG_DICT_ENTRY *e = CFG_DICT_find(dict, key);
    if (!e)
        return nullptr;
    if (e->values.count != 1) {
        ERRLOG_REPORT("ERROR: \"%s\" has %u values instead of 1.", key, e->values.count);
        return nullptr;
    }
    return CFG_DICT_ENTRY_value(e, 0);
}

// A missing key is no error: it returns 0 with a null *out. Otherwise *out is a copy for the
// caller to free, unquoted if the value is one quoted string and as written if not.
int CFG_DICT_query_single_text(CFG_DICT *dict, char **out, const char *key)
{
    *out = nullptr;
    if (!CFG_DICT_find(dict, key))
        return 0;
    const char *value = CFG_DICT_query_single(dict, key);
    if (!value)
        return 1;
    std::string text;
    if (!unquote(value, text))
        text = value;
    else if (text.find('\0') != std::string::npos) {
        // The copy below ends at the first NUL and would silently lose the rest.
        ERRLOG_REPORT("ERROR: \"%s\" holds a NUL character.", key);
        return 1;
    }
    *out = strdup(text.c_str());
    return *out ? 0 : 1;
}

// A missing key or one without values gives def, and several values are an error. After an error
// *out still holds def.
int CFG_DICT_query_uint(CFG_DICT *dict, unsigned *out, unsigned def, const char *key)
{
    *out = def;
    CFG_DICT_ENTRY *e = CFG_DICT_find(dict, key);
    if (!e || !e->values.count)
        return 0;
    const char *value = CFG_DICT_query_single(dict, key);
    if (!value)
        return 1;
    const char *p = value;
    while (*p == ' ')
        p++;
    unsigned long long v = 0;
    const char *digits = p;
    // Stops as soon as v passes UINT32_MAX, so the 64-bit v cannot overflow: 42949672960 stops at
    // 4294967296 with a digit left. The test below also refuses "-1" and "10x".
    while (*p >= '0' && *p <= '9' && v <= UINT32_MAX)
        v = v * 10 + unsigned(*p++ - '0');
    if (p == digits || *p || v > UINT32_MAX) {
        ERRLOG_REPORT("ERROR: \"%s = %s\" is not a valid unsigned integer specifier.", key, value);
        return 1;
    }
    *out = static_cast<unsigned>(v);
    return 0;
}

// Only the start of the last value has to be a number, so "12ms" gives 12, where
// CFG_DICT_query_uint would refuse it.
int CFG_DICT_query_last_int(CFG_DICT *dict, int *out, int def, const char *key)
{
    *out = def;
    const char *value = last_value(dict, key);
    if (!value)
        return 0;
    int v;
    if (std::sscanf(value, "%d", &v) != 1) {
        ERRLOG_REPORT("ERROR: \"%s = %s\" is not a valid integer specification.", key, value);
        return 1;
    }
    *out = v;
    return 0;
}

int CFG_DICT_query_last_dbl(CFG_DICT *dict, double *out, double def, const char *key)
{
    *out = def;
    const char *value = last_value(dict, key);
    if (!value)
        return 0;
    double v;
    if (std::sscanf(value, "%lf", &v) != 1) {
        ERRLOG_REPORT("ERROR: \"%s = %s\" is not a valid floating point specification.", key, value);
        return 1;
    }
    *out = v;
    return 0;
}

// Nonzero makes CFG_DICT_query_last_bool refuse "1" and "0" and take only the words, for all
// dictionaries in the process.
int cfg_dict_word_booleans = 0;

int CFG_DICT_query_last_bool(CFG_DICT *dict, int *out, int def, const char *key)
{
    *out = def;
    const char *value = last_value(dict, key);
    if (!value)
        return 0;
    bool digits = !cfg_dict_word_booleans;
    if (!std::strcmp(value, "yes") || !std::strcmp(value, "true") || (digits && !std::strcmp(value, "1"))) {
        *out = 1;
        return 0;
    }
    if (!std::strcmp(value, "no") || !std::strcmp(value, "false") || (digits && !std::strcmp(value, "0"))) {
        *out = 0;
        return 0;
    }
    ERRLOG_REPORT("ERROR: \"%s = %s\" is not a valid boolean specifier.", key, value);
    return 1;
}

// Gives seconds since midnight: "6:30" becomes 6 * 3600 + 30 * 60 = 23400.
int CFG_DICT_query_last_tod(CFG_DICT *dict, unsigned *out, unsigned def, const char *key)
{
    *out = def;
    const char *value = last_value(dict, key);
    if (!value)
        return 0;
    unsigned hours, minutes;
    if (std::sscanf(value, "%u:%u", &hours, &minutes) != 2) {
        ERRLOG_REPORT("ERROR: \"%s = %s\" is not a valid time of day specification.", key, value);
        return 1;
    }
    *out = hours * 3600 + minutes * 60;
    return 0;
}

// The table ends at a null name. A value that matches no name leaves def in *out and still returns
// 0, without a log line.
int CFG_DICT_query_last_enum(CFG_DICT *dict, int *out, int def, const char *key, const CFG_DICT_ENUM *table)
{
    *out = def;
    const char *value = last_value(dict, key);
    if (!value || !table)
        return 0;
    for (; table->name; table++) {
        if (!std::strcmp(table->name, value)) {
            *out = table->value;
            break;
        }
    }
    return 0;
}

// Unless memory runs out, *out is a fresh string for the caller to free, even when 1 is returned:
// a value that cannot be extracted gives a copy of def, or "" for a null def.
int CFG_DICT_query_last_string(CFG_DICT *dict, char **out, const char *def, const char *key)
{
    const char *value = last_value(dict, key);
    if (value) {
        const char *cursor = value;
        char *copy = nullptr;
        if (str_extract_string(&copy, &cursor) == 0) {
            *out = copy;
            return 0;
        }
    }
    *out = strdup(def ? def : "");
    return value ? 1 : 0;
}
