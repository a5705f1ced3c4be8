// Golden bytes of the hub header and every payload record, and round trips.
#include "runtime/zvwire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// n zero bytes with the given bytes written at their offsets.
Bytes golden(size_t n, std::initializer_list<std::pair<size_t, Bytes>> parts)
{
    // Bytes not listed stay zero, so comparing with the result also checks that gaps and unused
    // tails are zero. Each part must fit within n, as the copy has no bounds check.
    Bytes b(n, 0);
    for (auto &[off, bytes] : parts)
        std::copy(bytes.begin(), bytes.end(), b.begin() + off);
    return b;
}

// The terminating NUL is left out, so expected texts cover only their characters.
Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }

TEST(ZvWire, FrameGoldenBytes)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, ZV_MSG_TRIP, ZV_ID_TRIP, 3, 2, "loop:12");
    // The payload is the closing pair "}~" itself, so decoding works only when the end is found
    // through len.
    const uint8_t data[2] = {0x7D, 0x7E};
    uint8_t out[64];
    // 1 start byte + 16 bytes of numbers + 20 of tag + 2 of payload + 2 end bytes = 41. The return
    // value is the size used, not the size of the buffer.
    ASSERT_EQ(zvwire_frame_encode(&h, data, out, sizeof out), 41);
    Bytes want = {'{', 0x03, 0,   0, 0, 0x04, 0, 0, 0, 0x03, 0, 0, 0, 0x02, 0, 0, 0,    'l',  'o', 'o', 'p',
                  ':', '1',  '2', 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0x7D, 0x7E, '}', '~'};
    EXPECT_EQ(Bytes(out, out + 41), want);

    ZV_HDR back;
    const uint8_t *d = nullptr;
    ASSERT_EQ(zvwire_frame_decode(out, 41, &back, &d), 0);
    EXPECT_EQ(back.type, 3);
    EXPECT_EQ(back.id, 4);
    EXPECT_EQ(back.flags, 3);
    EXPECT_EQ(back.len, 2);
    // The decoder hands back a pointer into the frame, not a copy: the payload starts at 1 + 36 =
    // 37 and lives only as long as the frame buffer.
    EXPECT_EQ(d, out + 37);
    // One byte more than the tag on the wire, because zvwire_tag_text adds the NUL that a full
    // 20-byte tag lacks.
    char tag[21];
    EXPECT_STREQ(zvwire_tag_text(&back, tag), "loop:12");
}

TEST(ZvWire, NegativeFieldsAndLongTag)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, -1, 0x1000, -2, 0, "abcdefghijklmnopqrstuvwxyz");
    uint8_t out[39];
    // A null payload is accepted here because len is 0; with a len of 2 it is refused in the next
    // test. The buffer has exactly the 39 bytes needed.
    ASSERT_EQ(zvwire_frame_encode(&h, nullptr, out, sizeof out), 39);
    // Type -1, id 0x1000 and flags -2 as little-endian two's complement: -2 is 0xFFFFFFFE, sent as
    // FE FF FF FF.
    EXPECT_EQ(Bytes(out + 1, out + 13), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(out + 17, out + 37), text("abcdefghijklmnopqrst")); // cut, no NUL
    ZV_HDR back;
    const uint8_t *d;
    ASSERT_EQ(zvwire_frame_decode(out, 39, &back, &d), 0);
    char tag[21];
    EXPECT_STREQ(zvwire_tag_text(&back, tag), "abcdefghijklmnopqrst");
}

TEST(ZvWire, FrameDecodeRejects)
{
    ZV_HDR h;
    zvwire_hdr_set(&h, 1, 8, 0, 2, nullptr);
    uint8_t ok[41];
    const uint8_t data[2] = {1, 2};
    ASSERT_EQ(zvwire_frame_encode(&h, data, ok, sizeof ok), 41);
    const uint8_t *d;
    ZV_HDR back;
    // Each case starts from a good 41-byte frame with len 2, overwrites one byte at the given
    // offset and passes n as the frame's size. Where only the size is wrong, the byte written is
    // the "{" already there.
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
        size_t n;
    } cases[] = {
        {"no start", 0, 'x', 41},
        {"no }", 39, 'x', 41},
        {"no ~", 40, 'x', 41},
        {"len too big", 13, 3, 41},
        {"len negative", 16, 0x80, 41},
        {"short", 0, '{', 40},
        {"too short for header", 0, '{', 38},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps one case's damage out of the next.
        uint8_t f[41];
        memcpy(f, ok, sizeof f);
        f[c.at] = c.value;
        EXPECT_EQ(zvwire_frame_decode(f, c.n, &back, &d), -1) << c.what;
    }
    EXPECT_EQ(zvwire_frame_encode(&h, data, ok, 40), -1) << "does not fit";
    EXPECT_EQ(zvwire_frame_encode(&h, nullptr, ok, 41), -1) << "no data";
    h.len = -1;
    EXPECT_EQ(zvwire_frame_encode(&h, data, ok, 41), -1) << "negative len";
}

