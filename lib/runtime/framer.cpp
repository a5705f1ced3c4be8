// Byte-stream framer.
#include "runtime/framer.h"

#include "runtime/fdwrite.h"

#include <cstdlib>
#include <cstring>

FILE *framer_dump_file = nullptr;

FRAMER *FRAMER_constructor(int bufsize, FILE *dump)
{
    framer_dump_file = dump;
    if (bufsize <= 0)
        return nullptr;
    FRAMER *f = static_cast<FRAMER *>(calloc(1, sizeof *f));
    if (!f)
        return nullptr;
    f->buf = static_cast<unsigned char *>(malloc(size_t(bufsize)));
    if (!f->buf) {
        free(f);
        return nullptr;
    }
    f->bufsize = bufsize;
    return f;
}

int FRAMER_destructor(FRAMER *f)
{
    if (f) {
        free(f->buf);
        free(f);
    }
    return 0;
}

int FRAMER_reset(FRAMER *f)
{
    f->state = FRAMER_HUNT;
    f->len = 0;
    return 0;
}

int FRAMER_is_start(int c, const FRAMER *f)
{
    for (int i = 0; i < f->start_len && i < FRAMER_MAX_CHARS; i++)
        if (f->start_chars[i] == char(c))
            return 1;
    return 0;
}

static int is_end(int c, const FRAMER *f) { return f->end_len > 0 && f->end_chars[0] == char(c); }

static void deliver(FRAMER *f, const unsigned char *frame, int len)
{
    if (f->deliver_ctx)
        f->deliver_ctx(f->user, frame, len);
    else if (f->deliver)
        f->deliver(frame, len);
}

static int check(FRAMER *f, const unsigned char *frame, int *len) { return f->check ? f->check(frame, len) : 0; }

int FRAMER_collect_char(int c, FRAMER *f)
{
    if (is_end(c, f)) {
        if (f->trailer_len == 0)
            return 1;
        f->trailer_left = f->trailer_len;
        f->state = FRAMER_TRAILER;
        return 0;
    }
    if (f->resync && FRAMER_is_start(c, f)) {
        f->buf[0] = static_cast<unsigned char>(c);
        f->len = 1;
        f->state = FRAMER_COLLECT;
    }
    return 0;
}

static void dump_chunk(const unsigned char *p, int n)
{
    for (int i = 0; i < n; i++) {
        fprintf(framer_dump_file, "%02x ", p[i]);
        if (i % 16 == 15)
            fputc('\n', framer_dump_file);
    }
    fputc('\n', framer_dump_file);
}

// The check refused the frame after its trailer: the end character was data.
// An end character among the trailer bytes may be the real one, so the trailer
// count restarts from the first such byte.
static void rearm_after_refusal(FRAMER *f)
{
    f->state = FRAMER_COLLECT;
    for (int p = f->len - f->trailer_len; p < f->len; p++) {
        if (is_end(f->buf[p], f)) {
            f->state = FRAMER_TRAILER;
            f->trailer_left = f->trailer_len - (f->len - 1 - p);
            return;
        }
    }
}

static void complete(FRAMER *f)
{
    int n = f->len;
    if (check(f, f->buf, &n) == 0) {
        deliver(f, f->buf, n);
        f->len = 0;
        f->state = FRAMER_HUNT;
    } else if (f->state == FRAMER_TRAILER) {
        rearm_after_refusal(f);
    } else {
        f->state = FRAMER_COLLECT;
    }
}

static void feed_by_end(FRAMER *f, const unsigned char *p, int n)
{
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        if (f->len >= f->bufsize) {
            // Drop the oversize frame; the byte that overflowed it may start the next.
            f->refused++;
            f->len = 0;
            f->state = FRAMER_HUNT;
        }
        f->buf[f->len++] = c;
        switch (f->state) {
        case FRAMER_HUNT:
            if (FRAMER_is_start(c, f)) {
                f->buf[0] = c;
                f->len = 1;
                f->state = FRAMER_COLLECT;
            } else {
                f->len = 0;
            }
            break;
        case FRAMER_COLLECT:
            if (FRAMER_collect_char(c, f) == 1)
                complete(f);
            break;
        case FRAMER_TRAILER:
            if (--f->trailer_left <= 0)
                complete(f);
            break;
        default:
            f->state = FRAMER_HUNT;
            f->len = 0;
            break;
        }
    }
}

