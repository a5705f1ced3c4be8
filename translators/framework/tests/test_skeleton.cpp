// Skeleton pieces that run without a hub: reassembly, zv.conf, trace
// switches, keep-alive file, string helpers.
#include "translators/framework/skeleton.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "translators/framework/oscreen.h"

namespace {
std::vector<std::string> got;
void keep(const char *p, int len, int more) { got.push_back(std::string(p, size_t(len)) + (more ? "+" : "")); }

std::vector<std::string> feed(XLT_ASSEMBLE form, const std::vector<std::string> &reads, int inner_starts = 0,
                              const char *opening_letters = nullptr)
{
    static XLT_ASSEMBLER a;
    XLT_ASSEMBLER_init(&a, form, keep);
    a.inner_starts = inner_starts;
    a.opening_letters = opening_letters;
    got.clear();
    for (auto &r : reads)
        XLT_assemble(&a, r.data(), int(r.size()));
    return got;
}

using S = std::vector<std::string>;

TEST(Assemble, PacketsAcrossReads)
{
    struct Case {
        const char *name;
        S reads, packets;
    } cases[] = {
        {"two packets with junk around", {"xx\x02W01A\x03junk\x02~OS\x03tail"}, {"\x02W01A\x03", "\x02~OS\x03"}},
        {"split over three reads", {"\x02W0", "1 FRIES ", "1.98\x03"}, {"\x02W01 FRIES 1.98\x03"}},
        {"no STX while nothing is carried", {"abc\x03", "\x03"}, {}},
        // A new start byte begins a new packet: the broken one costs only itself.
        {"STX inside a carried packet", {"\x02W01", "\x02W02\x03"}, {"\x02W02\x03"}},
        {"stray STX in one read", {"\x02\x02~OS\x03\x02W01\x03"}, {"\x02~OS\x03", "\x02W01\x03"}},
        {"packet cut before its end", {"\x02W01 FRI", "\x02~OS\x03\x02W01\x03"}, {"\x02~OS\x03", "\x02W01\x03"}},
        {"stray STX carried alone", {"\x02", "\x02~OS", "\x03"}, {"\x02~OS\x03"}},
        {"NUL inside the read hides nothing",
         {std::string("\x02W01\0x\x03\x02~AT\x03", 12)},
         {std::string("\x02W01\0x\x03", 7), "\x02~AT\x03"}},
        {"carried part then more packets", {"\x02~O", "S\x03\x02~AT\x03"}, {"\x02~OS\x03", "\x02~AT\x03"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(XLT_ASSEMBLE_BASIC, c.reads), c.packets);
    }
    EXPECT_EQ(feed(XLT_ASSEMBLE_NEXT, {"\x02"
                                       "C\x03\x02W01\x03"}),
              (S{"\x02"
                 "C\x03+",
                 "\x02W01\x03"}));
}

// Held after every packet (a hub link with no room): the read stops before
// the next whole packet, and given again from there it gives the same
// packets, with the same more-follows flags, as the read taken at once.
TEST(Assemble, HeldReadGoesOnWhereItStopped)
{
    static int full;
    static XLT_ASSEMBLER a;
    for (XLT_ASSEMBLE form : {XLT_ASSEMBLE_BASIC, XLT_ASSEMBLE_NEXT}) {
        const S reads = {"junk\x02~OS\x03\x02W01\x03mid\x02W0", "2\x03\x02~OX\x03\x02W0", "3\x03"};
        S whole = feed(form, reads);
        ASSERT_EQ(5u, whole.size());
        XLT_ASSEMBLER_init(&a, form, keep);
        a.held = [] { return full ^= 1; }; // full at every other look
        got.clear();
        int stops = 0;
        for (const std::string &r : reads) {
            int at = 0;
            while (at < int(r.size())) {
                int took = XLT_assemble(&a, r.data() + at, int(r.size()) - at);
                stops += took < int(r.size()) - at;
                at += took;
            }
        }
        EXPECT_EQ(whole, got);
        EXPECT_GE(stops, 3);
    }
}

TEST(Assemble, ScreenFeedPacketsKeepTheirRows)
{
    // Each row is opened by STX; the packet ends only at its ETX.
    EXPECT_EQ(feed(XLT_ASSEMBLE_NEXT, {"\x02W01A\x02W02", "B\x03\x02~OS\x03"}, 1),
              (S{"\x02W01A\x02W02B\x03+", "\x02~OS\x03"}));
}

// A start byte inside such a packet begins a new one when the letter after it
// only ever opens a packet, or when it directly follows the packet's own
// start byte; decided once the end byte is there, however the bytes are split.
TEST(Assemble, OpeningLettersEndABrokenScreenPacket)
{
    struct Case {
        const char *name;
        S reads, packets;
    } cases[] = {
        {"rows keep their start bytes", {"\x02W01A\x02W02B\x03"}, {"\x02W01A\x02W02B\x03"}},
        {"stray STX before a command", {"\x02", "\x02~OS\x03"}, {"\x02~OS\x03"}},
        {"stray STX before a row packet", {"\x02\x02W01A\x02W02B\x03"}, {"\x02W01A\x02W02B\x03"}},
        {"a run of stray STX", {"\x02\x02\x02~OS\x03"}, {"\x02~OS\x03"}},
        {"row cut before the order's end", {"\x02W01 FRI", "\002C\003\x02W01\x03"}, {"\002C\003", "\x02W01\x03"}},
        {"the letter in the next read", {"\x02W01 FRI\x02", "~OS\x03"}, {"\x02~OS\x03"}},
        {"a row cut short inside a screen", {"\x02W01 F\x02W01 FRIES\x03"}, {"\x02W01 F\x02W01 FRIES\x03"}},
        {"a letter after a row's own text", {"\x02W01 ~C\x03"}, {"\x02W01 ~C\x03"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(XLT_ASSEMBLE_BASIC, c.reads, 1, "~C"), c.packets);
    }
    // The next-packet flag belongs to the packet that is kept.
    EXPECT_EQ(feed(XLT_ASSEMBLE_NEXT, {"\x02W01\x02~OS\x03\x02W02\x03"}, 1, "~C"), (S{"\x02~OS\x03+", "\x02W02\x03"}));
}

TEST(Assemble, SohAndEitherForms)
{
    // SOH .. ETX: STX is an ordinary byte inside.
    EXPECT_EQ(feed(XLT_ASSEMBLE_SOH, {"\x05\x01W01\x02x\x03\x01W9", "9\x03"}), (S{"\x01W01\x02x\x03+", "\x01W99\x03"}));
    // STX or SOH .. ETX or EOT, whichever comes first: an SOH record before an
    // STX frame is its own packet, not dropped.
    EXPECT_EQ(feed(XLT_ASSEMBLE_EITHER, {"junk\x01SO00\x04\x02~AT\x03"}), (S{"\x01SO00\x04+", "\x02~AT\x03"}));
    EXPECT_EQ(feed(XLT_ASSEMBLE_EITHER, {"\x02~A",
                                         "T\x03\x01"
                                         "EO",
                                         "00\x04"}),
              (S{"\x02~AT\x03+", "\x01"
                                 "EO00\x04"}));
}

// One read may hold many more bytes than the carry: every complete packet is
// cut out of it; only the unfinished tail is carried.
TEST(Assemble, ReadsLargerThanTheCarry)
{
    const std::string packet = "\x02OrderItem(1,1,1,A,0,1)\x03";
    for (XLT_ASSEMBLE form : {XLT_ASSEMBLE_BASIC, XLT_ASSEMBLE_WIDE}) {
        std::string big;
        for (int i = 0; i < 400; i++)
            big += packet; // 9600 bytes
        // A carried start first, then reads of the carry's whole size, as the
        // read loop hands a burst over.
        S reads = {"\x02~O"};
        const size_t chunk = form == XLT_ASSEMBLE_WIDE ? XLT_CARRY_WIDE : XLT_CARRY_SIZE;
        std::string rest = "S\x03" + big;
        for (size_t at = 0; at < rest.size(); at += chunk)
            reads.push_back(rest.substr(at, chunk));
        S got_packets = feed(form, reads);
        ASSERT_EQ(got_packets.size(), 401u);
        EXPECT_EQ(got_packets.front(), "\x02~OS\x03");
        EXPECT_EQ(got_packets.back(), packet);
    }
    // Only a tail that alone passes the carry is dropped.
    std::string tail = "\x02" + std::string(XLT_CARRY_SIZE, 'x');
    EXPECT_EQ(feed(XLT_ASSEMBLE_BASIC, {"\x02~OS\x03" + tail, "\x03\x02~AT\x03"}), (S{"\x02~OS\x03", "\x02~AT\x03"}));
}

TEST(Amounts, ReadExactlyIntoCents)
{
    struct Case {
        const char *text;
        int n, cents, point, read;
    } cases[] = {
        {"12.34", 5, 1234, 1, 5},
        {"1.5", 3, 150, 1, 3},
        {"-1.50", 5, -150, 1, 5},
        {"  99", 4, 99, 0, 4},
        {"0.295", 5, 30, 1, 5},
        {"123.45xyz", 9, 12345, 1, 6},
        {"1261.92", 4, 1261, 0, 4},
        {"   ", 3, 0, 0, 0},
        {"abc", 3, 0, 0, 0},
        {".75", 3, 75, 1, 3},
        {"5.", 2, 500, 1, 1},
        {"99999999999999999.99", 20, INT32_MAX, 1, 20},
        {"-99999999999999.00", 18, INT32_MIN, 1, 18},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        int cents = -7, point = -7;
        EXPECT_EQ(read_amount(c.text, c.n, &cents, &point), c.read);
        EXPECT_EQ(cents, c.cents);
        if (c.read) {
            EXPECT_EQ(point, c.point);
        }
    }
    EXPECT_EQ(discount_price(150), -150);
    EXPECT_EQ(discount_price(-150), -150);
}

TEST(ReadLoop, EscapeKeepsTheNulAfterEqualsOnly)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {std::string("A=\0B", 4), "A=\xff"
                                  "B"},
        {std::string("A\0=\0\0", 5), std::string("A\0=\xff\0", 5)}, // only the NUL right after '='
        {std::string("\0=", 2), std::string("\0=", 2)},             // '=' last: nothing after it to keep
    };
    for (Case &c : cases) {
        std::string b = c.in;
        escape_eq_nul(b.data(), int(b.size()));
        EXPECT_EQ(b, c.out);
    }
    // The same bytes split between two reads: the '=' ends the first.
    char last = 0;
    std::string first = "A=", second = std::string("\0B\0", 3);
    escape_eq_nul(first.data(), int(first.size()), &last);
    escape_eq_nul(second.data(), int(second.size()), &last);
    EXPECT_EQ(first + second, std::string("A=\xff" "B\0", 5));
    EXPECT_EQ(last, '\0');
}

TEST(Assemble, OversizePacketsAreDroppedNeverOverrun)
{
    std::string big = "\x02" + std::string(XLT_PACKET_SIZE, 'x') + "\x03";
    EXPECT_EQ(feed(XLT_ASSEMBLE_BASIC, {big + "\x02~AT\x03"}), (S{"\x02~AT\x03"}));
    // A packet that never ends outgrows the carry; the next packet still comes through.
    S reads = {"\x02"};
    for (int i = 0; i < 5; i++)
        reads.push_back(std::string(XLT_CARRY_SIZE - 1, 'y'));
    reads.push_back("\x02~PV\x03");
    EXPECT_EQ(feed(XLT_ASSEMBLE_BASIC, reads), (S{"\x02~PV\x03"}));
    // The wide form carries 8192 bytes.
    std::string half(3000, 'z');
    EXPECT_EQ(feed(XLT_ASSEMBLE_WIDE, {"\x02" + half, half, half + "\x03"}), S{});
    EXPECT_EQ(feed(XLT_ASSEMBLE_WIDE, {"\x02" + std::string(500, 'a'), std::string(500, 'b') + "\x03"}).size(), 1u);
}

TEST(Config, ConsolidateKey)
{
    struct Case {
        const char *text;
        int flag;
    } cases[] = {
        {"consolidate = \"yes\"\n", 0},  {"consolidate = y # off\n", 0}, {"consolidate=1\n", 0},
        {"consolidate: Yes\n", 0},       {"consolidate = no\n", 1},      {"consolidateX = y\n", 1},
        {"#consolidate = y\n", 1},       {"consolidate\n", 1},           {"consolidate = y\nconsolidate = n\n", 1},
        {"hub_address = 10.0.0.5\n", 1},
    };
    char path[] = "/tmp/xlt_conf_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        FILE *f = fopen(path, "w");
        fputs(c.text, f);
        fclose(f);
        g_consolidate = 1;
        read_config_file(path);
        EXPECT_EQ(g_consolidate, c.flag);
    }
    EXPECT_STREQ(xlt_hub_address, "10.0.0.5");
    unlink(path);
    g_consolidate = 0;
    read_config_file("/nonexistent/zv.conf");
    EXPECT_EQ(g_consolidate, 0); // default kept
}

