#pragma once
// Test side of the screen kinds: the display command streams a POS sends,
// the log lines a call writes, and the COD records of an order in a short
// form ("start 1", "list 1: I 2 598 CHEESEBURGER; tax 52 total 650", ...).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/errlog.h"
#include "xlator/tests/cod_capture.h"

// A Texas Digital frame: STX, the command, ETX.
inline std::string tx(const std::string &cmd) { return "\x02" + cmd + "\x03"; }
// A Texas Digital write of text at a 1-based row and column.
inline std::string tx_write(int row, int col, const std::string &text)
{
    char head[8];
    snprintf(head, sizeof head, "W%02d%02d", row, col);
    return tx(head + text);
}
// An Everbrite frame: SOH, the command, ETX and a block check byte.
inline std::string ev(const std::string &cmd) { return "\x01" + cmd + "\x03" + "\x7f"; }
// An Everbrite write: W rr cc, two bytes of no meaning, STX, the text.
inline std::string ev_write(int row, int col, const std::string &text)
{
    char head[8];
    snprintf(head, sizeof head, "W%02d%02d", row, col);
    return ev(head + std::string("\x1b\x1b\x02") + text);
}

// A display emulator under test: every callback is kept as "mode:command".
template <typename Screen, Screen *(*Init)(Screen *, void (*)(Screen *, ZVCLIENT *, const char *, void *), void *),
          int (*Process)(Screen *, const uint8_t *, int, ZVCLIENT *)>
struct Emulated {
    Screen s;
    CodLink link;
    std::vector<std::string> calls;
    Emulated() { Init(&s, on_screen, this); }
    static void on_screen(Screen *s, ZVCLIENT *, const char *cmd, void *user)
    {
        static_cast<Emulated *>(user)->calls.push_back(std::to_string(s->mode) + ":" + cmd);
    }
    int feed(const std::string &bytes)
    {
        return Process(&s, (const uint8_t *)bytes.data(), (int)bytes.size(), link.hub());
    }
    // Row r (1-based) without trailing spaces.
    std::string row(int r) const
    {
        std::string t = s.screen[r - 1];
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
};

// The messages logged while fn runs, without the program and source prefix.
inline std::vector<std::string> logged(const std::function<void()> &fn)
{
    int was = debug_mode;
    debug_mode = 1;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    fn();
    std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    debug_mode = was;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < err.size()) {
        size_t end = err.find('\n', pos);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(pos, end - pos);
        // "program: source:line text"
        size_t text = line.find(": "), space = text == std::string::npos ? text : line.find(' ', text + 2);
        if (space != std::string::npos) {
            std::string where = line.substr(text + 2, space - text - 2);
            size_t colon = where.rfind(':');
            if (colon != std::string::npos && colon + 1 < where.size() &&
                where.find_first_not_of("0123456789", colon + 1) == std::string::npos)
                line = line.substr(space + 1);
        }
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// The records of orders in short form: one text per start, list, finish,
// cancel; list lines are "I" (item), "M" (modifier) or "D" (discount) with
// qty, price and text, "?" before a questionable line, "+" before a
// submodifier.
inline std::vector<std::string> order_texts(const std::vector<SentCod> &sent)
{
    std::vector<std::string> out;
    std::string list;
    for (const SentCod &s : sent) {
        const ZV_COD &c = s.cod;
        std::string no = std::to_string(c.order_no);
        switch (c.type) {
        case ZV_COD_ORDER_START:
            out.push_back("start " + no);
            break;
        case ZV_COD_CLEAR_ORDER:
            list = "list " + no + ":";
            break;
        case ZV_COD_ORDER_ITEM:
        case ZV_COD_ORDER_MODIFIER:
        case ZV_COD_ORDER_DISCOUNT:
            list += std::string(" ") + ((s.flags & ZV_COD_QUESTIONABLE_FLG) ? "?" : "") +
                    ((s.flags & ZV_COD_SUBMODIFIER_FLG) ? "+" : "") +
                    (c.type == ZV_COD_ORDER_ITEM       ? "I"
                     : c.type == ZV_COD_ORDER_MODIFIER ? "M"
                                                       : "D") +
                    " " + std::to_string(c.qty) + " " + std::to_string(c.price) + " " + c.mnemonic + ";";
            break;
        case ZV_COD_ORDER_TAX:
            list += " tax " + std::to_string(c.price);
            break;
        case ZV_COD_ORDER_TOTAL:
            out.push_back(list + " total " + std::to_string(c.price));
            break;
        case ZV_COD_ORDER_FINISH:
            out.push_back("finish " + no + " " + std::to_string(c.price));
            break;
        case ZV_COD_CANCEL_ORDER:
            out.push_back("cancel " + no);
            break;
        default:
            out.push_back("kind " + std::to_string(c.type) + " " + s.tag);
        }
    }
    return out;
}
