// Translator sessions: reading a session file.
#include "support/session.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// ---- Numbers -----------------------------------------------------------------------------

bool to_long(const std::string &text, long *v, int base = 10)
{
    // strtol would turn an empty text into 0 with nothing left over, which the check below could
    // not tell from a number.
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    char *end = nullptr;
    long n = strtol(text.c_str(), &end, base);
    if (errno || *end)
        return false;
    *v = n;
    return true;
}

bool to_int32(const std::string &text, int32_t *v)
{
    // long may be wider than 32 bits, so the range is checked before the value is narrowed.
    long n;
    if (!to_long(text, &n) || n < INT32_MIN || n > INT32_MAX)
        return false;
    *v = int32_t(n);
    return true;
}

// ---- Lines and tokens --------------------------------------------------------------------

// The line without its comment ("#" outside quotes); -1 when a quote is left open.
int strip_comment(const std::string &line, std::string *out)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        // Skips the escaped character, so \" does not end the quoted text. In pos "a#b" # note,
        // only the second # starts the comment.
        if (quoted && c == '\\') {
            i++;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == '#' && !quoted) {
            *out = line.substr(0, i);
            return 0;
        }
    }
    *out = line;
    return quoted ? -1 : 0;
}

// Also drops the carriage return that getline leaves on lines ending in CR LF.
std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Blank-separated tokens; a quoted token keeps its quotes (and may be
// followed directly by more, as in "A"*10).
std::vector<std::string> tokens(const std::string &s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            i++;
            continue;
        }
        size_t start = i;
        bool quoted = false;
        // Blanks end a token only outside quotes: "A B"*10 x gives the two tokens "A B"*10 and x.
        while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
            if (quoted && s[i] == '\\')
                i++;
            else if (s[i] == '"')
                quoted = !quoted;
            i++;
        }
        // A backslash at the very end can carry i one past the text; substr cuts the length off
        // there.
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

// A token that must be one quoted string: its bytes.
int quoted_value(const std::string &tok, std::string *out, std::string *err)
{
    // The size test refuses a lone quote, which is both front and back. "A"*10 is refused too, as
    // it does not end in a quote.
    if (tok.size() < 2 || tok.front() != '"' || tok.back() != '"') {
        *err = "expected a quoted text, found '" + tok + "'";
        return -1;
    }
    return SESSION_parse_bytes(tok, out, err);
}

// ---- Records -------------------------------------------------------------------------------

int parse_cod(const std::vector<std::string> &t, SESSION_RECORD *r, std::string *err)
{
    if (t.empty()) {
        *err = "cod needs a kind";
        return -1;
    }
    r->is_cod = true;
    r->type = ZV_MSG_COD;
    // A kind is looked up by name first; any other 32-bit number is taken as the type itself.
    if (SESSION_kind(t[0], &r->cod.type) != 0 && !to_int32(t[0], &r->cod.type)) {
        *err = "unknown record kind '" + t[0] + "'";
        return -1;
    }
    // The order of the tests matters: whole words such as flags come before the one-letter fields,
    // since f also starts a family. f3 is family 3, while flags takes its value from the next
    // token. As the last token, flags falls through to the f field, where "lags" is no number, and
    // is reported as unknown.
    for (size_t i = 1; i < t.size(); i++) {
        const std::string &tok = t[i];
        if (tok[0] == '"') {
            if (quoted_value(tok, &r->text, err) != 0)
                return -1;
            if (r->text.size() > ZV_COD_MNEMONIC_SIZE - 1) {
                *err = "record text longer than 75 bytes";
                return -1;
            }
            // Records that a text was given, so that an expected empty text differs from no text
            // at all.
            r->check_text = true;
        } else if (tok == "tag" && i + 1 < t.size()) {
            if (quoted_value(t[++i], &r->tag, err) != 0)
                return -1;
            r->check_tag = true;
        } else if (tok == "flags" && i + 1 < t.size()) {
            if (!to_int32(t[++i], &r->flags)) {
                *err = "bad flags '" + t[i] + "'";
                return -1;
            }
        } else if (tok[0] == 'u' && tok.size() > 1) {
            char *end = nullptr;
            // The unit price is the one field that may have a fraction: u1.25 gives 1.25. A bare u
            // goes to the switch below and is refused.
            r->cod.uprice = strtof(tok.c_str() + 1, &end);
            if (*end) {
                *err = "bad unit price '" + tok + "'";
                return -1;
            }
        } else {
            int32_t v;
            int32_t *field = nullptr;
            switch (tok[0]) {
            case 'o':
                field = &r->cod.order_no;
                break;
            case 'i':
                field = &r->cod.item_id;
                break;
            case 'q':
                field = &r->cod.qty;
                break;
            case 'p':
                field = &r->cod.price;
                break;
            case 'd':
                field = &r->cod.display_id;
                break;
            case 'f':
                field = &r->cod.family;
                break;
            default:
                break;
            }
            // The rest of the token after its letter is the value, so q2 sets qty to 2 and p-150
            // sets price to -150. A letter without a field and a bad number give the same message.
            if (!field || !to_int32(tok.substr(1), &v)) {
                *err = "unknown record field '" + tok + "'";
                return -1;
            }
            *field = v;
        }
    }
    return 0;
}

