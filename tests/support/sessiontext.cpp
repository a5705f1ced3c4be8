// Translator sessions: the byte notation, records as session lines, and
// the names sessions use for record kinds and signals.
#include "support/session.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---- Control names and record kinds ----------------------------------------------------

const char *const control_names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                       "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                       "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// The table index is the byte value, so "CR" is found at 13 and gives 0x0d. DEL lies outside the
// first 32 codes and is matched apart. Names compare exactly, and an unknown one gives -1, which
// no real byte value can be.
int control_byte(const std::string &name)
{
    for (int i = 0; i < 32; i++)
        if (name == control_names[i])
            return i;
    return name == "DEL" ? 0x7f : -1;
}

// One table serves both directions: kind_name looks up by number, SESSION_kind by name. A new row
// therefore makes a kind both printable and readable.
struct KIND {
    const char *name;
    int32_t kind;
};
// COD kinds by the names sessions use.
const KIND kinds[] = {{"ITEM", ZV_COD_ORDER_ITEM},
                      {"TAX", ZV_COD_ORDER_TAX},
                      {"TOTAL", ZV_COD_ORDER_TOTAL},
                      {"START", ZV_COD_ORDER_START},
                      {"FINISH", ZV_COD_ORDER_FINISH},
                      {"CONDIMENT", ZV_COD_ORDER_CONDIMENT},
                      {"ORDER_CLEAR", ZV_COD_ORDER_CLEAR},
                      {"MODIFIER", ZV_COD_ORDER_MODIFIER},
                      {"DISCOUNT", ZV_COD_ORDER_DISCOUNT},
                      {"VOID", ZV_COD_ORDER_VOID},
                      {"GRILL", ZV_COD_ORDER_GRILL},
                      {"MESSAGE", ZV_COD_ORDER_MESSAGE},
                      {"CLOSE", ZV_COD_CLOSE},
                      {"CANCEL", ZV_COD_CANCEL_ORDER},
                      {"ITEM_DISCOUNT", ZV_COD_ITEM_DISCOUNT},
                      {"REGISTER", ZV_COD_REGISTER_DESCRIPTOR},
                      {"CLEAR", ZV_COD_CLEAR_ORDER},
                      {"SUGGEST", ZV_COD_SUGGESTIVE_SELL},
                      {"TENDER", ZV_COD_ORDER_TENDER},
                      {"SERVE", ZV_COD_ORDER_SERVE}};

// A kind without a row comes out as its decimal number, so an unexpected record can still be
// printed.
std::string kind_name(int32_t kind)
{
    for (const KIND &k : kinds)
        if (k.kind == kind)
            return k.name;
    return std::to_string(kind);
}

// Names are stored without the "SIG" prefix, because SESSION_signal_number strips it before it
// searches.
struct SIGNAL_NAME {
    const char *name;
    int number;
};
const SIGNAL_NAME signal_names[] = {{"TERM", SIGTERM}, {"INT", SIGINT},   {"HUP", SIGHUP},   {"KILL", SIGKILL},
                                    {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"PIPE", SIGPIPE},
                                    {"ALRM", SIGALRM}, {"STOP", SIGSTOP}, {"CONT", SIGCONT}};

bool is_hex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
// Valid for characters that passed is_hex. Letters of either case work: 'C' becomes 'c' - 'a' + 10
// = 12.
int hex_value(char c) { return isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10); }

// The returned string owns its bytes, so nothing refers to the local buffer after the return.
std::string tag_of(const ZV_HDR &h)
{
    char text[ZV_TAG_SIZE + 1];
    return zvwire_tag_text(&h, text);
}

// The mnemonic's bytes as sent, up to its last byte that is not NUL.
std::string mnemonic_bytes(const std::string &data)
{
    // substr throws when data is shorter than 32 bytes, so callers first let zvwire_cod_decode
    // accept the data.
    std::string m = data.substr(32, ZV_COD_MNEMONIC_SIZE);
    // NULs inside the text stay: the bytes A, NUL, B, NUL, NUL come back as A, NUL, B.
    while (!m.empty() && m.back() == '\0')
        m.pop_back();
    return m;
}

