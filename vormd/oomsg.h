// OOMSG: a growable message of untagged little-endian binary fields with a
// length word in front, and its transfer over an OOSOCK as a whole message.
//
// On the wire: uint4 body length (the word itself not counted), then the
// body. Field kinds: uint2/int2 (2 bytes), uint4 (4), int8 (8, low 32-bit
// word first), cstr (the characters and a NUL). A reader knows the fields'
// order and kinds; nothing in the message names them.
#pragma once

#include <stdint.h>

#include "runtime/ptrvec.h"

struct OOSOCK;

// The largest body a receiver accepts unless it sets a smaller limit.
constexpr uint32_t OOMSG_MAX_SIZE = 10000000;
// Buffers are whole multiples of this many bytes.
constexpr uint32_t OOMSG_BLOCK = 32768;

enum {
    OOMSG_NEW_FLG = 0x1,        // the next append starts a new message
    OOMSG_DESTROYED_FLG = 0x20, // destructor ran
    OOMSG_XFERS_FLG = 0x40,     // the transfer list exists
    OOMSG_FAILED_FLG = 0x80,    // a transfer failed: appends and reads fail
};

struct OOMSG {
    uint32_t flags;
    unsigned char *buf; // the length word, then the body
    uint32_t capacity;  // bytes of buf, a multiple of OOMSG_BLOCK
    uint32_t rpos;      // offset in the body of the next field read from the front
    uint32_t max_body;  // largest body OOMSG_ttl_rcv accepts; 0: OOMSG_MAX_SIZE
    PTRVEC xfers;       // queued transfers (OOMSG_XFER*)
};

typedef void (*OOMSG_callback)(OOMSG *msg, void *user);

OOMSG *OOMSG_constructor(OOMSG *msg);
// Frees the buffer and withdraws the queued transfers from their sockets
// (their callbacks are not called).
OOMSG *OOMSG_destructor(OOMSG *msg);
// A constructed message on the heap, and its release (destructor and free).
OOMSG *OOMSG_create(void);
void OOMSG_free(OOMSG *msg);

// Bytes in the body.
uint32_t OOMSG_count(const OOMSG *msg);
// The body's bytes (OOMSG_count of them).
const unsigned char *OOMSG_body(const OOMSG *msg);

// Appenders: 0, or -1 (logged) when the buffer cannot grow or the message failed.
int OOMSG_q_uint2(OOMSG *msg, uint16_t v);
int OOMSG_q_int2(OOMSG *msg, int16_t v);
int OOMSG_q_uint4(OOMSG *msg, uint32_t v);
int OOMSG_q_int8(OOMSG *msg, int64_t v);
int OOMSG_q_cstr(OOMSG *msg, const char *s);
// Appends raw bytes (a body built elsewhere).
int OOMSG_q_bytes(OOMSG *msg, const void *bytes, uint32_t n);

// Readers from the read position: 0, or -1 when the message failed or too
// few bytes remain. A cstr is the bytes up to the first NUL of what remains;
// *out points into the message and lives as long as its body.
int OOMSG_dq_uint2(OOMSG *msg, uint16_t *out);
int OOMSG_dq_int2(OOMSG *msg, int16_t *out);
int OOMSG_dq_uint4(OOMSG *msg, uint32_t *out);
int OOMSG_dq_int8(OOMSG *msg, int64_t *out);
int OOMSG_dq_cstr(OOMSG *msg, const char **out);
// Takes the last 4 bytes of the body and shortens it by 4 (the trailer);
// -1 when fewer than 4 bytes remain after the read position.
int OOMSG_edq_uint4(OOMSG *msg, uint32_t *out);

// Queue the transfer of the whole message on sock; 0, or -1 (logged) when it
// cannot be queued. When it is done completion(msg, user) runs; when it fails
// the message is marked failed and failure(msg, user) runs. A received
// message has the read position at 0. Queuing makes the next append start a
// new message. flags: none are defined; pass 0.
int OOMSG_ttl_snd(OOMSG *msg, int flags, OOSOCK *sock, OOMSG_callback completion, OOMSG_callback failure, void *user);
int OOMSG_ttl_rcv(OOMSG *msg, int flags, OOSOCK *sock, OOMSG_callback completion, OOMSG_callback failure, void *user);
