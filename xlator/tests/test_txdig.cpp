// The Texas Digital display emulator: framing across chunks, the command
// table, the row-count limits, overflow recovery, the answer to "~AT" and the
// virtual display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/testfile.h"
#include "xlator/tests/screen_feed.h"
#include "xlator/txdig.h"
#include "xlator/xlator.h"

namespace {

using Tx = Emulated<TxdigScreen, TXDIG_init, TXDIG_process>;

// Each entry in calls is a number, a colon and the command without its framing bytes. Where a case
// has calls, the number in the last one equals the mode expected at the end. Rows that a case does
// not list are not compared; the expected text omits the blanks that pad a row.
struct Case {
    const char *name;
    std::vector<std::string> chunks;
    int result;                                    // of the last chunk
    std::vector<std::string> calls;                // callbacks
    std::vector<std::string> logs;                 // messages logged
    std::vector<std::pair<int, std::string>> rows; // 1-based row, its text
    uint32_t active_rows;
    int32_t mode;
};

TEST(Txdig, Commands)
{
    const std::string HELLO = tx("W0105HELLO");
    // A write is W, two digits of row, two of column, then text: W0105HELLO starts at column 5,
    // hence the four blanks. Rows and columns count from 1 on the wire but from 0 in the messages,
    // so W2501X reports row 24. A literal is split after a hex escape when the next character is a
    // hex digit, as before E03, because the escape would swallow it. After the unknown Q, a C in
    // the same chunk still clears the screen but gets no callback, and the chunk's result stays 1.
    const std::vector<Case> cases = {
        {"write split after W01",
         {HELLO.substr(0, 4), HELLO.substr(4)},
         0,
         {"0:W0105HELLO"},
         {},
         {{1, "    HELLO"}},
         24,
         0},
        {"two commands in one frame",
         {"\x02"
          "E03\x02W0301X\x03"},
         0,
         {"0:E03", "0:W0301X"},
         {},
         {{3, "X"}},
         24,
         0},
        {"row and column 0 count as 1", {tx("W0000AB")}, 0, {"0:W0000AB"}, {}, {{1, "AB"}}, 24, 0},
        {"text cut at the row's end",
         {tx("W2401" + std::string(60, 'L'))},
         0,
         {"0:W2401" + std::string(60, 'L')},
         {},
         {{24, std::string(43, 'L')}},
         24,
         0},
        {"row 25", {tx("W2501X")}, 1, {}, {"index out of range, (row= 24, col= 0)"}, {}, 24, 0},
        {"column 44", {tx("W0144X")}, 1, {}, {"index out of range, (row= 0, col= 43)"}, {}, 24, 0},
        {"control bytes become spaces",
         {tx("W0101A\x07"
             "B\xc3"
             "C")},
         0,
         {"0:W0101A B C"},
         {},
         {{1, "A B C"}},
         24,
         0},
        {"short write", {tx("W010")}, 1, {}, {"Write command is too short."}, {}, 24, 0},
        {"bad row", {tx("WA101X")}, 1, {}, {"Invalid row specifier: \"A1\", txt= \"X\""}, {}, 24, 0},
        {"bad column", {tx("W01x1X")}, 1, {}, {"Invalid column specifier: \"x1\", txt= \"X\""}, {}, 24, 0},
        {"erase", {tx("W0201ABC"), tx("E02")}, 0, {"0:W0201ABC", "0:E02"}, {}, {{2, ""}}, 24, 0},
        {"short erase", {tx("E2")}, 1, {}, {"Erase command is too short."}, {}, 24, 0},
        {"bad erase row", {tx("E+x")}, 1, {}, {"Invalid row specifier: \"+x\""}, {}, 24, 0},
        {"erase row 25", {tx("E25")}, 1, {}, {"index out of range, (row= 24)"}, {}, 24, 0},
        {"order screen with rows", {tx("W0101A"), tx("~OS12")}, 0, {"0:W0101A", "2:~OS12"}, {}, {{1, ""}}, 12, 2},
        {"order screen keeps its rows", {tx("W0101A"), tx("~OS")}, 0, {"0:W0101A", "2:~OS"}, {}, {{1, "A"}}, 24, 2},
        {"SF with OS 5", {tx("W0101A"), tx("~SF3~OS5")}, 0, {"0:W0101A", "3:~SF3~OS5"}, {}, {{1, "A"}}, 5, 3},
        {"SF alone", {tx("~SF3")}, 0, {"0:~SF3"}, {}, {}, 24, 0},
        {"SF without a number", {tx("~SFx")}, 1, {}, {"Unrecognized SF command: \"SFx\""}, {}, 24, 0},
        {"total screen", {tx("W0101A"), tx("~OX7")}, 0, {"0:W0101A", "3:~OX7"}, {}, {{1, ""}}, 7, 3},
        {"POP screen, trailing text ignored",
         {tx("W0101A"), tx("~DDxy")},
         0,
         {"0:W0101A", "1:~DDxy"},
         {},
         {{1, ""}},
         24,
         1},
        {"check number", {tx("~CN1234")}, 0, {"0:~CN1234"}, {}, {}, 24, 0},
        {"bad check number", {tx("~CN")}, 1, {}, {"Invalid check# specifier: \"\""}, {}, 24, 0},
        {"commands without effect", {tx("~FC1"), tx("~QO"), tx("~XC")}, 0, {"0:~FC1", "0:~QO", "0:~XC"}, {}, {}, 24, 0},
        {"empty command", {"\x02\x03"}, 1, {}, {"WARNING: Unrecognized command: \"\""}, {}, 24, 0},
        {"clear after a failure in the same chunk",
         {tx("W0101A"), tx("Q") + tx("C")},
         1,
         {"0:W0101A"},
         {"WARNING: Unrecognized command: \"Q\""},
         {{1, ""}},
         24,
         0},
        {"clear in the next chunk",
         {tx("Q"), tx("C")},
         0,
         {"0:C"},
         {"WARNING: Unrecognized command: \"Q\""},
         {},
         24,
         0},
        {"bytes outside frames", {"xyz\x03" + tx("W0101A") + "\x7f"}, 0, {"0:W0101A"}, {}, {{1, "A"}}, 24, 0},
        // Row counts beyond the 24 rows of the screen are refused; the
        // previous count and mode stay.
        {"order screen of 25 rows",
         {tx("~OS12"), tx("~OS25")},
         1,
         {"2:~OS12"},
         {"Invalid rows specifier: \"25\""},
         {},
         12,
         2},
        {"total screen of 99 rows",
         {tx("~OS12"), tx("~OX99")},
         1,
         {"2:~OS12"},
         {"Invalid rows specifier: \"99\""},
         {},
         12,
         2},
        {"total screen of -1 rows", {tx("~OX-1")}, 1, {}, {"Invalid rows specifier: \"-1\""}, {}, 24, 0},
        {"SF with OS 30", {tx("~SF1~OS30")}, 1, {}, {"Invalid rows specifier: \"30\""}, {}, 24, 0},
        {"order screen not a number", {tx("~OSab")}, 1, {}, {"Invalid rows specifier: \"ab\""}, {}, 24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, because rows, mode and row count carry over from one chunk
        // to the next.
        Tx t;
        int result = -1;
        // The log gathers the messages of all chunks, while result is overwritten by each feed. In
        // "clear in the next chunk" Q is logged and the result is still 0.
        std::vector<std::string> logs = logged([&] {
            for (const std::string &chunk : c.chunks)
                result = t.feed(chunk);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(t.calls, c.calls);
        EXPECT_EQ(logs, c.logs);
        for (auto &[r, text] : c.rows)
            EXPECT_EQ(t.row(r), text) << "row " << r;
        EXPECT_EQ(t.s.active_rows, c.active_rows);
        EXPECT_EQ(t.s.mode, c.mode);
    }
}

TEST(Txdig, CheckNumberAndPosition)
{
    Tx t;
    t.feed(tx("~CN4321") + tx("W0507X") + tx("E09"));
    EXPECT_EQ(t.s.check_no, 4321u);
    // The erase comes last and sets the position: E09 gives row 9 - 1 = 8 and column 0, in place
    // of the position from the write.
    EXPECT_EQ(t.s.row, 8u);
    EXPECT_EQ(t.s.col, 0u);
}

TEST(Txdig, WriteAtColumnTwoBlanksTheRowWhenAsked)
{
    for (bool blank : {false, true}) {
        Tx t;
        if (blank)
            t.s.flags |= TXDIG_BLANK_AT_COL2;
        // The first write fills columns 1 to 8. The second starts at column 2, which with the flag
        // blanks the row first, so the leading X and the tail go; without it only columns 2 and 3
        // change. The third starts at column 3 and blanks nothing in either run: it replaces B by
        // C and leaves A.
        t.feed(tx("W0301XXXXXXXX") + tx("W0302AB") + tx("W0303C"));
        EXPECT_EQ(t.row(3), blank ? " AC" : "XACXXXXX");
    }
}

TEST(Txdig, OverflowDropsTheCommandAndReadsOn)
{
    Tx t;
    std::vector<std::string> logs;
    int r = 0;
    logs = logged([&] { r = t.feed("\x02" + std::string(200, 'A')); });
    EXPECT_EQ(r, 1);
    // The message comes once for the whole command, not once per byte dropped.
    EXPECT_EQ(logs, std::vector<std::string>{"Buffer overflow encountered."});
    // The rest of the over-long command is dropped; the next command of the
    // frame and later frames are read as usual, in the same chunk or later.
    logs = logged([&] { r = t.feed(std::string(300, 'B') + "\x02W0101X\x03" + tx("W0201Y")); });
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(t.calls, (std::vector<std::string>{"0:W0101X", "0:W0201Y"}));
    logs = logged([&] { r = t.feed("\x02" + std::string(130, 'C') + "\x03" + tx("W0301Z")); });
    // Here the end byte closes the long command within the chunk and a good command follows, so
    // the result is 0 although the overflow was logged. In the first feed nothing followed and it
    // was 1.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(logs, std::vector<std::string>{"Buffer overflow encountered."});
    EXPECT_EQ(t.row(3), "Z");
    // 127 characters still fit.
    t.calls.clear();
    // W0401 takes 5 characters and the text 122, which makes 127. The row has room for only 43, so
    // the test counts callbacks to see that the command was accepted.
    t.feed(tx("W0401" + std::string(122, 'D')));
    EXPECT_EQ(t.calls.size(), 1u);
}

TEST(Txdig, AnswersAtWithOkEtx)
{
    Tx t;
    EXPECT_EQ(t.feed(tx("~AT")), 0);
    std::vector<std::string> frames = t.link.take_frames();
    ASSERT_EQ(frames.size(), 1u);
    ZV_HDR h;
    const uint8_t *data;
    ASSERT_EQ(zvwire_frame_decode((const uint8_t *)frames[0].data(), frames[0].size(), &h, &data), 0);
    EXPECT_EQ(h.type, ZV_MSG_POS_REPLY);
    EXPECT_EQ(h.id, ZV_ID_RPORT);
    EXPECT_EQ(h.flags, 0);
    // The payload is taken by its length, 3 bytes with the end byte included, and does not rely on
    // a closing zero.
    EXPECT_EQ(std::string((const char *)data, h.len), "OK\x03");
    EXPECT_EQ(t.calls, std::vector<std::string>{"0:~AT"});
}

TEST(Txdig, DumpAndVirtualDisplay)
{
    Tx t;
    t.feed(tx("~OS3") + tx("~CN77") + tx("W0201ITEM"));
    char *buf;
    size_t len;
    // The stream allocates buf and brings buf and len up to date when it is flushed or closed, so
    // both are read only after fclose. The test has to free buf.
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_EQ(TXDIG_print(&t.s, mem), 0);
    fclose(mem);
    std::string dump(buf, len);
    free(buf);
    std::string blank(43, ' '), item = "ITEM" + std::string(39, ' ');
    EXPECT_EQ(dump, "=== Check# 77 ===\n" + blank + "\n" + item + "\n" + blank + "\n");

    // mkstemp writes the chosen name over the X characters, so this has to be an array and not a
    // pointer to a literal. It also creates the file; only the name is needed here.
    char path[] = "/tmp/txdig_ttyXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    XLATOR_tty_path = path;
    t.feed(tx("~OX"));
    // Back to null before path goes out of scope, or the global would point at a dead array.
    XLATOR_tty_path = nullptr;
    std::string got = TESTFILE_read(path);
    unlink(path);
    // ~OX without a number keeps the three rows set by ~OS3 but erases ITEM. The escape sequences
    // clear the terminal and put the cursor at the top left.
    EXPECT_EQ(got, "\033[2J\033[1;1H=== TOTAL SCREEN ===\n" + blank + "\n" + blank + "\n" + blank + "\n");
}

} // namespace