// Builds the "cod" line for both received frames and expected records, so the two read alike.
// Numbers that are zero are left out, and a null text or tag means there is none to show. An ITEM
// with order_no 5 and qty 2, and nothing else, gives "cod ITEM o5 q2".
std::string cod_fields(const ZV_COD &c, const std::string *text, int32_t flags, const std::string *tag)
{
    std::string out = "cod " + kind_name(c.type);
    const std::pair<char, int32_t> nums[] = {{'o', c.order_no}, {'i', c.item_id},    {'q', c.qty},
                                             {'p', c.price},    {'d', c.display_id}, {'f', c.family}};
    for (auto &[letter, v] : nums)
        if (v)
            out += " " + std::string(1, letter) + std::to_string(v);
    // %g drops trailing zeros and keeps six significant digits, so 1.5 prints as "u1.5".
    if (c.uprice != 0.0f) {
        char u[32];
        snprintf(u, sizeof u, " u%g", double(c.uprice));
        out += u;
    }
    // An empty text still prints, as a pair of quotes, since it differs from a null one. An empty
    // tag below is dropped.
    if (text)
        out += " " + SESSION_bytes_text(*text);
    if (flags)
        out += " flags " + std::to_string(flags);
    if (tag && !tag->empty())
        out += " tag " + SESSION_bytes_text(*tag);
    return out;
}

} // namespace

// ---- Bytes ---------------------------------------------------------------------------------

int SESSION_parse_bytes(const std::string &spec, std::string *out, std::string *err)
{
    // Pieces are appended as they are read, so after a failure out can hold the bytes before the
    // error. Callers must look at the return value first.
    out->clear();
    size_t i = 0, n = spec.size();
    std::string piece;
    bool have_piece = false;
    // Only -1 fills in err. With -2 the caller decides: inside quotes the '<' is plain text,
    // outside it is an error. next is set once the name is well formed.
    auto control = [&](size_t at, size_t *next) -> int {
        // "<NAME>" at spec[at]: the byte, -2 when it is no name, -1 when unknown.
        size_t j = at + 1;
        while (j < n && (isupper(static_cast<unsigned char>(spec[j])) || isdigit(static_cast<unsigned char>(spec[j]))))
            j++;
        // The first character must be a capital letter, while later ones may be digits, as in DC1.
        // So "<1>" and "<>" are not names.
        if (j == at + 1 || j >= n || spec[j] != '>' || !isupper(static_cast<unsigned char>(spec[at + 1])))
            return -2;
        std::string name = spec.substr(at + 1, j - at - 1);
        *next = j + 1;
        int b = control_byte(name);
        if (b < 0)
            *err = "unknown control name <" + name + ">";
        return b;
    };
    while (i < n) {
        char c = spec[i];
        if (c == ' ' || c == '\t') {
            i++;
            continue;
        }
        if (c == '*') {
            size_t j = i + 1;
            while (j < n && isdigit(static_cast<unsigned char>(spec[j])))
                j++;
            // j - i counts the '*' too, so at most seven digits reach strtol and it cannot
            // overflow. Missing digits or a longer number give 0, which the range test below
            // rejects.
            long times = j > i + 1 && j - i <= 8 ? strtol(spec.substr(i + 1, j - i - 1).c_str(), nullptr, 10) : 0;
            if (!have_piece || times < 1 || times > 1000000) {
                *err = "a repeat is *N (1 to 1000000) right after a piece";
                return -1;
            }
            // The piece is already in out once, so the loop starts at 1: "41*3" appends two more
            // bytes and gives AAA.
            for (long k = 1; k < times; k++)
                out->append(piece);
            // A repeat uses up its piece, so "41*2*3" is an error.
            have_piece = false;
            i = j;
            continue;
        }
        // piece holds just the latest element, and that is what a following repeat copies. A hex
        // run counts as one element: "4142*2" gives ABAB.
        piece.clear();
        if (c == '"') {
            i++;
            bool closed = false;
            while (i < n) {
                char q = spec[i];
                if (q == '"') {
                    closed = true;
                    i++;
                    break;
                }
                if (q == '<') {
                    size_t next = 0;
                    int b = control(i, &next);
                    if (b == -1)
                        return -1;
                    if (b >= 0) {
                        piece += char(b);
                        i = next;
                        continue;
                    }
                    // A '<' that opens no name stands for itself, so "a<b" in quotes is three
                    // bytes.
                    piece += q;
                    i++;
                    continue;
                }
                if (q != '\\') {
                    piece += q;
                    i++;
                    continue;
                }
                if (i + 1 >= n) {
                    *err = "malformed escape at the end of the text";
                    return -1;
                }
                char e = spec[i + 1];
                // Step past the backslash and its letter now, so the \x case finds its digits at i
                // and i + 1.
                i += 2;
                switch (e) {
                case '\\':
                case '"':
                case '<':
                    piece += e;
                    break;
                case 'n':
                    piece += '\n';
                    break;
                case 'r':
                    piece += '\r';
                    break;
                case 't':
                    piece += '\t';
                    break;
                case '0':
                    // This is one NUL and no octal escape: \012 gives a NUL followed by the
                    // characters 1 and 2.
                    piece += '\0';
                    break;
                case 'x':
                    // Exactly two digits are taken, so \x414 is the byte 0x41 and then the
                    // character 4.
                    if (i + 1 < n && is_hex(spec[i]) && is_hex(spec[i + 1])) {
                        piece += char(hex_value(spec[i]) * 16 + hex_value(spec[i + 1]));
                        i += 2;
                        break;
                    }
                    *err = "malformed escape \\x" + spec.substr(i, 2) + " (two hex digits follow \\x)";
                    return -1;
                default:
                    *err = std::string("malformed escape \\") + e;
                    return -1;
                }
            }
            // The loop also ends when the input runs out, and closed tells that apart from a real
            // closing quote.
            if (!closed) {
                *err = "text without its closing quote";
                return -1;
            }
        } else if (c == '<') {
            size_t next = 0;
            int b = control(i, &next);
            if (b == -1)
                return -1;
            if (b == -2) {
                *err = "unexpected '<' outside quotes";
                return -1;
            }
            piece += char(b);
            i = next;
        } else if (is_hex(c)) {
            size_t j = i;
            while (j < n && is_hex(spec[j]))
                j++;
            // Digits must pair up, and a blank, a '*' or the end must follow. "414" fails for its
            // odd count, and "41<CR>" for the missing blank.
            if ((j - i) % 2 != 0 || (j < n && spec[j] != ' ' && spec[j] != '\t' && spec[j] != '*')) {
                *err = "bad hex bytes '" + spec.substr(i, j - i + 1) + "'";
                return -1;
            }
            for (size_t k = i; k < j; k += 2)
                piece += char(hex_value(spec[k]) * 16 + hex_value(spec[k + 1]));
            i = j;
        } else {
            *err = std::string("unexpected '") + c + "' in bytes";
            return -1;
        }
        out->append(piece);
        // An empty quoted piece counts as well, so a repeat after it is accepted and adds nothing.
        have_piece = true;
    }
    return 0;
}

