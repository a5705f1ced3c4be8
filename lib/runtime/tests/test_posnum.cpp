/*
 * Checks that the number reader skips leading blanks, takes a sign and digits within the given
 * length, stops at the int32_t limits and returns the bytes used, or 0 when there is no digit.
 */
#include "runtime/posnum.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// POS numbers never wrap: past the 32-bit range they stop at its limit.
TEST(Posnum, ReadsAndSaturates)
{
    struct Case {
        const char *text;
        int n;
        int32_t value;
        int read;
    } cases[] = {
        {"  12 FRIES", 10, 12, 4},
        {"-7", 2, -7, 2},
        {"+3", 2, 3, 2},
        {"1234", 2, 12, 2},        // only n bytes
        {"4294967297", 10, INT32_MAX, 10},
        {"9999999999", 10, INT32_MAX, 10},
        {"4294967298 FRIES", 16, INT32_MAX, 10},
        {"2147483647", 10, INT32_MAX, 10},
        {"-2147483648", 11, INT32_MIN, 11},
        {"-99999999999999999999999", 24, INT32_MIN, 24},
        {"FRIES", 5, 0, 0},
        {" -", 2, 0, 0},
        {"", 5, 0, 0},
        {"5", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Starts at a value no row expects, so the rows without a number prove that 0 is written.
        int32_t v = -1;
        EXPECT_EQ(POSNUM_read(c.text, c.n, &v), c.read) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // 4294967296 is 2^32, which would wrap to 0 in 32 bits.
    EXPECT_EQ(POSNUM_int("4294967296"), INT32_MAX);
    EXPECT_EQ(POSNUM_int(" 42x"), 42);
}

} // namespace