TEST(Options, DebugLettersToggle)
{
    struct Case {
        const char *letters;
        int engine, oscreen, packet;
    } cases[] = {{"ee", 0, 0, 0}, {"a", 1, 1, 1}, {"aep", 0, 1, 0}, {"qx", 0, 0, 0}, {"o", 0, 1, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.letters);
        show_engine_msg = show_oscreen = show_packet = 0;
        set_debug_flags(c.letters);
        EXPECT_EQ(show_engine_msg, c.engine);
        EXPECT_EQ(show_oscreen, c.oscreen);
        EXPECT_EQ(show_packet, c.packet);
    }
    show_engine_msg = show_oscreen = show_packet = 0;
}

TEST(KeepAlive, CreatedOnceWithOwnerOnlyModeAndNeverThroughALink)
{
    const char *path = "/tmp/xlt_ka_test";
    unlink(path);
    ASSERT_EQ(touch_keepalive("/some/dir/xlt_ka_test"), 0);
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4);
    FILE *f = fopen(path, "w"); // a changed file is left alone
    fputs("other", f);
    fclose(f);
    EXPECT_EQ(touch_keepalive("xlt_ka_test"), 0);
    ASSERT_EQ(lstat(path, &st), 0);
    EXPECT_EQ(st.st_size, 5);
    unlink(path);
    ASSERT_EQ(symlink("/tmp/xlt_ka_target", path), 0);
    EXPECT_EQ(touch_keepalive("xlt_ka_test"), 0);
    EXPECT_NE(access("/tmp/xlt_ka_target", F_OK), 0); // the link was not followed
    unlink(path);
    EXPECT_EQ(touch_keepalive("a_program_name_far_too_long_for_it"), -1);
}

TEST(Strings, TrimAndFixedWidthNumbers)
{
    char a[] = "  two words  ";
    EXPECT_STREQ(trim(a), "two words");
    EXPECT_EQ(a[10], '\0');
    char b[] = "   ";
    EXPECT_STREQ(trim(b), "");
    EXPECT_EQ(atoi_n(" 12345", 4), 123);
    EXPECT_EQ(atoi_n("-7x", 5), -7);
    EXPECT_EQ(atoi_n("99", 0), 0);
    char d[6];
    clear_strcpy(d, sizeof d, "overlong");
    EXPECT_STREQ(d, "overl");
}
} // namespace