// Writes bytes in the notation SESSION_parse_bytes reads. Ordinary bytes collect in text, and a
// long run closes that piece and gets one of its own, so the result is quoted pieces parted by
// blanks.
std::string SESSION_bytes_text(const std::string &bytes)
{
    std::string out, text; // text: the quoted piece being built
    auto piece = [&](const std::string &p) {
        if (!out.empty())
            out += ' ';
        out += p;
    };
    auto close_text = [&] {
        if (!text.empty())
            piece("\"" + text + "\"");
        text.clear();
    };
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t run = 1;
        // The run is counted from i onward. A short run is passed one byte at a time, and its
        // count shrinks with each step, so it cannot reach the repeat limit halfway through.
        while (i + run < bytes.size() && bytes[i + run] == bytes[i])
            run++;
        std::string one;
        // These three have a meaning inside quotes. Without the backslash, data that happens to
        // hold "<CR>" would read back as one control byte.
        if (c == '\\' || c == '"' || c == '<') {
            one = std::string("\\") + char(c);
        } else if (c < 32) {
            one = std::string("<") + control_names[c] + ">";
        } else if (c == 0x7f) {
            one = "<DEL>";
        } else if (c > 0x7f) {
            char h[8];
            snprintf(h, sizeof h, "\\x%02x", c);
            one = h;
        } else {
            one = std::string(1, char(c));
        }
        if (run >= 16) { // a long run reads better as a repeat
            close_text();
            // Twenty letters A become "A"*20, while fifteen stay written out.
            piece("\"" + one + "\"*" + std::to_string(run));
            i += run;
        } else {
            text += one;
            i++;
        }
    }
    close_text();
    // No bytes still give a visible pair of quotes, so a field word such as "data" is not left
    // without its value.
    return out.empty() ? "\"\"" : out;
}