int parse_frame(const std::vector<std::string> &t, SESSION_RECORD *r, std::string *err)
{
    // Set again below only when the line gives flags, so a frame without them leaves them
    // unchecked.
    r->check_flags = false;
    if (t.empty() || !to_int32(t[0], &r->type)) {
        *err = "frame needs its type as a number";
        return -1;
    }
    for (size_t i = 1; i < t.size(); i++) {
        const std::string &tok = t[i];
        // Every frame field takes a value, so a word in last place is an error whatever it is;
        // this also makes t[i + 1] valid below.
        if (i + 1 >= t.size()) {
            *err = "'" + tok + "' needs a value";
            return -1;
        }
        if (tok == "id" || tok == "flags") {
            int32_t *field = tok == "id" ? &r->id : &r->flags;
            (tok == "id" ? r->check_id : r->check_flags) = true;
            if (!to_int32(t[++i], field)) {
                *err = "bad " + tok + " '" + t[i] + "'";
                return -1;
            }
        } else if (tok == "tag") {
            if (quoted_value(t[++i], &r->tag, err) != 0)
                return -1;
            r->check_tag = true;
        } else if (tok == "data") {
            std::string spec;
            // data takes all the tokens that follow, so it has to be the last field. Quoted tokens
            // still have their quotes, and joining them with blanks gives SESSION_parse_bytes a
            // spec it can read again.
            for (size_t j = i + 1; j < t.size(); j++)
                spec += t[j] + " ";
            r->check_data = true;
            return SESSION_parse_bytes(spec, &r->data, err);
        } else {
            *err = "unknown frame field '" + tok + "'";
            return -1;
        }
    }
    return 0;
}

// ---- Steps ---------------------------------------------------------------------------------

struct PARSER {
    // The session being filled; it belongs to the caller of SESSION_parse.
    SESSION *s;
    std::string err;
    // Counted from 1 for the messages; SESSION_parse raises it before it looks at a line.
    int line;
    // Set by the first step, after which header() refuses its words.
    bool steps_started = false;
    // in_bench holds between bench-begin and bench-end; had_bench stays set afterwards, which is
    // how a second block is noticed.
    bool in_bench = false, had_bench = false;
};

// Puts the file and line before the message, as in "name:12: what", and returns -1 so that callers
// can write return fail(...).
int fail(PARSER *p, const std::string &what)
{
    p->err = p->s->file + ":" + std::to_string(p->line) + ": " + what;
    return -1;
}

int need_ms(PARSER *p, const std::vector<std::string> &t, const char *what, long *v)
{
    // The upper limit is one hour; it also makes the value fit the int that header() stores it in.
    if (t.size() != 1 || !to_long(t[0], v) || *v < 0 || *v > 3600000)
        return fail(p, std::string(what) + " needs a time in milliseconds");
    return 0;
}

