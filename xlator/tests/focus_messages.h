#pragma once
// Focus POS messages for the tests.
#include <cstdio>
#include <string>

// SOH text EOT.
inline std::string focus(const std::string &text) { return "\x01" + text + "\x04"; }

// AD, AI or AM: the line's key is its number written in 2 digits (4 for AM),
// then quantity, extended price, and the order's tax and total so far, in the
// 30 (32) characters after the command; the description follows.
inline std::string focus_line(const char *cmd, int number, int qty, int price, int tax, int total, const char *desc)
{
    char text[128];
    bool modifier = cmd[1] == 'M';
    snprintf(text, sizeof text, modifier ? "%s%04d %3d %7d %7d %7d%s" : "%s%02d %3d %7d %7d %7d%s", cmd, number, qty,
             price, tax, total, desc);
    return focus(text);
}

// DD, DI or DM with the key padded to the 21 characters the POS sends.
inline std::string focus_delete(const char *cmd, const char *key)
{
    std::string text = std::string(cmd) + key;
    text.resize(21, ' ');
    return focus(text);
}
