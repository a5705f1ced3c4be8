// Test fixtures: one order as each Panasonic model's terminal sends it
// (start, two items with a condiment, tax 0.16, total 4.64, finish), and the
// records the last screen refresh and the finish must produce.
#pragma once

#include <string>
#include <vector>

#include "runtime/zvwire.h"

namespace panfeed {

// A row text with each piece placed at its column (counted from 0 at t).
inline std::string cols(std::initializer_list<std::pair<int, std::string>> pieces)
{
    std::string t;
    for (auto &[col, text] : pieces) {
        if (t.size() < size_t(col))
            t.resize(size_t(col), ' ');
        t.replace(size_t(col), text.size(), text);
    }
    return t;
}
inline std::string rec(char letter, int row, const std::string &text = "")
{
    char head[8];
    snprintf(head, sizeof head, "%c%02d01", letter, row);
    return "\x02" + std::string(head) + text;
}
inline std::string packet(std::initializer_list<std::string> records)
{
    std::string p;
    for (auto &r : records)
        p += r;
    return p + "\x03";
}
inline std::string command(const char *code) { return std::string("\x02~") + code + "\x03"; }

struct Feed {
    const char *program;
    std::vector<std::string> packets;
    int condiment_qty;
};

// zvpan90 family: qty, blank, descriptor; amount from t+18; tax row: "TAX 0.16 ... 2 .14".
inline std::string row90(int row, const std::string &t) { return packet({rec('W', row, t)}); }
inline std::vector<std::string> feed90(int tax_row)
{
    return {command("OS"),
            row90(1, cols({{0, "2 FRIES"}, {18, "1.98"}})),
            row90(2, "  KETCHUP"),
            row90(3, cols({{0, "1 SHAKE"}, {18, "2.50"}})),
            row90(tax_row, cols({{0, "TAX"}, {3, " 0.16"}, {14, "TOTAL"}, {20, "   4.64"}})),
            command("OX")};
}
// The 10-line models: amounts with their point at t+21 (rows 11 and 12 too).
inline std::string amount(const std::string &lead, const char *value) { return cols({{0, lead}, {20, value}}); }

inline std::vector<Feed> feeds()
{
    return {
        {"zvpan90", feed90(11), 1},
        {"zvpan79", feed90(17), 1},
        {"zvpan77", feed90(17), 1},
        {"zvpan75w",
         {packet({rec('C', 0)}),
          packet({rec('W', 1, cols({{0, "2 FRIES"}, {18, "1.98"}})), rec('W', 2, "   KETCHUP"),
                  rec('W', 3, cols({{0, "1 SHAKE"}, {18, "2.50"}})), rec('W', 11, cols({{0, "TAX"}, {18, "0.16"}})),
                  rec('W', 12, cols({{0, "TOTAL"}, {18, "4.64"}}))}),
          packet({rec('E', 0)})},
         0},
        {"zvpan75a",
         {command("EA"),
          packet({rec('W', 1, amount(" 2 FRIES", "1.98")), rec('W', 2, "   1 KETCHUP"),
                  rec('W', 3, amount(" 1 SHAKE", "2.50")), rec('W', 11, amount("TAX", "0.16")),
                  rec('W', 12, amount("TOTAL", "4.64"))}),
          packet({rec('C', 0)})},
         1},
        {"zvpan55",
         {command("EA"),
          packet({rec('W', 1, amount(" 2 FRIES", "1.98")), rec('W', 2, "   1 KETCHUP"),
                  rec('W', 3, amount(" 1 SHAKE", "2.50")), rec('W', 11, amount("TAX", "0.16")),
                  rec('W', 12, amount("TOTAL", "4.64"))}),
          packet({rec('S', 0)})},
         1},
        {"zvpan70",
         {packet({rec('C', 0)}),
          packet({rec('W', 1, amount("2 FRIES", "1.98")), rec('W', 2, "  KETCHUP"),
                  rec('W', 3, amount("1 SHAKE", "2.50")), rec('W', 11, amount("TAX", "0.16")),
                  rec('W', 12, amount("TOTAL", "4.64"))}),
          packet({rec('E', 12)})},
         0},
    };
}

// The last refresh (from its final CLEAR_ORDER) and the finish, order 1.
inline std::vector<std::string> expected_tail(int condiment_qty)
{
    return {"17 o1 i0 q0 p0 --unknown--",
            "1 o1 i1 q2 p198 FRIES",
            "6 o1 i1 q" + std::to_string(condiment_qty) + " p0 KETCHUP",
            "1 o1 i2 q1 p250 SHAKE",
            "2 o1 i0 q0 p16 --unknown--",
            "3 o1 i0 q0 p464 --unknown--",
            "5 o1 i0 q0 p464 --unknown--"};
}

// The records from the last CLEAR_ORDER on.
inline std::vector<std::string> tail(const std::vector<std::string> &records)
{
    size_t i = records.size();
    while (i > 0 && records[i - 1].rfind("17 ", 0) != 0)
        i--;
    return std::vector<std::string>(records.begin() + long(i ? i - 1 : 0), records.end());
}

// The answers in frames the translator sent to the hub: each frame's payload
// when it is a POS reply for the reply port, else "?".
inline std::vector<std::string> pos_replies(const std::vector<std::string> &frames)
{
    std::vector<std::string> out;
    for (auto &f : frames) {
        ZV_HDR h;
        const uint8_t *d;
        if (zvwire_frame_decode(reinterpret_cast<const uint8_t *>(f.data()), f.size(), &h, &d) != 0 ||
            h.type != ZV_MSG_POS_REPLY || h.id != ZV_ID_RPORT)
            out.push_back("?");
        else
            out.emplace_back(reinterpret_cast<const char *>(d), size_t(h.len));
    }
    return out;
}
} // namespace panfeed