int header(PARSER *p, const std::string &word, const std::string &rest, const std::vector<std::string> &t)
{
    SESSION *s = p->s;
    if (p->steps_started)
        return fail(p, "'" + word + "' belongs before the first step");
    std::string e;
    if (word == "program") {
        if (t.empty())
            return fail(p, "program needs a name");
        // A later program line replaces the whole command of an earlier one instead of adding to
        // it.
        s->argv.clear();
        for (const std::string &tok : t) {
            std::string arg = tok;
            // Quotes are needed only for arguments with blanks or special bytes; an unquoted token
            // is taken as it stands.
            if (tok[0] == '"' && quoted_value(tok, &arg, &e) != 0)
                return fail(p, e);
            s->argv.push_back(arg);
        }
        s->program_line = p->line;
    } else if (word == "conf" || word == "hub-conf") {
        // The text is taken whole, blanks included, without any quotes. Only when it is a single
        // quoted token is it decoded; otherwise quotes inside it stay part of the text.
        std::string text = rest;
        if (t.size() == 1 && t[0][0] == '"' && quoted_value(t[0], &text, &e) != 0)
            return fail(p, e);
        (word == "conf" ? s->conf : s->hub_conf).push_back(text);
    } else if (word == "stand-in") {
        if (t.size() != 2 || t[0][0] != '/')
            return fail(p, "stand-in takes an absolute path and a file");
        s->stand_ins.emplace_back(t[0], t[1]);
    } else if (word == "hub") {
        if (t.size() != 1 || (t[0] != "off" && t[0] != "on"))
            return fail(p, "hub takes 'on' or 'off'");
        s->hub = t[0] == "on";
    } else if (word == "registers") {
        if (t.size() != 1)
            return fail(p, "registers takes one name, or none");
        // An explicit none leaves the name empty, and registers_set then keeps SESSION_parse from
        // putting the program's name there.
        s->registers = t[0] == "none" ? "" : t[0];
        s->registers_set = true;
    } else if (word == "road") {
        if (t.empty())
            return fail(p, "road needs hub, pty, udp, file or ether");
        if (t[0] == "hub" && t.size() == 1) {
            s->road = SESSION_ROAD_HUB;
        } else if (t[0] == "pty") {
            s->road = SESSION_ROAD_PTY;
            // Cut from rest rather than from the tokens, so the settings stay one text: pty 9600
            // 8N1 gives "9600 8N1". They are not checked here.
            if (t.size() > 1)
                s->pty_settings = trim(rest.substr(rest.find("pty") + 3));
        } else if (t[0] == "udp" && t.size() == 2) {
            long port;
            if (!to_long(t[1], &port) || port < 1 || port > 65535)
                return fail(p, "road udp needs a port");
            s->road = SESSION_ROAD_UDP;
            s->udp_port = int(port);
        } else if (t[0] == "file" && t.size() == 2) {
            s->road = SESSION_ROAD_FILE;
            s->road_path = t[1];
        } else if (t[0] == "ether" && t.size() <= 2) {
            s->road = SESSION_ROAD_ETHER;
            if (t.size() == 2)
                s->ether_iface = t[1];
        } else {
            return fail(p, "unknown road '" + rest + "'");
        }
    } else if (word == "timeout" || word == "quiet") {
        long ms;
        if (need_ms(p, t, word.c_str(), &ms) != 0)
            return -1;
        (word == "timeout" ? s->timeout_ms : s->quiet_ms) = int(ms);
    }
    return 0;
}

// Decides whether header() or step() gets a line. Words are compared whole, so hub is a header and
// hub-log a step. The list must agree with the branches of header(), which returns 0 without doing
// anything for a word it does not handle.
bool is_header(const std::string &word)
{
    for (const char *h : {"program", "conf", "hub-conf", "stand-in", "hub", "registers", "road", "timeout", "quiet"})
        if (word == h)
            return true;
    return false;
}

