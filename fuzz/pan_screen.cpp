// The Panasonic screen parsers over sequences of screens: the state kept
// between screens (the Frame, the OrderList and its block and price
// matching, zvpan55's previous Frame) is where scrolled and repeated
// screens meet, so the input is a script that builds screens in the
// terminal's column layout, scrolls and changes them and sends them in
// turn, with the model's own start, finish and command packets between.
//
// Input: a control byte (model, consolidation), then operations:
//   0 start  1 finish  2 row R <spec>  3 scroll K  4 send  5 totals <tax> <total>
//   6 raw N <N bytes>  7 command C
// Everything is fed through the translator skeleton's packet reassembly;
// there is no hub link: the records are built and dropped.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "translators/framework/oscreen.h"
#include "translators/pos/panasonic/panasonic.h"

namespace {

struct Input {
    const uint8_t *p;
    size_t left;
    bool more() const { return left > 0; }
    uint8_t next()
    {
        if (!left)
            return 0;
        left--;
        return *p++;
    }
};

const PAN_MODEL *const MODELS[] = {&PAN_ZVPAN90,  &PAN_ZVPAN79, &PAN_ZVPAN77, &PAN_ZVPAN75W,
                                   &PAN_ZVPAN75A, &PAN_ZVPAN55, &PAN_ZVPAN70};

struct Script {
    const PAN_MODEL *model;
    XLT_ASSEMBLER assembler;
    std::vector<std::string> rows; // rows 1 .. frame lines (index 0 is row 1)
    std::string tax = "0.00", total = "0.00";

    bool family90() const { return model->frame_lines == 16; }
    // The column of an amount's point in this model's layout.
    int point_col() const { return family90() ? 19 : 21; }

    void feed(const std::string &bytes) { XLT_assemble(&assembler, bytes.data(), int(bytes.size())); }
    static std::string record(char letter, int row, const std::string &text)
    {
        char head[8];
        snprintf(head, sizeof head, "%c%02d01", letter, row);
        return "\x02" + std::string(head) + text;
    }
    static std::string command(const char *code) { return std::string("\x02~") + code + "\x03"; }

    void start()
    {
        if (model == &PAN_ZVPAN90 || model == &PAN_ZVPAN79 || model == &PAN_ZVPAN77)
            feed(command("OS"));
        else if (model == &PAN_ZVPAN75W || model == &PAN_ZVPAN70)
            feed("\x02"
                 "C\x03");
        else
            feed(command("EA"));
    }
    void finish()
    {
        if (family90())
            feed(command("OX"));
        else if (model == &PAN_ZVPAN75W)
            feed("\x02"
                 "E\x03");
        else if (model == &PAN_ZVPAN75A)
            feed("\x02"
                 "C\x03");
        else if (model == &PAN_ZVPAN55)
            feed("\x02"
                 "S\x03");
        else
            feed("\x02"
                 "E12\x03");
    }

    // An amount's text with its point at col: sign, whole digits, cents digits.
    static std::string place(std::string text, int col, const std::string &amount)
    {
        size_t point = amount.find('.');
        int at = col - int(point == std::string::npos ? amount.size() : point);
        if (at < 0)
            at = 0;
        if (text.size() < size_t(at) + amount.size())
            text.resize(size_t(at) + amount.size(), ' ');
        text.replace(size_t(at), amount.size(), amount);
        return text;
    }
    // Shape byte: sign (0x80), cents digits ((s >> 4) & 3), whole digits
    // ((s & 15) % 12); then one byte per digit.
    static std::string amount(Input &in)
    {
        uint8_t shape = in.next();
        std::string a = (shape & 0x80) ? "-" : "";
        int whole = (shape & 15) % 12, cents = (shape >> 4) & 3;
        for (int i = 0; i < whole; i++)
            a += char('0' + in.next() % 10);
        a += '.';
        for (int i = 0; i < cents; i++)
            a += char('0' + in.next() % 10);
        return a;
    }
    std::string row_text(Input &in)
    {
        static const char *const leads[] = {"",      "1 ",  "2 ",  "12 ", "  ",  "  -1 ",
                                            "   2 ", "-1 ", "99 ", "*",   "   ", " 1 "};
        static const char *const words[] = {"BURGER", "FRIES", "NO ICE", "KETCHUP", "COUPON",
                                            "CHEESE", "SHAKE", "TAX",    "TOTAL",   ""};
        uint8_t form = in.next();
        std::string text = std::string(leads[(form & 15) % 12]) + words[(form >> 4) % 10];
        uint8_t price = in.next();
        if (price & 1)
            return text;                        // a line without an amount
        int offset = int((price >> 1) % 3) - 1; // the point one column off now and then
        return place(text, point_col() + offset, amount(in));
    }

    void send()
    {
        const int lines = model->frame_lines;
        std::string tax_text = place("TAX", point_col(), tax), total_text = place("TOTAL", point_col(), total);
        if (family90()) {
            for (int r = 1; r <= lines; r++)
                if (!rows[size_t(r - 1)].empty())
                    feed(record('W', r, rows[size_t(r - 1)]) + "\x03");
            std::string both = place(place("TAX", 5, tax), 24, total);
            feed(record('W', model == &PAN_ZVPAN90 ? 11 : 17, both) + "\x03");
            return;
        }
        std::string packet;
        for (int r = 1; r <= lines; r++)
            packet += record('W', r, rows[size_t(r - 1)]);
        packet += record('W', 11, tax_text) + record('W', 12, total_text);
        feed(packet + "\x03");
    }
    void scroll(int k)
    {
        for (int i = 0; i < k; i++) {
            rows.erase(rows.begin());
            rows.emplace_back();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Script s; // kept: its assembler is large; its rows are freed after each run
    Input in{data, size};
    if (!in.more())
        return 0;
    uint8_t control = in.next();
    s.model = MODELS[control % 7];
    PAN_select(s.model, 1);
    g_consolidate = (control >> 3) & 1;
    XLT_ASSEMBLER_init(&s.assembler, XLT_ASSEMBLE_BASIC, s.model->dispatch);
    s.rows.assign(size_t(s.model->frame_lines), std::string());
    s.tax = s.total = "0.00";
    static const char *const commands[] = {"AT", "PS", "PV", "DD", "OS", "OX", "EA", "QI"};
    for (int ops = 0; in.more() && ops < 200; ops++) {
        switch (in.next() % 8) {
        case 0:
            s.start();
            break;
        case 1:
            s.finish();
            break;
        case 2: {
            int r = in.next() % (s.model->frame_lines + 2); // now and then a row off the screen
            std::string text = s.row_text(in);
            if (r >= 1 && r <= s.model->frame_lines)
                s.rows[size_t(r - 1)] = text;
            break;
        }
        case 3:
            s.scroll(1 + in.next() % 3);
            break;
        case 4:
            s.send();
            break;
        case 5:
            s.tax = Script::amount(in);
            s.total = Script::amount(in);
            break;
        case 6: {
            size_t n = in.next();
            std::string raw;
            while (n-- && in.more())
                raw += char(in.next());
            s.feed(raw);
            break;
        }
        default:
            s.feed(Script::command(commands[in.next() % 8]));
            break;
        }
    }
    clear_order();
    // Nothing allocated in a run outlives it (else every run is leak-checked).
    std::vector<std::string>().swap(s.rows);
    return 0;
}