TEST(ZvWire, FrameSizeNeverOverflows)
{
    EXPECT_EQ(zvwire_frame_size(0), 39u);
    EXPECT_EQ(zvwire_frame_size(336), 375u);
    // No real frame has size 0, since the smallest is 39, so 0 can stand for a negative length.
    EXPECT_EQ(zvwire_frame_size(-1), 0u);
    // The sum, 2147483686, no longer fits a signed 32-bit integer and so has to be done in size_t.
    EXPECT_EQ(zvwire_frame_size(INT32_MAX), size_t(INT32_MAX) + 39);
}

TEST(ZvWire, CodGoldenBytes)
{
    ZV_COD c{};
    c.type = ZV_COD_ORDER_ITEM;
    c.order_no = 0x1234;
    c.item_id = 7;
    c.display_id = 8;
    c.qty = 2;
    c.family = 9;
    // -150 is 0xFFFFFF6A, which gives 6A FF FF FF in the expected bytes.
    c.price = -150;
    c.uprice = 1.5f; // 0x3FC00000
    strcpy(c.mnemonic, "BIG MAC");
    // "BIG MAC" ends at index 7, so this byte is leftover memory. The expected record has zero
    // there: what follows the NUL must not reach the wire.
    c.mnemonic[10] = 'z'; // after the NUL: not sent
    uint8_t out[ZV_COD_SIZE];
    zvwire_cod_encode(&c, out);
    // Eight 4-byte fields fill offsets 0 to 31 and the text takes the other 76 bytes, 108 in all.
    // The float goes out as its IEEE bit pattern, low byte first.
    Bytes want = golden(108, {{0, {1, 0, 0, 0}},
                              {4, {0x34, 0x12, 0, 0}},
                              {8, {7, 0, 0, 0}},
                              {12, {8, 0, 0, 0}},
                              {16, {2, 0, 0, 0}},
                              {20, {9, 0, 0, 0}},
                              {24, {0x6A, 0xFF, 0xFF, 0xFF}},
                              {28, {0, 0, 0xC0, 0x3F}},
                              {32, text("BIG MAC")}});
    EXPECT_EQ(Bytes(out, out + 108), want);

    ZV_COD back;
    ASSERT_EQ(zvwire_cod_decode(out, 108, &back), 0);
    EXPECT_EQ(back.price, -150);
    EXPECT_EQ(back.uprice, 1.5f);
    EXPECT_STREQ(back.mnemonic, "BIG MAC");
    EXPECT_EQ(zvwire_cod_decode(out, 107, &back), -1);
    // One byte too many is refused just like one too few: the size must match exactly.
    EXPECT_EQ(zvwire_cod_decode(out, 109, &back), -1);
}

