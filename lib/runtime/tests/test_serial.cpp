// The one serial-line opener, on a pseudo-terminal: the settings it leaves on
// the line and what becomes of bytes that were already waiting.
#include "runtime/serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "support/ptypair.h"

namespace {

TEST(SerialOpen, SetsTheLineAndKeepsOrDiscardsWhatWaits)
{
    struct Case {
        const char *before; // the line as found
        // The last field holds flags: with 0 the flow control stays as found and waiting input is
        // dropped, SERIAL_FLOW_OFF clears rtscts, and SERIAL_KEEP_INPUT leaves the waiting bytes
        // to be read.
        SERIAL_SETTINGS settings;
        const char *after; // a pseudo-terminal always reads back 8 data bits without parity
        bool keeps;
    } cases[] = {
        {"19200 8N2", {9600, 8, 'N', 1, 0}, "9600 8N1 raw", false},
        {"9600 8N1 rtscts", {19200, 8, 'E', 2, 0}, "19200 8N2 raw rtscts", false}, // flow left as found
        {"9600 8N1 rtscts", {230400, 7, 'O', 1, SERIAL_FLOW_OFF}, "230400 8N1 raw", false},
        {"9600 8N1", {4800, 8, 'N', 1, SERIAL_KEEP_INPUT}, "4800 8N1 raw", true},
    };
    for (const Case &c : cases) {
        PTYPAIR line;
        ASSERT_EQ(0, PTYPAIR_open(&line, c.before)) << c.before;
        ASSERT_EQ(0, PTYPAIR_write(&line, "ab", 2));
        // Written bytes may take a moment to reach the line. Without this wait the open could find
        // nothing to discard and the bytes would turn up later, failing the rows that expect none.
        pollfd waiting = {line.slave, POLLIN, 0};
        ASSERT_EQ(1, poll(&waiting, 1, 10000)) << "the bytes never reached the line";

        int failed = -1;
        int fd = SERIAL_open(line.path.c_str(), &c.settings, &failed);
        ASSERT_GE(fd, 0) << c.after << ": step " << failed << ", errno " << errno;
        EXPECT_TRUE(PTYPAIR_matches(&line, c.after)) << c.after << " wanted, " << PTYPAIR_settings(&line) << " found";
        char got[4];
        // Two bytes without a newline can be read at once because the line is raw. EAGAIN shows
        // both that the input was dropped and that the descriptor does not block; a blocking one
        // would hang here.
        ssize_t n = read(fd, got, sizeof got);
        if (c.keeps)
            EXPECT_EQ(2, n) << c.after;
        else
            EXPECT_TRUE(n < 0 && errno == EAGAIN) << c.after << ": read " << n;
        close(fd);
        PTYPAIR_close(&line);
    }
}

TEST(SerialOpen, NamesTheStepThatFailed)
{
    PTYPAIR line;
    ASSERT_EQ(0, PTYPAIR_open(&line, "9600 8N1"));
    // 9601 is no standard speed, so the open gives -1, with the step in failed and the cause in
    // errno.
    SERIAL_SETTINGS odd_speed = {9601, 8, 'N', 1, 0};
    int failed = -1;
    EXPECT_EQ(-1, SERIAL_open(line.path.c_str(), &odd_speed, &failed));
    EXPECT_EQ(SERIAL_STEP_OSPEED, failed);
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(PTYPAIR_matches(&line, "9600 8N1 raw")) << "a refused setting changed the line";
    PTYPAIR_close(&line);

    SERIAL_SETTINGS usual = {9600, 8, 'N', 1, 0};
    EXPECT_EQ(-1, SERIAL_open("/nonexistent/ttyS0", &usual, &failed));
    EXPECT_EQ(SERIAL_STEP_OPEN, failed);
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0, SERIAL_speed_known(9601));
    EXPECT_EQ(1, SERIAL_speed_known(230400));
}

} // namespace
