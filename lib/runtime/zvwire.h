// Hub wire format: message types, class bits, the payload records and their
// codecs. Every hub frame and payload of the suite is read and written here,
// field by field in little-endian order; no struct is ever copied to or from
// the wire. Times are 32-bit seconds on the wire and struct timeval (64-bit
// seconds) in memory.
//
// Frame on the wire: "{" + 36-byte header + len data bytes + "}" + "~".
//   header: type i32, id i32, flags i32, len i32, tag char[20] (NUL-padded,
//   not necessarily NUL-terminated)
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// Message types (the header's type field).
enum : int32_t {
    ZV_MSG_COD = 1,
    ZV_MSG_TRIP = 3,
    ZV_MSG_TOD = 4,
    ZV_MSG_RELOAD = 5,
    ZV_MSG_REGISTER = 6,
    ZV_MSG_UNREGISTER = 8,
    ZV_MSG_ORX = 9,
    ZV_MSG_POS_REPLY = 10,
    ZV_MSG_GREET = 12,
    ZV_MSG_SLEEP = 13,
    ZV_MSG_WAKEUP = 14,
    ZV_MSG_PROMO = 15,
    ZV_MSG_DB_CHANGE = 16,
};

// Class bits: message ids and registration masks.
enum : int32_t {
    ZV_ID_KOPA = 0x1,
    ZV_ID_STATS = 0x2,
    ZV_ID_TRIP = 0x4,
    ZV_ID_RPORT = 0x8,
    ZV_ID_TEST = 0x10,
    ZV_ID_TOD = 0x20,
    ZV_ID_ORX = 0x40,
    ZV_ID_DATABASE = 0x80,
    ZV_POS_DATA = 0x1000,
};

// COD record kinds (ZV_COD.type).
enum : int32_t {
    ZV_COD_ORDER_ITEM = 1,
    ZV_COD_ORDER_TAX = 2,
    ZV_COD_ORDER_TOTAL = 3,
    ZV_COD_ORDER_START = 4,
    ZV_COD_ORDER_FINISH = 5,
    ZV_COD_ORDER_CONDIMENT = 6,
    ZV_COD_ORDER_CLEAR = 7,
    ZV_COD_ORDER_MODIFIER = 8,
    ZV_COD_ORDER_DISCOUNT = 9,
    ZV_COD_ORDER_VOID = 10,
    ZV_COD_ORDER_GRILL = 11,
    ZV_COD_ORDER_MESSAGE = 12, // order message text in mnemonic
    ZV_COD_CLOSE = 13,
    ZV_COD_CANCEL_ORDER = 14,
    ZV_COD_ITEM_DISCOUNT = 15,
    ZV_COD_REGISTER_DESCRIPTOR = 16,
    ZV_COD_CLEAR_ORDER = 17,
    ZV_COD_SUGGESTIVE_SELL = 18,
    ZV_COD_ORDER_TENDER = 55,
    ZV_COD_ORDER_SERVE = 66,
};

// Header flags of a ZV_MSG_COD message.
enum : int32_t {
    ZV_COD_BATCH_FLG = 0x1,
    ZV_COD_SUBMODIFIER_FLG = 0x2,
    ZV_COD_QUESTIONABLE_FLG = 0x4,
};

// ZV_ORX_ORDER_EVENT.flags
enum : uint32_t { ZV_ORX_DRIVEOFF_FLG = 0x1 };

// ZV_DB_CHANGE.op
enum : int32_t { ZV_DB_INSERT = 0, ZV_DB_DELETE = 1, ZV_DB_UPDATE = 2 };

// Sizes on the wire.
constexpr size_t ZV_TAG_SIZE = 20;
constexpr size_t ZV_HDR_SIZE = 36;          // header without the "{"
constexpr size_t ZV_FRAME_OVERHEAD = 39;    // "{" + header + "}" + "~"
constexpr size_t ZV_FRAME_DATA_OFFSET = 37; // data begins here in a frame
constexpr size_t ZV_FRAME_LEN_OFFSET = 13;  // the len field in a frame
constexpr size_t ZV_FRAME_MAX = 512;        // the readers' frame buffer
constexpr size_t ZV_MSG_MAX_DATA = ZV_FRAME_MAX - ZV_FRAME_OVERHEAD;
constexpr size_t ZV_COD_SIZE = 108;
constexpr size_t ZV_COD_MNEMONIC_SIZE = 76;
constexpr size_t ZV_ORX_SIZE = 100;
constexpr size_t ZV_ORX_EVENTS = 6;
constexpr size_t ZV_PROMO_SIZE = 276;
constexpr size_t ZV_DB_CHANGE_SIZE = 336;
constexpr size_t ZV_DB_NAME_SIZE = 256;
constexpr size_t ZV_DB_TBL_NAME_SIZE = 66;

// Event indexes of a VEHICLE report.
enum { ZV_ORX_PREVIEW = 0, ZV_ORX_ORDER = 1, ZV_ORX_PAY = 2, ZV_ORX_PRESERVE = 3, ZV_ORX_SERVE = 4, ZV_ORX_GREET = 5 };

// ---- In-memory records ------------------------------------------------------

// Hub message header. tag holds up to 20 characters, NUL-padded; it is not
// NUL-terminated when 20 characters long (see zvwire_tag_text).
struct ZV_HDR {
    int32_t type;
    int32_t id;
    int32_t flags;
    int32_t len;
    char tag[ZV_TAG_SIZE];
};

