#pragma once
// TotalTouch and Xpient text POS messages for the tests, and the order
// number the kinds give each order.
#include <cstdio>
#include <string>
#include <vector>

inline std::string stx(const std::string &body) { return "\x02" + body + "\x03"; }

// TotalTouch: fixed-width records.
inline std::string tt_start() { return stx("\x19"); }
inline std::string tt_item(int qty, int price, const char *desc, int tax, int total, int id)
{
    char b[128];
    // A negative price is written with its sign first and 7 digits.
    snprintf(b, sizeof b, price < 0 ? "\x11%3d%08d%-25s%7d%7d%7d%3d" : "\x11%3d%7d%-26s%7d%7d%7d%3d", qty, price, desc,
             0, tax, total, id);
    return stx(b);
}
inline std::string tt_modifier(int qty, int price, const char *desc, int tax, int total, int id, int modifier_id)
{
    char b[128];
    snprintf(b, sizeof b, "\x10%3d%7d%-26s%7d%7d%7d%3d%3d", qty, price, desc, 0, tax, total, id, modifier_id);
    return stx(b);
}
inline std::string tt_delete(int tax, int total, int id)
{
    char b[128];
    snprintf(b, sizeof b, "\x17%29s%7d%7d%7d%3d", "", 0, tax, total, id);
    return stx(b);
}
inline std::string tt_finish(int number, int tax, int total)
{
    char b[128];
    snprintf(b, sizeof b, "\x15%3d%7d%7d%7d%7d", number, 0, 0, tax, total);
    return stx(b);
}

// Xpient text: colon-separated fields.
inline std::string xt(char cmd, const std::string &fields = "") { return stx(std::string(1, cmd) + fields); }
inline std::string xt_start() { return xt('\x19'); }
inline std::string xt_finish() { return xt('\x15'); }

// Expected records are written with "#" for the order number; the kinds
// number their orders from a counter of the process.
inline std::vector<std::string> numbered(const std::vector<std::string> &texts, int number)
{
    std::vector<std::string> out;
    for (std::string t : texts) {
        size_t at = t.find('#');
        if (at != std::string::npos)
            t.replace(at, 1, std::to_string(number));
        out.push_back(t);
    }
    return out;
}

// The number of the first start record in texts, or -1.
inline int started_number(const std::vector<std::string> &texts)
{
    for (const std::string &t : texts)
        if (t.rfind("start ", 0) == 0)
            return atoi(t.c_str() + 6);
    return -1;
}