// Texts from a POS may hold control bytes (serial noise, escape sequences):
// a record goes out with printable characters only, a tab as a blank; a
// tender keeps the numbers after its text.
TEST(ZvWire, CodTextGoesOutPrintable)
{
    // Control bytes are dropped one by one, not as sequences: after ESC is removed, "[2J" stays as
    // ordinary text. DEL goes too, while bytes from 0x80 up pass, so the UTF-8 letter survives.
    struct Case {
        const char *in, *out;
    } cases[] = {{"KET\nCHUP", "KETCHUP"},
                 {"KET\x1b[2J\aCHUP", "KET[2JCHUP"},
                 {"\x11NO\tONION\x13", "NO ONION"},
                 {"DEL\x7f", "DEL"},
                 {"CAF\xc3\xa9", "CAF\xc3\xa9"}};
    for (const Case &k : cases) {
        ZV_COD c{};
        c.type = ZV_COD_ORDER_CONDIMENT;
        strcpy(c.mnemonic, k.in);
        uint8_t out[ZV_COD_SIZE];
        zvwire_cod_encode(&c, out);
        ZV_COD back;
        ASSERT_EQ(zvwire_cod_decode(out, sizeof out, &back), 0);
        EXPECT_STREQ(back.mnemonic, k.out) << k.in;
        // Dropping characters shortens the text, so the freed places up to the end of the field
        // must be zero, not old characters.
        for (size_t i = strlen(k.out); i < ZV_COD_MNEMONIC_SIZE; i++)
            EXPECT_EQ(out[32 + i], 0) << k.in << " byte " << i;
    }
    ZV_COD t{};
    t.type = ZV_COD_ORDER_TENDER;
    strcpy(t.mnemonic, "CA\rSH");
    // The numbers stored behind a tender's text have values such as 5 and 7 that would count as
    // control characters. They must stay at their offsets, 64 and 74, even though the text before
    // them gets shorter.
    t.mnemonic[64] = 5;
    t.mnemonic[74] = 7;
    uint8_t out[ZV_COD_SIZE];
    zvwire_cod_encode(&t, out);
    EXPECT_EQ(Bytes(out + 32, out + 38), (Bytes{'C', 'A', 'S', 'H', 0, 0}));
    EXPECT_EQ(out[32 + 64], 5);
    EXPECT_EQ(out[32 + 74], 7);
    EXPECT_EQ(out[32 + 75], 0);
}

TEST(ZvWire, CodUnterminatedMnemonicIsTerminatedInMemory)
{
    uint8_t in[ZV_COD_SIZE];
    memset(in, 'A', sizeof in);
    ZV_COD c;
    ASSERT_EQ(zvwire_cod_decode(in, sizeof in, &c), 0);
    // The field has 76 bytes and the decoder gives up the last one for the NUL, so 75 characters
    // remain.
    EXPECT_EQ(strlen(c.mnemonic), 75u);
}

TEST(ZvWire, VehicleReportGoldenBytes)
{
    ZV_ORX_ORDER_EVENT r{};
    r.flags = ZV_ORX_DRIVEOFF_FLG;
    r.event[ZV_ORX_ORDER].on = {0x5F000001, 250000};  // 250000 = 0x03D090
    r.event[ZV_ORX_ORDER].off = {0x5F000010, 999999}; // 0x0F423F
    r.event[ZV_ORX_SERVE].off = {-2, 1};
    uint8_t out[ZV_ORX_SIZE];
    zvwire_orx_encode(&r, out);
    // After 4 bytes of flags each event takes 16: on and off, each as seconds and microseconds.
    // Event 1 thus starts at 4 + 16 = 20 with its off time at 28, and the off time of event 4 is
    // at 4 + 64 + 8 = 76.
    Bytes want = golden(100, {{0, {1, 0, 0, 0}},
                              {20, {0x01, 0, 0, 0x5F, 0x90, 0xD0, 0x03, 0}},
                              {28, {0x10, 0, 0, 0x5F, 0x3F, 0x42, 0x0F, 0}},
                              {76, {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}}});
    EXPECT_EQ(Bytes(out, out + 100), want); // greet never stamped: 84..99 zero

    ZV_ORX_ORDER_EVENT back;
    ASSERT_EQ(zvwire_orx_decode(out, 100, &back), 0);
    EXPECT_EQ(back.flags, 1u);
    EXPECT_EQ(back.event[1].on.tv_sec, 0x5F000001);
    EXPECT_EQ(back.event[1].off.tv_usec, 999999);
    EXPECT_EQ(back.event[4].off.tv_sec, -2);
    EXPECT_EQ(zvwire_orx_decode(out, 99, &back), -1);
}

TEST(ZvWire, TimesKeepLow32BitsOnTheWire)
{
    // 2040-01-01 does not fit a signed 32-bit second count; the wire keeps the
    // low 32 bits and reading them back gives the wrapped value, not garbage.
    struct timeval tv = {2208988800LL, 5};
    uint8_t b[8];
    zvwire_put_time(b, &tv);
    // 2208988800 is 0x83AA7E80. Read back as a signed 32-bit value it becomes 2208988800 -
    // 4294967296 = -2085978496.
    EXPECT_EQ(Bytes(b, b + 8), (Bytes{0x80, 0x7E, 0xAA, 0x83, 5, 0, 0, 0}));
    struct timeval back;
    zvwire_get_time(b, &back);
    EXPECT_EQ(back.tv_sec, int64_t(int32_t(0x83AA7E80u)));
}

