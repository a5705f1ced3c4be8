// Hub messages: the frame reader built on FRAMER, the senders and the
// registration. Field layout and payload records are in runtime/zvwire.h.
//
// Reading: zv_io_open gives a FRAMER that is fed the bytes read from a hub
// connection and delivers each whole frame, "{" first (header at byte 1, data
// at byte 37). It reads by the len field: a len above the buffer's largest
// payload, or a frame without "}~" at exactly len + 37, is dropped and the
// reader resynchronises at the next "{" after the failed start. Frames whose
// data hold "}~" or end in "}" are delivered whole.
//
// Writing: each frame is assembled in one buffer and written whole (see
// FDWRITE_all); a frame is never left half-written on a connection.
#pragma once

#include "runtime/framer.h"
#include "runtime/loglimit.h"
#include "runtime/zvwire.h"

// A hub message in memory: the header followed by len data bytes.
struct ZV_MSG {
    int32_t type;
    int32_t id;
    int32_t flags;
    int32_t len;
    char tag[ZV_TAG_SIZE];
    unsigned char data[];
};

// Check callback of the hub reader: 0 when frame is a whole hub frame of
// *len bytes (len field + 39 = *len, "}~" at the end), else non-zero.
int zvmsg_frame_check(const unsigned char *frame, int *len);
// Size callback of the hub reader: len field + 39 once the len field has
// arrived, 0 before, -1 for a negative len field.
long zvmsg_frame_size(const unsigned char *buf, int n);

// A hub frame reader with a bufsize-byte buffer (frames up to bufsize bytes,
// so payloads up to bufsize - 39). Switches the framer hex dump off.
FRAMER *zv_io_open(int bufsize, void (*deliver)(const unsigned char *frame, int len));
// The same with a context pointer handed to deliver.
FRAMER *zv_io_open_ctx(int bufsize, void (*deliver)(void *user, const unsigned char *frame, int len), void *user);

// New message of type/id/flags with len data bytes (copied when data is
// given), tag all zero. Free with free(). Null on failure or negative len.
ZV_MSG *new_zvmsg(int type, int id, int flags, int len, const void *data);
// Decodes a whole frame into a new message (free with free()); null when the
// frame is not a whole hub frame.
ZV_MSG *zvmsg_from_frame(const unsigned char *frame, int n);

// len + 39 when the whole frame went out; 0 when fd < 0 or it did not.
long send_zvmsg(int fd, const ZV_MSG *m);
// 0 when the whole frame went out; -1 when fd < 0, len < 0 or it did not.
// tag is cut to 20 characters; null tag = zero bytes; null data = no data.
int send_zvmsgx(int fd, int id, int type, int flags, const char *tag, const void *data, int len);
// Registration (type 6, flags = mask, tag = name). 0, or -1 after logging
// "unable to register with server" with the system error text.
int send_zvreg(int fd, const char *name, int id, int mask);
// Unregistration: type 8, id 0, flags 0, no data, zero tag.
int send_zvmsg_type8(int fd);
// In debug mode, prints the header and printable data to standard output.
void print_zvmsg(const ZV_MSG *m);

// Senders of the payload records: 0, or -1 when the frame did not go out.
int send_zv_cod(int fd, int flags, const char *tag, const ZV_COD *c);
int send_zv_orx(int fd, const char *tag, const ZV_ORX_ORDER_EVENT *r);
int send_zv_promo(int fd, const char *tag, const ZV_PROMO *p);
int send_zv_db_change(int fd, const char *tag, const ZV_DB_CHANGE *d);

// For readers of record payloads: 1 when h->len is the size of h->type's
// record (or the type has no fixed size); else logs "<who>: type %d message
// with %d data bytes (want %ld) dropped" and returns 0. With limit, a peer
// that keeps sending such frames is logged through it, once a second at most.
int zvmsg_payload_ok(const ZV_HDR *h, const char *who, LOGLIMIT *limit = nullptr);
