// The date argument SetDateTime builds for /bin/date from the POS's words.
#include "translators/pos/compris/compris.h"

#include <gtest/gtest.h>

#include <string>

TEST(ComprisDate, ArgumentIsCheckedAndPadded)
{
    struct Case {
        const char *month, *day, *year, *hour, *minute;
        const char *arg; // null: refused
    } cases[] = {
        {"11", "10", "2009", "21", "21", "111021212009"},
        {"1", "5", "2010", "7", "3", "010507032010"},
        {"1", "5", "10", "7", "3", nullptr},      // two-digit year
        {"1a", "5", "2010", "7", "3", nullptr},   // not digits
        {"123", "5", "2010", "7", "3", nullptr},  // three-digit month
        {"1", "5", "20100", "7", "3", nullptr},   // five-digit year
        {"1", "", "2010", "7", "3", nullptr},     // missing day
        {"1", "5", "2010", "-7", "3", nullptr},   // a sign
        {"1", "5", "2010", "7", "3;rm", nullptr}, // anything after the digits
        {"01", "05", "2010", "07", "03", "010507032010"},
    };
    for (const Case &c : cases) {
        char out[13] = "untouched";
        int rc = compris_date_arg(c.month, c.day, c.year, c.hour, c.minute, out);
        if (c.arg) {
            EXPECT_EQ(rc, 0) << c.month << "/" << c.day << "/" << c.year;
            EXPECT_EQ(std::string(out), c.arg);
        } else {
            EXPECT_EQ(rc, -1) << c.month << "/" << c.day << "/" << c.year << " " << c.hour << ":" << c.minute;
            EXPECT_EQ(std::string(out), "untouched");
        }
    }
}