TEST(ZvWire, PromoGoldenBytes)
{
    ZV_PROMO p{};
    p.mode = 1;
    p.begin = {0x61000000, 1};
    p.end = {0x61000005, 2};
    // Eight different bytes, so that a swapped or cut half would show in the expected bytes.
    p.binder_id = 0x0102030405060708LL;
    uint8_t out[ZV_PROMO_SIZE];
    // Filling the buffer with a non-zero value first shows that the encoder itself writes the
    // zeros; bytes it skipped would still be 0xAA.
    memset(out, 0xAA, sizeof out);
    zvwire_promo_encode(&p, out);
    Bytes want = golden(276, {{0, {1, 0, 0, 0}},
                              {4, {0, 0, 0, 0x61, 1, 0, 0, 0}},
                              {12, {5, 0, 0, 0x61, 2, 0, 0, 0}},
                              {20, {8, 7, 6, 5, 4, 3, 2, 1}}});
    EXPECT_EQ(Bytes(out, out + 276), want);

    ZV_PROMO back;
    ASSERT_EQ(zvwire_promo_decode(out, 276, &back), 0);
    EXPECT_EQ(back.binder_id, 0x0102030405060708LL);
    EXPECT_EQ(back.end.tv_usec, 2);
    EXPECT_EQ(zvwire_promo_decode(out, 275, &back), -1);
}

TEST(ZvWire, DbChangeGoldenBytes)
{
    ZV_DB_CHANGE d;
    zvwire_db_change_set(&d, ZV_DB_UPDATE, "main", "order_tbl", -3);
    uint8_t out[ZV_DB_CHANGE_SIZE];
    memset(out, 0xAA, sizeof out);
    zvwire_db_change_encode(&d, out);
    // The database name has 256 bytes from offset 4 and the table name 66 from 260, which ends at
    // 326. Two zero bytes follow, so that the 64-bit row id starts at 328, a multiple of 8.
    Bytes want = golden(336, {{0, {2, 0, 0, 0}},
                              {4, text("main")},
                              {260, text("order_tbl")},
                              {328, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}});
    EXPECT_EQ(Bytes(out, out + 336), want);

    ZV_DB_CHANGE back;
    ASSERT_EQ(zvwire_db_change_decode(out, 336, &back), 0);
    EXPECT_STREQ(back.db_name, "main");
    EXPECT_STREQ(back.tbl_name, "order_tbl");
    EXPECT_EQ(back.rowid, -3);
    EXPECT_EQ(zvwire_db_change_decode(out, 335, &back), -1);
}

TEST(ZvWire, DbChangeNamesCut)
{
    std::string db(300, 'd'), tbl(100, 't');
    ZV_DB_CHANGE d;
    zvwire_db_change_set(&d, ZV_DB_INSERT, db.c_str(), tbl.c_str(), 1);
    // Overlong names are cut to the field size less one for the NUL: 256 gives 255 and 66 gives
    // 65.
    EXPECT_EQ(strlen(d.db_name), 255u);
    EXPECT_EQ(strlen(d.tbl_name), 65u);
    uint8_t out[ZV_DB_CHANGE_SIZE];
    zvwire_db_change_encode(&d, out);
    EXPECT_EQ(out[4 + 255], 0);
    EXPECT_EQ(out[260 + 64], 't');
    EXPECT_EQ(out[260 + 65], 0);
    // A peer's notice without terminators still reads back terminated.
    memset(out, 'x', sizeof out);
    ZV_DB_CHANGE back;
    ASSERT_EQ(zvwire_db_change_decode(out, sizeof out, &back), 0);
    EXPECT_EQ(strlen(back.db_name), 255u);
    EXPECT_EQ(strlen(back.tbl_name), 65u);
}

TEST(ZvWire, PayloadSizes)
{
    EXPECT_EQ(zvwire_payload_size(ZV_MSG_COD), 108);
    EXPECT_EQ(zvwire_payload_size(ZV_MSG_ORX), 100);
    EXPECT_EQ(zvwire_payload_size(ZV_MSG_PROMO), 276);
    EXPECT_EQ(zvwire_payload_size(ZV_MSG_DB_CHANGE), 336);
    // -1 means that the type has no fixed size. zvmsg_payload_ok must not take it for a length to
    // compare with.
    EXPECT_EQ(zvwire_payload_size(ZV_MSG_POS_REPLY), -1);
}
} // namespace
