// The Everbrite display emulator: frames with their block check, EOT and ENQ
// outside frames, the commands and their failures, overflow recovery, and a
// dump that keeps the POS's control bytes away from the terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "xlator/evrbrt.h"
#include "support/testfile.h"
#include "xlator/tests/screen_feed.h"
#include "xlator/xlator.h"

namespace {

using Ev = Emulated<EvrbrtScreen, EVRBRT_init, EVRBRT_process>;

// A command stream is fed chunk by chunk, and what it leaves behind is compared field by field.
// Entries in calls carry the mode at the moment of the callback, while the mode field is the one
// left at the end.
struct Case {
    const char *name;
    std::vector<std::string> chunks;
    int result; // of the last chunk
    std::vector<std::string> calls;
    std::vector<std::string> logs;
    std::vector<std::pair<int, std::string>> rows;
    int32_t mode;
};

TEST(Evrbrt, Commands)
{
    // The two bytes between the column and STX differ from those ev_write() sends, yet the write
    // works the same. The cut after three bytes falls inside the row number, so a half-read
    // command must survive between calls. Ten X's stand in the row first: the result "    HELLO"
    // shows that a write blanks the whole row before placing its text.
    const std::string HELLO = "\x01W0105\x10\x11\x02HELLO\x03\x01";
    // Indexes in the logs are zero-based, so row 11 is logged as 10 and column 38 as 37. A refused
    // command makes no callback, but a write with a valid row has already blanked that row when
    // its column or missing STX is refused. After an unknown command, an EOT in the same chunk
    // still sets mode 2, though without its "2:" callback.
    const std::vector<Case> cases = {
        // The byte after ETX is the block check, whatever it is (here SOH).
        {"write, split anywhere",
         {ev_write(1, 1, "XXXXXXXXXX"), HELLO.substr(0, 3), HELLO.substr(3)},
         0,
         {"1:W0101\x1b\x1b\x02XXXXXXXXXX", "1:W0105\x10\x11\x02HELLO"},
         {},
         {{1, "    HELLO"}},
         1},
        {"clear and EOT",
         {ev_write(3, 1, "A"), ev("C") + "\x04"},
         0,
         {"1:W0301\x1b\x1b\x02"
          "A",
          "1:C", "2:"},
         {},
         {{3, ""}},
         2},
        {"erase",
         {ev_write(2, 1, "AB"), ev("E02")},
         0,
         {"1:W0201\x1b\x1b\x02"
          "AB",
          "1:E02"},
         {},
         {{2, ""}},
         1},
        {"control bytes stay on the screen",
         {ev_write(1, 1, "A\tB\x07")},
         0,
         {"1:W0101\x1b\x1b\x02"
          "A\tB\x07"},
         {},
         {{1, "A\tB\x07"}},
         1},
        {"row 11", {ev_write(11, 1, "X")}, 1, {}, {"index out of range, (row= 10, col= 0)"}, {}, 1},
        {"column 38 leaves the row blank",
         {ev_write(1, 1, "ABC"), ev_write(1, 38, "X")},
         1,
         {"1:W0101\x1b\x1b\x02"
          "ABC"},
         {"index out of range, (row= 0, col= 37)"},
         {{1, ""}},
         1},
        {"no STX after the column",
         {ev_write(2, 1, "ABC"), ev("W0201XYZ")},
         1,
         {"1:W0201\x1b\x1b\x02"
          "ABC"},
         {"Malformed string in write command: \"XYZ\""},
         {{2, ""}},
         1},
        {"short write", {ev("W01")}, 1, {}, {"Write command is too short."}, {}, 1},
        {"bad row", {ev("W0x01\x02X")}, 1, {}, {"Invalid row specifier: \"0x\", txt= \"\\002X\""}, {}, 1},
        {"bad column", {ev("W01x1\x02X")}, 1, {}, {"Invalid column specifier: \"x1\", txt= \"\\002X\""}, {}, 1},
        {"short erase", {ev("E1")}, 1, {}, {"Erase command is too short."}, {}, 1},
        {"bad erase row", {ev("Ex1")}, 1, {}, {"Invalid row specifier: \"x1\""}, {}, 1},
        {"erase row 11", {ev("E11")}, 1, {}, {"index out of range, (row= 10)"}, {}, 1},
        {"unknown command, then EOT in the same chunk",
         {ev("X") + "\x04"},
         1,
         {},
         {"WARNING: Unrecognized command: \"X\""},
         {},
         2},
        {"EOT alone", {"\x04"}, 0, {"2:"}, {}, {}, 2},
        {"ENQ inside a frame is part of the command",
         {ev("W0101\x02"
             "A\x05"
             "B")},
         0,
         {"1:W0101\x02"
          "A\x05"
          "B"},
         {},
         {{1, "A\x05"
              "B"}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ev e;
        // Each chunk overwrites this, so the result of an earlier chunk is not checked. No case
        // expects -1, so it cannot pass for a real result.
        int result = -1;
        std::vector<std::string> logs = logged([&] {
            for (const std::string &chunk : c.chunks)
                result = e.feed(chunk);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(e.calls, c.calls);
        EXPECT_EQ(logs, c.logs);
        // Rows are 1-based, and row() cuts trailing spaces, so "" stands for a blank row.
        for (auto &[r, text] : c.rows)
            EXPECT_EQ(e.row(r), text) << "row " << r;
        EXPECT_EQ(e.s.mode, c.mode);
        EXPECT_TRUE(e.link.take_frames().empty()); // nothing is acknowledged inside frames
    }
}

TEST(Evrbrt, EnqIsAcknowledgedWithOneFrame)
{
    Ev e;
    EXPECT_EQ(e.feed("\x05"), 0);
    std::vector<std::string> frames = e.link.take_frames();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 40u);
    ZV_HDR h;
    const uint8_t *data;
    ASSERT_EQ(zvwire_frame_decode((const uint8_t *)frames[0].data(), frames[0].size(), &h, &data), 0);
    EXPECT_EQ(h.type, ZV_MSG_POS_REPLY);
    EXPECT_EQ(h.id, ZV_ID_RPORT);
    // The length comes from the decoded header, not from a terminating NUL.
    EXPECT_EQ(std::string((const char *)data, h.len), "\x06");
    EXPECT_EQ(std::string(h.tag, sizeof h.tag), std::string(20, '\0'));
    EXPECT_TRUE(e.calls.empty());
}

TEST(Evrbrt, OverflowDropsTheCommandUpToItsEtx)
{
    Ev e;
    int r = 0;
    // The frame has no ETX yet, so the error is reported while the command is still arriving.
    std::vector<std::string> logs = logged([&] { r = e.feed("\x01W0101\x02" + std::string(200, 'A')); });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(logs, std::vector<std::string>{"Buffer overflow encountered."});
    // Its ETX and block check end it (the check byte is not read as EOT);
    // the next frame is read as usual.
    logs = logged([&] { r = e.feed(std::string(50, 'A') + "\x03\x04" + ev_write(2, 1, "OK")); });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(e.row(1), "");
    EXPECT_EQ(e.row(2), "OK");
    // A check byte taken for EOT would add a "2:" entry here. The final mode alone could not show
    // it, because the frame that follows sets mode 1 again.
    EXPECT_EQ(e.calls, std::vector<std::string>{"1:W0201\x1b\x1b\x02OK"});
    EXPECT_EQ(e.s.mode, 1);
}

TEST(Evrbrt, DumpMapsControlBytes)
{
    Ev e;
    char path[] = "/tmp/evrbrt_ttyXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The path is a local array, so the global must be reset before the test ends or it would
    // dangle.
    XLATOR_tty_path = path;
    e.feed(ev_write(1, 1, "FRIES\t1.89\x1b[2J\x07\xc3"));
    XLATOR_tty_path = nullptr;
    std::string got = TESTFILE_read(path);
    unlink(path);
    // Tab becomes a space; ESC, BEL and the byte c3 each become "?". That gives 16 characters,
    // padded with 21 spaces to the row width of 37.
    std::string first = "FRIES 1.89?[2J??", blank(37, ' ');
    first += std::string(37 - first.size(), ' ');
    std::string expected = "\033[2J\033[1;1H=== ORDER SCREEN ===\n" + first + "\n";
    // Nine blank rows follow the first, ten in all.
    for (int i = 1; i < 10; i++)
        expected += blank + "\n";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::string(e.s.screen[0], 11), "FRIES\t1.89\x1b"); // the screen keeps them
}

} // namespace