int step(PARSER *p, const std::string &word, const std::string &rest, const std::vector<std::string> &t)
{
    // Set before the step is checked, so any line that is not a header closes the header part.
    p->steps_started = true;
    SESSION_STEP st{};
    st.line = p->line;
    st.number = 0;
    std::string e;
    // Takes rest and not the tokens, so SESSION_parse_bytes sees the bytes as they were written.
    // Like no_args, it sets the operation in st and returns 0 or the result of fail.
    auto bytes_arg = [&](SESSION_OP op) {
        st.op = op;
        if (t.empty())
            return fail(p, word + " needs bytes");
        if (SESSION_parse_bytes(rest, &st.bytes, &e) != 0)
            return fail(p, e);
        return 0;
    };
    auto no_args = [&](SESSION_OP op) {
        st.op = op;
        return t.empty() ? 0 : fail(p, word + " takes nothing after it");
    };
    // Collects the results of the helpers, checked once after the chain; the other errors return
    // at once.
    int rc = 0;
    if (word == "start") {
        rc = no_args(SESSION_START);
    } else if (word == "pos") {
        rc = bytes_arg(SESSION_POS);
    } else if (word == "reply") {
        rc = bytes_arg(SESSION_REPLY);
    } else if (word == "output") {
        rc = bytes_arg(SESSION_OUTPUT);
    } else if (word == "hub-log") {
        rc = bytes_arg(SESSION_HUB_LOG);
    } else if (word == "pause") {
        st.op = SESSION_PAUSE;
        rc = need_ms(p, t, "pause", &st.number);
    } else if (word == "broadcast") {
        st.op = SESSION_BROADCAST;
        const std::pair<const char *, int> types[] = {
            {"tod", ZV_MSG_TOD}, {"sleep", ZV_MSG_SLEEP}, {"wakeup", ZV_MSG_WAKEUP}};
        // -1 marks a name not found in the table, which needs the message types to be zero or
        // more.
        st.number = -1;
        for (auto &[name, type] : types)
            if (!t.empty() && t[0] == name)
                st.number = type;
        if (st.number < 0 || t.size() > 2 || (t.size() == 2 && !to_long(t[1], &st.flags)))
            return fail(p, "broadcast takes tod, sleep or wakeup and optional flags");
    } else if (word == "signal") {
        st.op = SESSION_SIGNAL;
        st.number = t.size() == 1 ? SESSION_signal_number(t[0]) : -1;
        if (st.number < 0)
            return fail(p, "unknown signal '" + rest + "'");
    } else if (word == "end") {
        rc = no_args(SESSION_SIGNAL);
        // end is short for sending SIGTERM and is stored as an ordinary signal step.
        st.number = SIGTERM;
    } else if (word == "stop-hub") {
        rc = no_args(SESSION_STOP_HUB);
    } else if (word == "remove") {
        st.op = SESSION_REMOVE;
        if (t.size() != 1)
            return fail(p, "remove takes one path");
        st.path = t[0];
    } else if (word == "cod" || word == "frame") {
        st.op = word == "cod" ? SESSION_COD : SESSION_FRAME;
        std::vector<std::string> args = t;
        if ((word == "cod" ? parse_cod(args, &st.record, &e) : parse_frame(args, &st.record, &e)) != 0)
            return fail(p, e);
    } else if (word == "skip") {
        rc = no_args(SESSION_SKIP);
    } else if (word == "nothing") {
        st.op = SESSION_NOTHING_MORE;
        // The step is written as two words, so "more" arrives as its only argument.
        if (t.size() != 1 || t[0] != "more")
            return fail(p, "unknown step 'nothing " + rest + "' (nothing more)");
    } else if (word == "line") {
        st.op = SESSION_LINE;
        if (t.empty())
            return fail(p, "line needs settings such as 9600 8N1");
        st.settings = rest;
    } else if (word == "file") {
        st.op = SESSION_FILE;
        // Stays -1 when the line gives no mode, which no octal mode written without a sign can
        // equal.
        st.number = -1;
        std::vector<std::string> args = t;
        // The mode is recognised from the end, and only with a path and some bytes before it. out
        // "A" mode 644 has 4 tokens: number becomes octal 644, which is 420, and the path and "A"
        // remain.
        if (args.size() >= 4 && args[args.size() - 2] == "mode") {
            if (!to_long(args.back(), &st.number, 8))
                return fail(p, "bad mode '" + args.back() + "'");
            args.resize(args.size() - 2);
        }
        if (args.size() < 2)
            return fail(p, "file needs a path and its bytes");
        st.path = args[0];
        // Rebuilt from the tokens instead of using rest, because the path and the mode must not be
        // read as bytes.
        std::string spec;
        for (size_t i = 1; i < args.size(); i++)
            spec += args[i] + " ";
        if (SESSION_parse_bytes(spec, &st.bytes, &e) != 0)
            return fail(p, e);
    } else if (word == "exit") {
        st.op = SESSION_EXIT;
        if (t.size() != 1 || !to_long(t[0], &st.number) || st.number < 0 || st.number > 255)
            return fail(p, "exit needs a status from 0 to 255");
    } else if (word == "bench-begin") {
        // Tests had_bench rather than in_bench, so a second block is refused inside the first as
        // well as after it.
        if (p->had_bench)
            return fail(p, "a session has one bench block");
        rc = no_args(SESSION_BENCH_BEGIN);
        p->in_bench = p->had_bench = true;
    } else if (word == "bench-end") {
        if (!p->in_bench)
            return fail(p, "bench-end without bench-begin");
        rc = no_args(SESSION_BENCH_END);
        p->in_bench = false;
    } else {
        return fail(p, "unknown step '" + word + "'");
    }
    if (rc != 0)
        return rc;
    // Reached only by a step without errors, so steps holds complete entries in the order of the
    // file.
    p->s->steps.push_back(st);
    return 0;
}

} // namespace