// Replaces ${name} from left to right. The search goes on in text after the closing brace, so an
// inserted value is not expanded again even if it contains "${". An unknown name or a missing
// brace fails, with out filled up to that point.
int SESSION_expand(const std::string &text, const std::vector<std::pair<std::string, std::string>> &vars,
                   std::string *out, std::string *err)
{
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t at = text.find("${", i);
        if (at == std::string::npos) {
            out->append(text, i, std::string::npos);
            break;
        }
        out->append(text, i, at - i);
        size_t end = text.find('}', at);
        if (end == std::string::npos) {
            *err = "'${' without its '}'";
            return -1;
        }
        std::string name = text.substr(at + 2, end - at - 2);
        bool found = false;
        for (auto &[k, v] : vars)
            if (k == name) {
                out->append(v);
                found = true;
            }
        if (!found) {
            *err = "unknown name ${" + name + "}";
            return -1;
        }
        i = end + 1;
    }
    return 0;
}

// ---- Records -------------------------------------------------------------------------------

std::string SESSION_frame_line(const ZV_HDR &h, const std::string &data)
{
    ZV_COD c;
    std::string tag = tag_of(h);
    // COD data that does not decode falls through to the generic frame line, where its raw bytes
    // stay visible.
    if (h.type == ZV_MSG_COD &&
        zvwire_cod_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &c) == 0) {
        std::string text = mnemonic_bytes(data);
        return cod_fields(c, &text, h.flags, &tag);
    }
    std::string out = "frame " + std::to_string(h.type) + " id " + std::to_string(h.id);
    if (h.flags)
        out += " flags " + std::to_string(h.flags);
    if (!tag.empty())
        out += " tag " + SESSION_bytes_text(tag);
    if (!data.empty())
        out += " data " + SESSION_bytes_text(data);
    return out;
}

// The type must agree in every case; id, flags and tag count when their check flag is set. For a
// COD record the decoded fields are compared instead of the raw data.
bool SESSION_record_matches(const SESSION_RECORD &r, const ZV_HDR &h, const std::string &data)
{
    if (h.type != r.type || (r.check_id && h.id != r.id) || (r.check_flags && h.flags != r.flags) ||
        (r.check_tag && tag_of(h) != r.tag))
        return false;
    if (!r.is_cod)
        return !r.check_data || data == r.data;
    ZV_COD c;
    if (zvwire_cod_decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), &c) != 0)
        return false;
    const ZV_COD &e = r.cod;
    // Fields are compared even when the expected value is zero, so a zero there demands a zero in
    // the record. uprice must be exactly equal, with no tolerance.
    return c.type == e.type && c.order_no == e.order_no && c.item_id == e.item_id && c.display_id == e.display_id &&
           c.qty == e.qty && c.family == e.family && c.price == e.price && c.uprice == e.uprice &&
           (!r.check_text || mnemonic_bytes(data) == r.text);
}

// Counterpart of SESSION_frame_line for an expected record. Parts with their check flag off are
// mostly left out, so the line shows what is being asked for.
std::string SESSION_record_line(const SESSION_RECORD &r)
{
    if (r.is_cod)
        return cod_fields(r.cod, r.check_text ? &r.text : nullptr, r.flags, r.check_tag ? &r.tag : nullptr);
    std::string out = "frame " + std::to_string(r.type);
    if (r.check_id)
        out += " id " + std::to_string(r.id);
    if (r.check_flags)
        out += " flags " + std::to_string(r.flags);
    if (r.check_tag)
        out += " tag " + SESSION_bytes_text(r.tag);
    if (r.check_data)
        out += " data " + SESSION_bytes_text(r.data);
    return out;
}

// Takes exact table names. The decimal form that kind_name falls back to is not accepted, and kind
// stays untouched on -1.
int SESSION_kind(const std::string &name, int32_t *kind)
{
    for (const KIND &k : kinds)
        if (name == k.name) {
            *kind = k.kind;
            return 0;
        }
    return -1;
}

int SESSION_signal_number(const std::string &name)
{
    // rfind with position 0 tests for a prefix, so "SIGTERM" and "TERM" find the same row.
    std::string n = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
    for (const SIGNAL_NAME &s : signal_names)
        if (n == s.name)
            return s.number;
    return -1;
}
