/*
 * Checks the string helpers group by group: character tests, percent escaping, splitting, padding,
 * trimming, case and copying. Helpers that change text in place get writable arrays or copies.
 * Several checks work on what the call before left in the same buffer, so their order matters.
 */
#include "runtime/errlog.h"
#include "runtime/strutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(Strutil, Checks)
{
    // The empty string passes both checks. A decimal may end in a second point: "1.2." and "1.."
    // pass, while "1.2.3" fails because a digit follows it.
    struct Case {
        const char *text;
        int digits, decimal;
    } cases[] = {
        {"", 1, 1},      {"0123", 1, 1}, {"12.5", 0, 1}, {"1.2.", 0, 1}, {"1..", 0, 1},
        {"1.2.3", 0, 0}, {".5.5", 0, 0}, {"12a", 0, 0},  {"-1", 0, 0},   {" 1", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str_is_digits(c.text), c.digits) << c.text;
        EXPECT_EQ(str_is_decimal(c.text), c.decimal) << c.text;
    }
    EXPECT_EQ(str_is_digits(nullptr), 0);
    EXPECT_EQ(str_is_decimal(nullptr), 0);

    EXPECT_EQ(str_is_printable("abc \xe9", 5), 1);
    EXPECT_EQ(str_is_printable("ab\tc", 4), 0);
    EXPECT_EQ(str_is_printable("ab\0\t", 4), 1); // stops at the NUL
    EXPECT_EQ(str_is_printable("ab\t", 2), 1);   // the byte after the length is not read
    EXPECT_EQ(str_is_printable(nullptr, 3), 0);

    EXPECT_EQ(bcd_to_int(0x59), 59);
    EXPECT_EQ(bcd_to_int(0x00), 0);
}

TEST(Strutil, EscapePercent)
{
    char buf[32];
    EXPECT_EQ(str_escape_percent(buf, sizeof buf, "a b\x7f\x01z"), 0);
    EXPECT_STREQ(buf, "a%20b%7f%01z");
    EXPECT_EQ(str_escape_percent(buf, 4, "a b"), 1); // needs 6 bytes
    EXPECT_EQ(str_escape_percent(buf, 6, "a b"), 0);
    EXPECT_STREQ(buf, "a%20b");
    EXPECT_EQ(str_escape_percent(buf, 5, "a b"), 1);
    // Even the empty string needs a byte for its NUL, so size 1 succeeds and size 0 fails.
    EXPECT_EQ(str_escape_percent(buf, 1, ""), 0);
    EXPECT_EQ(str_escape_percent(buf, 0, ""), 1);
}

std::vector<std::string> tokens_of(char **t, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(t[i]);
    EXPECT_EQ(t[n], nullptr);
    return out;
}

TEST(Strutil, Tokenize)
{
    // Blanks and # are plain text within quotes; outside them # ends the line even in mid-word, so
    // "b#c" gives "b". An open quote runs to the end. Of the 22 words in the last row the first 20
    // are kept.
    struct Case {
        const char *line;
        std::vector<std::string> want;
    } cases[] = {
        {"  start  /bin/x  -d ", {"start", "/bin/x", "-d"}},
        {"a \"b c # d\" e", {"a", "b c # d", "e"}},
        {"a b#c d", {"a", "b"}},
        {"a # b", {"a"}},
        {"# all comment", {}},
        {"", {}},
        {"\"unterminated x", {"unterminated x"}},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22",
         {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10",
          "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"}},
    };
    for (const Case &c : cases) {
        std::string copy = c.line;
        int n = -1;
        char **t = str_tokenize(copy.data(), " \t", &n);
        EXPECT_EQ(tokens_of(t, n), c.want) << c.line;
    }
    // Empty fields are dropped, so the four commas leave two fields.
    std::string s = ",a,,b c,";
    int n;
    char **t = str_split(s.data(), ",", &n);
    EXPECT_EQ(tokens_of(t, n), (std::vector<std::string>{"a", "b c"}));
}

TEST(Strutil, PadTrimCase)
{
    char buf[16] = "abc";
    // The buffer carries over: filled to 6, cut to 2, then left at 2 although 5 is asked, since a
    // last argument of 0 does not fill.
    EXPECT_STREQ(str_pad(buf, '.', 6, 1), "abc...");
    EXPECT_STREQ(str_pad(buf, '.', 2, 1), "ab");
    EXPECT_STREQ(str_pad(buf, '.', 5, 0), "ab");

    char t1[] = "xxabcxx";
    // 0 trims the end alone, 1 trims both ends.
    EXPECT_STREQ(str_trim(t1, 'x', 0), "xxabc");
    EXPECT_STREQ(str_trim(t1, 'x', 1), "abc");
    char t2[] = "xxx";
    EXPECT_STREQ(str_trim(t2, 'x', 1), "");

    char u[] = "MiXeD 1";
    EXPECT_STREQ(str_upper(u), "MIXED 1");
    EXPECT_STREQ(str_lower(u), "mixed 1");
    EXPECT_EQ(str_upper(nullptr), nullptr);
    EXPECT_EQ(str_lower(nullptr), nullptr);
}

TEST(Strutil, MallocStrcpy)
{
    // With debug_mode on, a line logged by the calls would show up in the captured stderr.
    debug_mode = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(malloc_strcpy(""), nullptr);
    EXPECT_EQ(malloc_strcpy(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // no log line
    debug_mode = 0;
    char *c = malloc_strcpy("hello");
    EXPECT_STREQ(c, "hello");
    free(c);
}

} // namespace