// ---- Files ---------------------------------------------------------------------------------

int SESSION_parse(const std::string &text, const std::string &file, SESSION *s, std::string *err)
{
    *s = SESSION{};
    s->file = file;
    // The directory part of the name as given: a/b gives "a", and a bare b gives ".".
    size_t slash = file.rfind('/');
    s->dir = slash == std::string::npos ? "." : file.substr(0, slash);
    PARSER p{s, "", 0};
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        // Counted before blank and comment lines are skipped, so messages give the line's place in
        // the file.
        p.line++;
        std::string line;
        // The comment goes first and the blanks after it, so a line holding only a comment ends up
        // empty and is skipped.
        if (strip_comment(raw, &line) != 0) {
            fail(&p, "text without its closing quote");
            *err = p.err;
            return -1;
        }
        line = trim(line);
        if (line.empty())
            continue;
        // A line of one word has no blank: sp is npos, word takes the whole line and rest stays
        // empty.
        size_t sp = line.find_first_of(" \t");
        std::string word = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : trim(line.substr(sp));
        std::vector<std::string> t = tokens(rest);
        int rc = is_header(word) ? header(&p, word, rest, t) : step(&p, word, rest, t);
        if (rc != 0) {
            *err = p.err;
            return -1;
        }
    }
    // Errors found only at the end of the text, such as an open bench block, are reported one line
    // past the last.
    p.line++;
    if (s->argv.empty()) {
        p.line = 1;
        fail(&p, "no program line");
    } else if (p.in_bench) {
        fail(&p, "bench-begin without bench-end");
    } else if (!s->hub && s->road == SESSION_ROAD_HUB) {
        // With the hub off and the road still going through it, steps that use the hub cannot
        // work. The first of them gives the line for the message; a session without such steps
        // passes.
        bool needs_hub = false;
        for (const SESSION_STEP &st : s->steps)
            if (st.op == SESSION_POS || st.op == SESSION_COD || st.op == SESSION_FRAME || st.op == SESSION_REPLY ||
                st.op == SESSION_BROADCAST || st.op == SESSION_HUB_LOG || st.op == SESSION_STOP_HUB) {
                p.line = st.line;
                needs_hub = true;
                break;
            }
        if (needs_hub)
            fail(&p, "this step needs the hub, and the session says 'hub off'");
    }
    // The checks above do not use what fail returns; a message in p.err is what marks the failure.
    if (!p.err.empty()) {
        *err = p.err;
        return -1;
    }
    // Without a registers line, the name comes from the program: /opt/bin/x gives "x", or nothing
    // with the hub off. argv[0] exists here because an empty argv has already been refused.
    if (!s->registers_set) {
        std::string name = s->argv[0];
        size_t at = name.rfind('/');
        s->registers = s->hub ? (at == std::string::npos ? name : name.substr(at + 1)) : "";
    }
    return 0;
}

int SESSION_load(const std::string &path, SESSION *s, std::string *err)
{
    std::ifstream in(path);
    if (!in) {
        *err = path + ": cannot be read";
        return -1;
    }
    // Read whole before parsing; the path goes along because it gives the session its directory
    // and the messages their file name.
    std::stringstream ss;
    ss << in.rdbuf();
    return SESSION_parse(ss.str(), path, s, err);
}
