// Fuzzes the hub frame reader and the broadcast stripper of raw POS data.
// The first input byte sets the chunk size; the rest is the byte stream.
// Checks: every delivered frame decodes and fits the reader's buffer; the
// reader delivers the same frames and refuses the same starts whether the
// stream comes whole or in chunks; the stripper gives the same bytes whatever
// the chunking, never more bytes than went in, and every byte it removes
// belongs to a broadcast frame count.
#include "runtime/hubstrip.h"
#include "runtime/zvmsg.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct Read {
    int bufsize;
    std::vector<std::string> frames;
};

static void check_frame(void *user, const unsigned char *frame, int n)
{
    auto *r = static_cast<Read *>(user);
    ZV_HDR h;
    const uint8_t *data;
    if (n > r->bufsize || zvwire_frame_decode(frame, size_t(n), &h, &data) != 0)
        abort();
    r->frames.emplace_back(reinterpret_cast<const char *>(frame), size_t(n));
    ZV_COD c;
    ZV_ORX_ORDER_EVENT o;
    ZV_PROMO p;
    ZV_DB_CHANGE d;
    zvwire_cod_decode(data, size_t(h.len), &c);
    zvwire_orx_decode(data, size_t(h.len), &o);
    zvwire_promo_decode(data, size_t(h.len), &p);
    zvwire_db_change_decode(data, size_t(h.len), &d);
}

// Feeds the stream in chunks of `chunk` bytes; -1 when no reader was made.
static int read_frames(const uint8_t *in, size_t n, size_t chunk, Read *r, long *refused)
{
    FRAMER *f = zv_io_open_ctx(r->bufsize, check_frame, r);
    if (!f)
        return -1;
    for (size_t at = 0; at < n; at += chunk)
        FRAMER_feed(f, in + at, int(n - at < chunk ? n - at : chunk));
    *refused = f->refused;
    FRAMER_destructor(f);
    return 0;
}

static std::string strip(const uint8_t *in, size_t n, size_t chunk, int *removed)
{
    HUBSTRIP s;
    HUBSTRIP_init(&s);
    std::string out;
    std::vector<uint8_t> buf(chunk + HUBSTRIP_HOLD_MAX);
    for (size_t at = 0; at < n; at += chunk) {
        size_t k = n - at < chunk ? n - at : chunk;
        int w = HUBSTRIP_feed(&s, in + at, int(k), buf.data());
        out.append(reinterpret_cast<char *>(buf.data()), size_t(w));
    }
    int w = HUBSTRIP_flush(&s, buf.data());
    out.append(reinterpret_cast<char *>(buf.data()), size_t(w));
    *removed = s.frames_removed;
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t chunk = data[0] % 64 + 1;
    data++;
    size--;

    int bufsize = chunk % 2 ? int(ZV_FRAME_MAX) : 375;
    long refused_whole = 0, refused_chunked = 0;
    Read whole_read{bufsize, {}}, chunked_read{bufsize, {}};
    if (read_frames(data, size, size ? size : 1, &whole_read, &refused_whole) != 0 ||
        read_frames(data, size, chunk, &chunked_read, &refused_chunked) != 0)
        return 0;
    if (whole_read.frames != chunked_read.frames || refused_whole != refused_chunked)
        abort();

    int removed_whole = 0, removed_chunked = 0;
    std::string whole = strip(data, size, size ? size : 1, &removed_whole);
    std::string chunked = strip(data, size, chunk, &removed_chunked);
    if (whole != chunked || removed_whole != removed_chunked ||
        whole.size() + size_t(removed_whole) * HUBSTRIP_FRAME != size)
        abort();
    return 0;
}
