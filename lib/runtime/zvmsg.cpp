// Hub message reader and senders.
#include "runtime/zvmsg.h"

#include "runtime/errlog.h"
#include "runtime/fdwrite.h"
#include "runtime/strutil.h"

#include <cstdlib>
#include <cstring>

// The length is tested before decoding, so the decoder is not called on less than an empty frame.
// The decoded header and data pointer are thrown away; only the verdict counts, and *len is left
// as it was.
int zvmsg_frame_check(const unsigned char *frame, int *len)
{
    if (!frame || !len || *len < int(ZV_FRAME_OVERHEAD))
        return 1;
    ZV_HDR h;
    const uint8_t *data;
    return zvwire_frame_decode(frame, size_t(*len), &h, &data) == 0 ? 0 : 1;
}

long zvmsg_frame_size(const unsigned char *buf, int n)
{
    // All four bytes of the len field must have arrived before they are read; 0 asks the framer to
    // wait for more.
    if (n < int(ZV_FRAME_LEN_OFFSET + 4))
        return 0;
    int32_t len = zvwire_get_i32(buf + ZV_FRAME_LEN_OFFSET);
    if (len < 0)
        return -1;
    // A len field of 100 gives 139, and an empty message gives 39.
    return long(zvwire_frame_size(len));
}

// Holds the settings both openers share. It sets no delivery callback, so each opener must add its
// own before bytes are fed in.
static FRAMER *open_reader(int bufsize)
{
    FRAMER *f = FRAMER_constructor(bufsize, nullptr);
    if (!f)
        return nullptr;
    f->start_len = 1;
    f->start_chars[0] = '{';
    f->end_len = 1;
    f->end_chars[0] = '}';
    f->trailer_len = 1;
    f->resync = 0;
    // The two callbacks divide the work: frame_size finds the end from the len field, so a "}"
    // inside the data does not end the frame, and check then confirms the whole frame.
    f->check = zvmsg_frame_check;
    f->frame_size = zvmsg_frame_size;
    return f;
}

FRAMER *zv_io_open(int bufsize, void (*deliver)(const unsigned char *frame, int len))
{
    FRAMER *f = open_reader(bufsize);
    if (f)
        f->deliver = deliver;
    return f;
}

FRAMER *zv_io_open_ctx(int bufsize, void (*deliver)(void *user, const unsigned char *frame, int len), void *user)
{
    FRAMER *f = open_reader(bufsize);
    if (f) {
        f->deliver_ctx = deliver;
        // Just the pointer is kept, so what user points at must last as long as frames are
        // delivered.
        f->user = user;
    }
    return f;
}

ZV_MSG *new_zvmsg(int type, int id, int flags, int len, const void *data)
{
    if (len < 0)
        return nullptr;
    // Header and data share one block, so one free() releases both. Zeroed memory gives the empty
    // tag, and zero data bytes when len is positive but data is null.
    ZV_MSG *m = static_cast<ZV_MSG *>(calloc(1, sizeof(ZV_MSG) + size_t(len)));
    if (!m)
        return nullptr;
    m->type = type;
    m->id = id;
    m->flags = flags;
    m->len = len;
    if (data && len > 0)
        memcpy(m->data, data, size_t(len));
    return m;
}

ZV_MSG *zvmsg_from_frame(const unsigned char *frame, int n)
{
    ZV_HDR h;
    const uint8_t *data;
    // A negative n must be refused before the cast, which would turn it into a huge size.
    if (!frame || n < 0 || zvwire_frame_decode(frame, size_t(n), &h, &data) != 0)
        return nullptr;
    ZV_MSG *m = new_zvmsg(h.type, h.id, h.flags, h.len, data);
    // new_zvmsg takes no tag, so the tag is copied afterwards at its full fixed size, with no
    // terminator needed.
    if (m)
        memcpy(m->tag, h.tag, ZV_TAG_SIZE);
    return m;
}

// Assembles the frame in one buffer and writes it whole: the frame size, or -1.
static long send_frame(int fd, const ZV_HDR *h, const void *data)
{
    // Refused before anything is written, so a bad argument leaves the connection's stream
    // untouched.
    if (fd < 0 || h->len < 0 || (h->len > 0 && !data))
        return -1;
    size_t total = zvwire_frame_size(h->len);
    uint8_t small[ZV_FRAME_MAX];
    // Frames up to ZV_FRAME_MAX bytes use the stack; a larger one needs the heap and is freed
    // below.
    uint8_t *frame = total <= sizeof small ? small : static_cast<uint8_t *>(malloc(total));
    if (!frame)
        return -1;
    long r = zvwire_frame_encode(h, data, frame, total);
    if (r > 0)
        r = FDWRITE_all(fd, frame, total);
    if (frame != small)
        free(frame);
    return r;
}

