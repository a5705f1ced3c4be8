// Field-by-field little-endian codecs of the hub header and payload records.
#include "runtime/zvwire.h"

#include <bit>
#include <cstring>
#include <limits>

#include "runtime/strutil.h"

// Field offsets of each record on the wire; the sums pin the record sizes.
namespace {
// Eight 4-byte fields come before the text: 8 * 4 = 32, and 32 + 76 = 108.
constexpr size_t COD_MNEMONIC = 32;
static_assert(COD_MNEMONIC + ZV_COD_MNEMONIC_SIZE == ZV_COD_SIZE);

// After the 4 flag bytes each event takes two 8-byte times, ON then OFF: 4 + 16 * 6 = 100.
constexpr size_t ORX_EVENTS = 4, ORX_EVENT_SIZE = 16;
static_assert(ORX_EVENTS + ORX_EVENT_SIZE * ZV_ORX_EVENTS == ZV_ORX_SIZE);

// The mode takes 4 bytes, and the two times and the binder id 8 each, which puts PROMO_ZERO at 28;
// the 248 bytes from there on carry no field and go out as zeros.
constexpr size_t PROMO_BEGIN = 4, PROMO_END = 12, PROMO_BINDER = 20, PROMO_ZERO = 28;
static_assert(PROMO_ZERO + 248 == ZV_PROMO_SIZE);

// The offsets work out to 4, 260, 326 and 328. The two pad bytes after the 66-byte table name are
// part of the format: dropping them would move rowid.
constexpr size_t DB_NAME = 4, DB_TBL = DB_NAME + ZV_DB_NAME_SIZE, DB_PAD = DB_TBL + ZV_DB_TBL_NAME_SIZE,
                 DB_ROWID = DB_PAD + 2;
static_assert(DB_ROWID + 8 == ZV_DB_CHANGE_SIZE);

static_assert(1 + ZV_HDR_SIZE == ZV_FRAME_DATA_OFFSET);
static_assert(ZV_FRAME_DATA_OFFSET + 2 == ZV_FRAME_OVERHEAD);
static_assert(4 * 4 + ZV_TAG_SIZE == ZV_HDR_SIZE);
// The database notice is the largest fixed record, so this one check shows that all four fit a
// reader's buffer: 336 against 512 - 39 = 473.
static_assert(ZV_DB_CHANGE_SIZE <= ZV_MSG_MAX_DATA);
// The float codec sends the raw bit pattern, so a float must be a 4-byte IEEE 754 value on the
// host.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

// Copies text up to max characters into a field of size bytes, zero-padded.
void put_text(uint8_t *field, size_t size, size_t max, const char *text)
{
    // Clearing the whole field first means no old bytes of the caller's buffer follow a short
    // text, and a null text leaves the field all zero.
    memset(field, 0, size);
    if (text)
        memcpy(field, text, strnlen(text, max));
}

// Reads a text field into dst of the same size, always NUL-terminated.
void get_text(char *dst, const uint8_t *field, size_t size)
{
    // Both sides must have size bytes. A field filled to its end loses its last character to the
    // terminator.
    memcpy(dst, field, size);
    dst[size - 1] = '\0';
}
} // namespace

void zvwire_put_f32(uint8_t *p, float v) { zvwire_put_u32(p, std::bit_cast<uint32_t>(v)); }
float zvwire_get_f32(const uint8_t *p) { return std::bit_cast<float>(zvwire_get_u32(p)); }

void zvwire_put_time(uint8_t *p, const struct timeval *tv)
{
    // Going through unsigned types makes the cut to 32 bits well defined: 4294967301 seconds (2^32
    // + 5) goes out as 5.
    zvwire_put_u32(p, uint32_t(uint64_t(tv->tv_sec)));
    zvwire_put_i32(p + 4, int32_t(tv->tv_usec));
}

void zvwire_get_time(const uint8_t *p, struct timeval *tv)
{
    // The seconds are read as signed, so times before 1970 survive the round trip, while a value
    // of 2^31 or more comes back negative.
    tv->tv_sec = zvwire_get_i32(p);
    tv->tv_usec = zvwire_get_i32(p + 4);
}

void zvwire_hdr_set(ZV_HDR *h, int32_t type, int32_t id, int32_t flags, int32_t len, const char *tag)
{
    h->type = type;
    h->id = id;
    h->flags = flags;
    h->len = len;
    // The tag is cleared first so that a shorter one is NUL-padded; one of 20 characters fills the
    // array and leaves no terminator.
    memset(h->tag, 0, sizeof h->tag);
    if (tag)
        memcpy(h->tag, tag, strnlen(tag, ZV_TAG_SIZE));
}

void zvwire_hdr_encode(const ZV_HDR *h, uint8_t out[ZV_HDR_SIZE])
{
    zvwire_put_i32(out, h->type);
    zvwire_put_i32(out + 4, h->id);
    zvwire_put_i32(out + 8, h->flags);
    zvwire_put_i32(out + 12, h->len);
    memcpy(out + 16, h->tag, ZV_TAG_SIZE);
}

