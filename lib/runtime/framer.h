// FRAMER: cuts a byte stream into frames that begin with a start character
// and end with an end character plus trailer_len trailer bytes, accepted by a
// check callback and handed to a deliver callback. State 4 (raw) passes every
// chunk through unchanged.
//
// Two ways of finding the frame end:
//  - by end character (default): at an end character (and its trailer) the
//    check decides whether the frame is complete; otherwise collecting goes on.
//  - by length (frame_size set): the frame's own header says how long it is.
//    frame_size(buf, n) returns the frame's total size once the first n bytes
//    tell it, 0 while more bytes are needed, -1 when buf cannot start a frame.
//    A frame larger than bufsize, or one the check refuses at its full size,
//    is dropped and the reader resynchronises at the next start character
//    after the failed start, so bytes already collected are searched again
//    and no following frame is swallowed. The hub frame reader works this way.
#pragma once

#include <cstdio>

enum {
    FRAMER_HUNT = 0,
    FRAMER_TRAILER = 2,
    FRAMER_COLLECT = 3,
    FRAMER_RAW = 4,
};

constexpr int FRAMER_MAX_CHARS = 8;

struct FRAMER {
    int start_len;
    int end_len; // only the first end character is tested when reading
    int trailer_len;
    int resync;  // non-zero: a start character inside a frame restarts it
    int bufsize; // the largest frame
    int state;
    int len; // bytes of the current frame in buf
    int trailer_left;
    unsigned char *buf;
    char start_chars[FRAMER_MAX_CHARS];
    char end_chars[FRAMER_MAX_CHARS];
    void (*deliver)(const unsigned char *frame, int len);
    int (*check)(const unsigned char *frame, int *len);
    // Optional: frame length from its header (see above).
    long (*frame_size)(const unsigned char *buf, int len);
    // Optional: used in place of deliver when set, with user as first argument.
    void (*deliver_ctx)(void *user, const unsigned char *frame, int len);
    void *user;
    // Frame starts dropped so far (oversize, bad length, refused by the check
    // at full size); readers compare it around FRAMER_feed to log bad input.
    long refused;
};

// When set, every chunk fed to any framer is written to it in hexadecimal.
extern FILE *framer_dump_file;

FRAMER *FRAMER_constructor(int bufsize, FILE *dump);
int FRAMER_destructor(FRAMER *f);
int FRAMER_feed(FRAMER *f, const void *bytes, int n);
int FRAMER_reset(FRAMER *f);
int FRAMER_is_start(int c, const FRAMER *f);
int FRAMER_collect_char(int c, FRAMER *f);
int FRAMER_lrc(const unsigned char *frame, int *len);
int FRAMER_check_lrc(const unsigned char *frame, int *len);
// Writes start characters, data, end characters and trailer (the LRC of the
// frame for a one-byte trailer, else zero bytes) as one whole frame.
// Returns the bytes written, or -1 when the frame did not go out whole.
long FRAMER_write(int fd, const FRAMER *f, const void *data, int n);