long send_zvmsg(int fd, const ZV_MSG *m)
{
    if (!m)
        return 0;
    ZV_HDR h;
    zvwire_hdr_set(&h, m->type, m->id, m->flags, m->len, nullptr);
    // Copied raw, so a tag taken from a received frame goes out unchanged, even bytes after a
    // zero.
    memcpy(h.tag, m->tag, ZV_TAG_SIZE);
    long r = send_frame(fd, &h, m->data);
    // Here 0 means failure, whereas send_zvmsgx returns 0 for success.
    return r < 0 ? 0 : r;
}

int send_zvmsgx(int fd, int id, int type, int flags, const char *tag, const void *data, int len)
{
    // Null data with a len of 16 therefore sends an empty 39-byte frame instead of failing in
    // send_frame.
    if (!data)
        len = 0;
    ZV_HDR h;
    zvwire_hdr_set(&h, type, id, flags, len, tag);
    return send_frame(fd, &h, data) < 0 ? -1 : 0;
}

int send_zvreg(int fd, const char *name, int id, int mask)
{
    if (send_zvmsgx(fd, id, ZV_MSG_REGISTER, mask, name, nullptr, 0) != 0) {
        ERRLOG_report_errno("unable to register with server");
        return -1;
    }
    return 0;
}

int send_zvmsg_type8(int fd) { return send_zvmsgx(fd, 0, ZV_MSG_UNREGISTER, 0, nullptr, nullptr, 0); }

void print_zvmsg(const ZV_MSG *m)
{
    if (!debug_mode || !m)
        return;
    printf("zvmsg: type=%d id=%d flags=%d len=%d\n", m->type, m->id, m->flags, m->len);
    const char *data = reinterpret_cast<const char *>(m->data);
    // The data carries no terminator of its own, so the test and the print are both bounded by
    // len.
    if (m->len > 0 && str_is_printable(data, size_t(m->len)))
        printf("       data=%.*s\n", int(strnlen(data, size_t(m->len))), data);
    fflush(stdout);
}

// Like the three senders below, encodes the record into a byte array of its wire size, so struct
// padding never reaches the hub. The other three send flags 0.
int send_zv_cod(int fd, int flags, const char *tag, const ZV_COD *c)
{
    uint8_t b[ZV_COD_SIZE];
    zvwire_cod_encode(c, b);
    return send_zvmsgx(fd, ZV_ID_RPORT, ZV_MSG_COD, flags, tag, b, int(sizeof b));
}

int send_zv_orx(int fd, const char *tag, const ZV_ORX_ORDER_EVENT *r)
{
    uint8_t b[ZV_ORX_SIZE];
    zvwire_orx_encode(r, b);
    return send_zvmsgx(fd, ZV_ID_ORX, ZV_MSG_ORX, 0, tag, b, int(sizeof b));
}

int send_zv_promo(int fd, const char *tag, const ZV_PROMO *p)
{
    uint8_t b[ZV_PROMO_SIZE];
    zvwire_promo_encode(p, b);
    return send_zvmsgx(fd, ZV_ID_KOPA, ZV_MSG_PROMO, 0, tag, b, int(sizeof b));
}

int send_zv_db_change(int fd, const char *tag, const ZV_DB_CHANGE *d)
{
    uint8_t b[ZV_DB_CHANGE_SIZE];
    zvwire_db_change_encode(d, b);
    return send_zvmsgx(fd, ZV_ID_DATABASE, ZV_MSG_DB_CHANGE, 0, tag, b, int(sizeof b));
}

// Shared by both log calls below, whose arguments must keep this order, with want as a long.
#define PAYLOAD_DROPPED "%s: type %d message with %d data bytes (want %ld) dropped"

// Only judges and logs; the caller must itself skip the message when this returns 0.
int zvmsg_payload_ok(const ZV_HDR *h, const char *who, LOGLIMIT *limit)
{
    long want = zvwire_payload_size(h->type);
    if (want < 0 || h->len == want)
        return 1;
    const char *name = who ? who : "zvmsg";
    if (limit)
        LOGLIMIT_report_at(limit, nullptr, 0, PAYLOAD_DROPPED, name, h->type, h->len, want);
    else
        ERRLOG_report(PAYLOAD_DROPPED, name, h->type, h->len, want);
    return 0;
}