void zvwire_hdr_decode(const uint8_t in[ZV_HDR_SIZE], ZV_HDR *h)
{
    h->type = zvwire_get_i32(in);
    h->id = zvwire_get_i32(in + 4);
    h->flags = zvwire_get_i32(in + 8);
    h->len = zvwire_get_i32(in + 12);
    memcpy(h->tag, in + 16, ZV_TAG_SIZE);
}

const char *zvwire_tag_text(const ZV_HDR *h, char out[ZV_TAG_SIZE + 1])
{
    // The bound matters because a full tag has no NUL; n is then 20 and the terminator lands in
    // out[20], the 21st byte.
    size_t n = strnlen(h->tag, ZV_TAG_SIZE);
    memcpy(out, h->tag, n);
    out[n] = '\0';
    return out;
}

size_t zvwire_frame_size(int64_t len)
{
    // The sign is tested before the cast, which would turn a negative length into a huge size.
    // Returning 0 is unambiguous, since even an empty frame takes 39 bytes.
    if (len < 0 || uint64_t(len) > std::numeric_limits<size_t>::max() - ZV_FRAME_OVERHEAD)
        return 0;
    return size_t(len) + ZV_FRAME_OVERHEAD;
}

long zvwire_frame_encode(const ZV_HDR *h, const void *data, uint8_t *out, size_t cap)
{
    size_t total = zvwire_frame_size(h->len);
    // Everything is checked before the first write, so out is untouched on -1. A length of 108
    // needs a cap of at least 147.
    if (total == 0 || total > cap || (h->len > 0 && !data))
        return -1;
    out[0] = '{';
    zvwire_hdr_encode(h, out + 1);
    if (h->len > 0)
        memcpy(out + ZV_FRAME_DATA_OFFSET, data, size_t(h->len));
    // Counted from the end, the trailer follows the data directly: for len 0 the two bytes are at
    // 37 and 38, for len 108 at 145 and 146.
    out[total - 2] = '}';
    out[total - 1] = '~';
    return long(total);
}

int zvwire_frame_decode(const uint8_t *frame, size_t n, ZV_HDR *h, const uint8_t **data)
{
    // The minimum size comes first: it keeps the read of the length field and the n - 2 and n - 1
    // indexes below inside the frame.
    if (n < ZV_FRAME_OVERHEAD || frame[0] != '{')
        return -1;
    int32_t len = zvwire_get_i32(frame + ZV_FRAME_LEN_OFFSET);
    // The size must match exactly, so both a cut-off frame and one with extra bytes behind it are
    // refused: len 108 is accepted only with n = 147.
    if (len < 0 || zvwire_frame_size(len) != n || frame[n - 2] != '}' || frame[n - 1] != '~')
        return -1;
    // The outputs are set only once all checks have passed. No data is copied, so *data is valid
    // only as long as the frame buffer is.
    zvwire_hdr_decode(frame + 1, h);
    *data = frame + ZV_FRAME_DATA_OFFSET;
    return 0;
}

long zvwire_payload_size(int32_t type)
{
    switch (type) {
    case ZV_MSG_COD:
        return long(ZV_COD_SIZE);
    case ZV_MSG_ORX:
        return long(ZV_ORX_SIZE);
    case ZV_MSG_PROMO:
        return long(ZV_PROMO_SIZE);
    case ZV_MSG_DB_CHANGE:
        return long(ZV_DB_CHANGE_SIZE);
    default:
        return -1;
    }
}

void zvwire_cod_encode(const ZV_COD *c, uint8_t out[ZV_COD_SIZE])
{
    zvwire_put_i32(out, c->type);
    zvwire_put_i32(out + 4, c->order_no);
    zvwire_put_i32(out + 8, c->item_id);
    zvwire_put_i32(out + 12, c->display_id);
    zvwire_put_i32(out + 16, c->qty);
    zvwire_put_i32(out + 20, c->family);
    zvwire_put_i32(out + 24, c->price);
    zvwire_put_f32(out + 28, c->uprice);
    // A record's text reaches the order display, the database and head
    // office: it goes out with printable characters only, whoever built it.
    char text[ZV_COD_MNEMONIC_SIZE];
    // len is at most 75, which leaves one byte of text for a terminator.
    size_t len = strnlen(c->mnemonic, ZV_COD_MNEMONIC_SIZE - 1);
    str_printable_copy(text, c->mnemonic, len);
    // This has to run before the tender copy below, as it zeroes the whole field; for other types
    // the bytes after the text stay zero. With a 10-character tender text, that copy then fills
    // field bytes 11 to 74 and leaves byte 75 zero.
    put_text(out + COD_MNEMONIC, ZV_COD_MNEMONIC_SIZE, ZV_COD_MNEMONIC_SIZE - 1, text);
    // A tender may carry numbers after its text (the Compris POS puts three
    // int32 in the last 12 bytes): the bytes after the text's end go out as
    // they are, the last byte staying the terminator.
    if (c->type == ZV_COD_ORDER_TENDER && len + 1 < ZV_COD_MNEMONIC_SIZE - 1)
        memcpy(out + COD_MNEMONIC + len + 1, c->mnemonic + len + 1, ZV_COD_MNEMONIC_SIZE - 2 - len);
}