static void drop_front(FRAMER *f, int k)
{
    memmove(f->buf, f->buf + k, size_t(f->len - k));
    f->len -= k;
}

// Delivers every complete frame in span[0, n) where it lies and returns the
// bytes used up: all of them, or those before an unfinished frame.
static int parse_span(FRAMER *f, const unsigned char *span, int n)
{
    int at = 0;
    for (;;) {
        while (at < n && !FRAMER_is_start(span[at], f))
            at++;
        if (at == n)
            return n;
        int left = n - at;
        long size = f->frame_size(span + at, left);
        if (size < 0 || size > f->bufsize || (size == 0 && left >= f->bufsize)) {
            f->refused++;
            at++; // not a frame: look again from the next byte
            continue;
        }
        if (size == 0 || left < size)
            return at;
        int len = int(size);
        if (check(f, span + at, &len) == 0 && len > 0 && len <= size) {
            deliver(f, span + at, len);
            at += len;
        } else {
            f->refused++;
            at++;
        }
    }
}

// Bytes of the chunk to copy to buf, which holds an unfinished frame: just
// the rest of that frame (a byte at a time until its header, a few bytes
// long, gives its size), so that buf empties with it and the frames after it
// are read in place again.
static int bytes_to_collect(FRAMER *f, int n)
{
    int k = f->bufsize - f->len;
    if (f->len > 0) {
        long size = f->frame_size(f->buf, f->len);
        if (size == 0 && k > 1)
            k = 1;
        else if (size > f->len && size <= f->bufsize)
            k = int(size) - f->len;
    }
    return n < k ? n : k;
}

// Frames wholly inside the chunk are read from it; only an unfinished frame
// is copied to buf, to be completed by the next chunks.
static void feed_by_size(FRAMER *f, const unsigned char *p, int n)
{
    while (n > 0) {
        if (f->len == 0) {
            int used = parse_span(f, p, n);
            p += used;
            n -= used;
            if (n == 0)
                break;
        }
        int k = bytes_to_collect(f, n);
        memcpy(f->buf + f->len, p, size_t(k));
        f->len += k;
        p += k;
        n -= k;
        drop_front(f, parse_span(f, f->buf, f->len));
    }
    f->state = f->len ? FRAMER_COLLECT : FRAMER_HUNT;
}

int FRAMER_feed(FRAMER *f, const void *bytes, int n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    if (n < 0 || (n > 0 && !p))
        return 0;
    if (framer_dump_file)
        dump_chunk(p, n);
    if (f->state == FRAMER_RAW) {
        deliver(f, p, n);
        return 0;
    }
    if (f->frame_size)
        feed_by_size(f, p, n);
    else
        feed_by_end(f, p, n);
    return 0;
}

int FRAMER_lrc(const unsigned char *frame, int *len)
{
    int lrc = 0;
    for (int i = 1; i <= *len - 3; i++)
        lrc ^= frame[i];
    return *len <= 3 ? 0 : lrc;
}

int FRAMER_check_lrc(const unsigned char *frame, int *len)
{
    if (*len < 1)
        return 1;
    return frame[*len - 1] == FRAMER_lrc(frame, len) ? 0 : 1;
}

long FRAMER_write(int fd, const FRAMER *f, const void *data, int n)
{
    if (n < 0 || (n > 0 && !data))
        return -1;
    int sl = f->start_len < 0 ? 0 : f->start_len > FRAMER_MAX_CHARS ? FRAMER_MAX_CHARS : f->start_len;
    int el = f->end_len < 0 ? 0 : f->end_len > FRAMER_MAX_CHARS ? FRAMER_MAX_CHARS : f->end_len;
    int tl = f->trailer_len < 0 ? 0 : f->trailer_len;
    size_t total = size_t(sl) + size_t(n) + size_t(el) + size_t(tl);
    unsigned char *frame = static_cast<unsigned char *>(calloc(1, total ? total : 1));
    if (!frame)
        return -1;
    size_t at = 0;
    memcpy(frame, f->start_chars, size_t(sl));
    at += size_t(sl);
    if (n > 0)
        memcpy(frame + at, data, size_t(n));
    at += size_t(n);
    memcpy(frame + at, f->end_chars, size_t(el));
    at += size_t(el);
    if (tl == 1) {
        int len = int(total);
        frame[at] = static_cast<unsigned char>(FRAMER_lrc(frame, &len));
    }
    long r = FDWRITE_all(fd, frame, total);
    free(frame);
    return r;
}