// One order line of a translator. mnemonic is always NUL-terminated in
// memory (decode forces the last byte to 0).
struct ZV_COD {
    int32_t type;
    int32_t order_no;
    int32_t item_id;
    int32_t display_id;
    int32_t qty;
    int32_t family;
    int32_t price; // cents
    float uprice;  // currency units
    char mnemonic[ZV_COD_MNEMONIC_SIZE];
};

// VEHICLE report: ON and OFF time of each event (0/0 when never stamped).
struct ZV_ORX_EVENT_TIMES {
    struct timeval on;
    struct timeval off;
};
struct ZV_ORX_ORDER_EVENT {
    uint32_t flags;
    ZV_ORX_EVENT_TIMES event[ZV_ORX_EVENTS];
};

// Promotion impression. mode: 0 PRESELL, 1 POP, 2 ORDER_SCROLL_TEXT,
// 3 SUGGSELL, 4 POSTSELL.
struct ZV_PROMO {
    int32_t mode;
    struct timeval begin;
    struct timeval end;
    int64_t binder_id;
};

// Database change notice. Names are always NUL-terminated in memory.
struct ZV_DB_CHANGE {
    int32_t op;
    char db_name[ZV_DB_NAME_SIZE];
    char tbl_name[ZV_DB_TBL_NAME_SIZE];
    int64_t rowid;
};

// ---- Little-endian field access ---------------------------------------------

inline void zvwire_put_u32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t zvwire_get_u32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void zvwire_put_i32(uint8_t *p, int32_t v) { zvwire_put_u32(p, uint32_t(v)); }
inline int32_t zvwire_get_i32(const uint8_t *p) { return int32_t(zvwire_get_u32(p)); }
inline void zvwire_put_u64(uint8_t *p, uint64_t v)
{
    zvwire_put_u32(p, uint32_t(v));
    zvwire_put_u32(p + 4, uint32_t(v >> 32));
}
inline uint64_t zvwire_get_u64(const uint8_t *p)
{
    return uint64_t(zvwire_get_u32(p)) | uint64_t(zvwire_get_u32(p + 4)) << 32;
}
inline void zvwire_put_i64(uint8_t *p, int64_t v) { zvwire_put_u64(p, uint64_t(v)); }
inline int64_t zvwire_get_i64(const uint8_t *p) { return int64_t(zvwire_get_u64(p)); }
void zvwire_put_f32(uint8_t *p, float v);
float zvwire_get_f32(const uint8_t *p);
// A time as 32-bit seconds and 32-bit microseconds. Seconds outside the
// 32-bit range keep their low 32 bits (the wire format cannot hold more).
void zvwire_put_time(uint8_t *p, const struct timeval *tv);
void zvwire_get_time(const uint8_t *p, struct timeval *tv);

// ---- Header and frame --------------------------------------------------------

// Sets a header; tag is copied up to 20 characters and NUL-padded (null = all zero).
void zvwire_hdr_set(ZV_HDR *h, int32_t type, int32_t id, int32_t flags, int32_t len, const char *tag);
void zvwire_hdr_encode(const ZV_HDR *h, uint8_t out[ZV_HDR_SIZE]);
void zvwire_hdr_decode(const uint8_t in[ZV_HDR_SIZE], ZV_HDR *h);
// The tag as a C string: out must hold 21 bytes.
const char *zvwire_tag_text(const ZV_HDR *h, char out[ZV_TAG_SIZE + 1]);

// Frame size for a data length (len + 39); 0 when len is negative or the
// frame would not fit in a size_t.
size_t zvwire_frame_size(int64_t len);
// Writes the whole frame of h (h->len data bytes from data) into out of
// capacity cap. Returns the frame size, or -1 when h->len is negative, data
// is null with len > 0, or the frame does not fit.
long zvwire_frame_encode(const ZV_HDR *h, const void *data, uint8_t *out, size_t cap);
// Decodes a complete frame of n bytes: "{" first, "}~" at exactly len + 37,
// n = len + 39. Returns 0 and sets h and *data (pointing into frame), or -1.
int zvwire_frame_decode(const uint8_t *frame, size_t n, ZV_HDR *h, const uint8_t **data);

// The data length a type's payload must have: 108, 100, 276 or 336 for the
// record-carrying types, -1 for types whose data length is not fixed.
long zvwire_payload_size(int32_t type);

// ---- Payload records ---------------------------------------------------------
// Each encode writes exactly the record's size into out. Each decode returns
// 0, or -1 (out untouched) when n is not the record's size.

void zvwire_cod_encode(const ZV_COD *c, uint8_t out[ZV_COD_SIZE]);
int zvwire_cod_decode(const uint8_t *in, size_t n, ZV_COD *c);
void zvwire_orx_encode(const ZV_ORX_ORDER_EVENT *r, uint8_t out[ZV_ORX_SIZE]);
int zvwire_orx_decode(const uint8_t *in, size_t n, ZV_ORX_ORDER_EVENT *r);
void zvwire_promo_encode(const ZV_PROMO *p, uint8_t out[ZV_PROMO_SIZE]);
int zvwire_promo_decode(const uint8_t *in, size_t n, ZV_PROMO *p);
void zvwire_db_change_encode(const ZV_DB_CHANGE *d, uint8_t out[ZV_DB_CHANGE_SIZE]);
int zvwire_db_change_decode(const uint8_t *in, size_t n, ZV_DB_CHANGE *d);
// Fills a notice: names cut to 255 and 65 characters (null = empty).
void zvwire_db_change_set(ZV_DB_CHANGE *d, int32_t op, const char *db_name, const char *tbl_name, int64_t rowid);