int zvwire_cod_decode(const uint8_t *in, size_t n, ZV_COD *c)
{
    if (n != ZV_COD_SIZE)
        return -1;
    c->type = zvwire_get_i32(in);
    c->order_no = zvwire_get_i32(in + 4);
    c->item_id = zvwire_get_i32(in + 8);
    c->display_id = zvwire_get_i32(in + 12);
    c->qty = zvwire_get_i32(in + 16);
    c->family = zvwire_get_i32(in + 20);
    c->price = zvwire_get_i32(in + 24);
    c->uprice = zvwire_get_f32(in + 28);
    // All 76 bytes are taken over, not just the text, so numbers a tender carries behind its
    // terminator reach mnemonic too.
    get_text(c->mnemonic, in + COD_MNEMONIC, ZV_COD_MNEMONIC_SIZE);
    return 0;
}

void zvwire_orx_encode(const ZV_ORX_ORDER_EVENT *r, uint8_t out[ZV_ORX_SIZE])
{
    zvwire_put_u32(out, r->flags);
    for (size_t i = 0; i < ZV_ORX_EVENTS; i++) {
        // Event 4 (ZV_ORX_SERVE), for example, starts at 4 + 16 * 4 = 68, with ON at 68 and OFF at
        // 76.
        uint8_t *p = out + ORX_EVENTS + ORX_EVENT_SIZE * i;
        zvwire_put_time(p, &r->event[i].on);
        zvwire_put_time(p + 8, &r->event[i].off);
    }
}

int zvwire_orx_decode(const uint8_t *in, size_t n, ZV_ORX_ORDER_EVENT *r)
{
    if (n != ZV_ORX_SIZE)
        return -1;
    r->flags = zvwire_get_u32(in);
    for (size_t i = 0; i < ZV_ORX_EVENTS; i++) {
        const uint8_t *p = in + ORX_EVENTS + ORX_EVENT_SIZE * i;
        zvwire_get_time(p, &r->event[i].on);
        zvwire_get_time(p + 8, &r->event[i].off);
    }
    return 0;
}

void zvwire_promo_encode(const ZV_PROMO *p, uint8_t out[ZV_PROMO_SIZE])
{
    // No later line writes the bytes from PROMO_ZERO on; without this they would carry whatever
    // the caller's buffer held.
    memset(out, 0, ZV_PROMO_SIZE);
    zvwire_put_i32(out, p->mode);
    zvwire_put_time(out + PROMO_BEGIN, &p->begin);
    zvwire_put_time(out + PROMO_END, &p->end);
    zvwire_put_i64(out + PROMO_BINDER, p->binder_id);
}

int zvwire_promo_decode(const uint8_t *in, size_t n, ZV_PROMO *p)
{
    if (n != ZV_PROMO_SIZE)
        return -1;
    p->mode = zvwire_get_i32(in);
    zvwire_get_time(in + PROMO_BEGIN, &p->begin);
    zvwire_get_time(in + PROMO_END, &p->end);
    p->binder_id = zvwire_get_i64(in + PROMO_BINDER);
    return 0;
}

void zvwire_db_change_encode(const ZV_DB_CHANGE *d, uint8_t out[ZV_DB_CHANGE_SIZE])
{
    zvwire_put_i32(out, d->op);
    put_text(out + DB_NAME, ZV_DB_NAME_SIZE, ZV_DB_NAME_SIZE - 1, d->db_name);
    put_text(out + DB_TBL, ZV_DB_TBL_NAME_SIZE, ZV_DB_TBL_NAME_SIZE - 1, d->tbl_name);
    // The record is not cleared as a whole, so the pad bytes need their own writes to keep stale
    // buffer contents off the wire.
    out[DB_PAD] = 0;
    out[DB_PAD + 1] = 0;
    zvwire_put_i64(out + DB_ROWID, d->rowid);
}

int zvwire_db_change_decode(const uint8_t *in, size_t n, ZV_DB_CHANGE *d)
{
    if (n != ZV_DB_CHANGE_SIZE)
        return -1;
    d->op = zvwire_get_i32(in);
    get_text(d->db_name, in + DB_NAME, ZV_DB_NAME_SIZE);
    get_text(d->tbl_name, in + DB_TBL, ZV_DB_TBL_NAME_SIZE);
    d->rowid = zvwire_get_i64(in + DB_ROWID);
    return 0;
}

void zvwire_db_change_set(ZV_DB_CHANGE *d, int32_t op, const char *db_name, const char *tbl_name, int64_t rowid)
{
    // Clearing first also terminates the names, as the copies below stop one byte short of each
    // array. The names must therefore not point into d itself.
    memset(d, 0, sizeof *d);
    d->op = op;
    if (db_name)
        memcpy(d->db_name, db_name, strnlen(db_name, ZV_DB_NAME_SIZE - 1));
    if (tbl_name)
        memcpy(d->tbl_name, tbl_name, strnlen(tbl_name, ZV_DB_TBL_NAME_SIZE - 1));
    d->rowid = rowid;
}
