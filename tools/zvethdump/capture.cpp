/*
 * Writes and reads streams of timed records through zlib's gzip file interface. On the writing
 * side a record is filled by one of the set functions, encoded into a flat buffer and handed to
 * gzwrite in one call. On the reading side CAPTURE_read takes the header first, then the fields
 * its kind calls for, all through fill(), whose result body_status() turns into the caller's
 * status. The reader's offset counts uncompressed bytes and lets messages name the start of the
 * record at fault. CAPTURE_read_block shares that offset but ignores record boundaries.
 */
#include "capture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "runtime/zvwire.h"

FILE *CAPTURE_messages = stderr;

// Expands to two arguments, for the "%s:%d" that leads each message.
#define AT __FILE_NAME__, __LINE__

namespace {

// Indexed by event code. Entry 0 is null because codes start at 1, so look names up through
// CAPTURE_event_name, which checks the range.
const char *const EVENT_NAMES[CAPTURE_EVENT_MAX + 1] = {
    nullptr,      "Loop#1 ON", "Loop#1 OFF", "Loop#2 ON", "Loop#2 OFF", "Loop#3 ON",
    "Loop#3 OFF", "Loop#4 ON", "Loop#4 OFF", "Mic ON",    "Mic OFF",
};

// zlib's text for the file's error, or the system's when zlib says so.
const char *gz_error_text(gzFile gz)
{
    int errnum = Z_OK;
    const char *text = gzerror(gz, &errnum);
    return errnum == Z_ERRNO ? strerror(errno) : text;
}

// How a read of a fixed size ended: all bytes read, a proper end of stream before that, a gzip
// stream that breaks off, or a read error already reported.
enum Fill { FILL_WHOLE, FILL_SHORT_END, FILL_CUT_SHORT, FILL_ERROR };

// Reads exactly n bytes. Short: the stream ended first, either cleanly or
// because the gzip stream itself was cut short.
Fill fill(CAPTURE_READER *r, uint8_t *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        int k = gzread(r->gz, buf + got, unsigned(n - got));
        if (k < 0) {
            std::fprintf(CAPTURE_messages, "%s:%d gzread() failed: %s\n", AT, gz_error_text(r->gz));
            return FILL_ERROR;
        }
        // gzread also gives 0 when the gzip stream breaks off in the middle; only the gzerror call
        // below tells that from a proper end.
        if (k == 0)
            break;
        got += size_t(k);
    }
    // Counted even when the read falls short, so CAPTURE_read can tell an end between records from
    // one inside a header.
    r->offset += got;
    if (got == n)
        return FILL_WHOLE;
    int errnum = Z_OK;
    gzerror(r->gz, &errnum);
    if (errnum == Z_BUF_ERROR)
        return FILL_CUT_SHORT;
    // An error such as damaged data can show up here rather than as a negative count, once the
    // bytes before it were handed out.
    if (errnum != Z_OK && errnum != Z_STREAM_END) {
        std::fprintf(CAPTURE_messages, "%s:%d gzread() failed: %s\n", AT, gz_error_text(r->gz));
        return FILL_ERROR;
    }
    return FILL_SHORT_END;
}

// The offset passed in is the start of the record, not the place where reading stopped.
CAPTURE_STATUS refuse(const CAPTURE_READER *r, uint64_t at)
{
    std::fprintf(CAPTURE_messages, "%s:%d capture file \"%s\" refused at offset %llu.\n", AT, r->path,
                 (unsigned long long)at);
    return CAPTURE_BAD;
}

CAPTURE_STATUS cut_short(const CAPTURE_READER *r, uint64_t at)
{
    std::fprintf(CAPTURE_messages,
                 "%s:%d capture file \"%s\" was cut short at offset %llu: read up to its last whole record.\n", AT,
                 r->path, (unsigned long long)at);
    return CAPTURE_CUT_SHORT;
}

// The rest of a record after its header: a short read is the end of a
// stream that was cut short, or a record the file does not hold whole.
CAPTURE_STATUS body_status(const CAPTURE_READER *r, Fill f, uint64_t at)
{
    switch (f) {
    case FILL_WHOLE:
        return CAPTURE_OK;
    case FILL_CUT_SHORT:
        return cut_short(r, at);
    case FILL_ERROR:
        return CAPTURE_READ_ERROR;
    case FILL_SHORT_END:
        break;
    }
    // The stream ended properly but inside a record, so the file is refused rather than treated as
    // cut short.
    std::fprintf(CAPTURE_messages, "%s:%d unexpected EOF encountered.\n", AT);
    return refuse(r, at);
}

// Fills in the reader even when gz is null, so that CAPTURE_close can be called after a failed
// open. Callers leave the reason for a failure in errno; 0 there is reported as lack of memory.
int start_reading(CAPTURE_READER *r, gzFile gz, const char *name)
{
    // Names longer than 255 bytes are cut to fit.
    std::snprintf(r->path, sizeof r->path, "%s", name);
    r->offset = 0;
    r->gz = gz;
    r->unknown_log = {};
    // The stream is taken at open time: changing CAPTURE_messages later does not move this log's
    // lines.
    r->unknown_log.to = CAPTURE_messages;
    if (!gz) {
        std::fprintf(CAPTURE_messages, "%s:%d gzopen(\"%s\") failed: %s\n", AT, name,
                     errno ? strerror(errno) : "out of memory");
        return -1;
    }
    return 0;
}

} // namespace

void CAPTURE_set_pos(CAPTURE_RECORD *r, uint32_t delay, const void *data, size_t n)
{
    // The cut keeps the copy inside data and the length within 16 bits.
    if (n > CAPTURE_POS_MAX)
        n = CAPTURE_POS_MAX;
    r->delay = delay;
    r->kind = CAPTURE_KIND_POS;
    r->code = 0;
    r->length = uint16_t(n);
    std::memcpy(r->data, data, n);
}

void CAPTURE_set_event(CAPTURE_RECORD *r, uint32_t delay, uint32_t code)
{
    r->delay = delay;
    r->kind = CAPTURE_KIND_EVENT;
    r->code = code;
    r->length = 0;
}

// An event takes 6 + 4 = 10 bytes; POS data of 3 bytes takes 6 + 2 + 3 = 11. Any kind other than
// an event is laid out as POS data.
size_t CAPTURE_encode(const CAPTURE_RECORD *r, uint8_t out[CAPTURE_RECORD_MAX])
{
    zvwire_put_u32(out, r->delay);
    out[4] = uint8_t(r->kind);
    out[5] = uint8_t(r->kind >> 8);
    if (r->kind == CAPTURE_KIND_EVENT) {
        zvwire_put_u32(out + 6, r->code);
        return CAPTURE_HEADER_SIZE + 4;
    }
    // Limited again because length can hold up to 65535 in a record that was not filled by
    // CAPTURE_set_pos.
    size_t n = r->length > CAPTURE_POS_MAX ? CAPTURE_POS_MAX : r->length;
    out[6] = uint8_t(n);
    out[7] = uint8_t(n >> 8);
    std::memcpy(out + 8, r->data, n);
    return CAPTURE_HEADER_SIZE + 2 + n;
}

const char *CAPTURE_event_name(uint32_t code)
{
    return code >= 1 && code <= CAPTURE_EVENT_MAX ? EVENT_NAMES[code] : "**UNKNOWN EVENT**";
}

int CAPTURE_create(CAPTURE_WRITER *w, const char *path)
{
    // gzopen can fail for lack of memory without setting errno, so a stale value must not be left
    // to explain it.
    errno = 0;
    w->gz = gzopen(path, "wb");
    if (!w->gz) {
        std::fprintf(CAPTURE_messages, "%s:%d gzopen(\"%s\") failed: %s\n", AT, path,
                     errno ? strerror(errno) : "out of memory");
        return -1;
    }
    return 0;
}

int CAPTURE_write(CAPTURE_WRITER *w, const CAPTURE_RECORD *r)
{
    uint8_t buf[CAPTURE_RECORD_MAX];
    size_t n = CAPTURE_encode(r, buf);
    if (gzwrite(w->gz, buf, unsigned(n)) != int(n)) {
        std::fprintf(CAPTURE_messages, "%s:%d gzwrite() failed: %s\n", AT, gz_error_text(w->gz));
        return -1;
    }
    return 0;
}

int CAPTURE_sync(CAPTURE_WRITER *w)
{
    // A sync flush ends the pending deflate block on a byte boundary, so what was written can be
    // decompressed without the rest of the stream. Flushing often costs compression.
    if (gzflush(w->gz, Z_SYNC_FLUSH) != Z_OK) {
        std::fprintf(CAPTURE_messages, "%s:%d gzwrite() failed: %s\n", AT, gz_error_text(w->gz));
        return -1;
    }
    return 0;
}

int CAPTURE_finish(CAPTURE_WRITER *w)
{
    // Allows a second call, or one after a failed create.
    if (!w->gz)
        return 0;
    int rc = gzclose(w->gz);
    // gzclose frees the handle even when it fails, so it must not be used again; the message below
    // therefore takes its text from rc and not from gzerror.
    w->gz = nullptr;
    if (rc != Z_OK) {
        std::fprintf(CAPTURE_messages, "%s:%d gzclose() failed: %s\n", AT,
                     rc == Z_ERRNO ? strerror(errno) : zError(rc));
        return -1;
    }
    return 0;
}

int CAPTURE_open(CAPTURE_READER *r, const char *path)
{
    errno = 0;
    // Non-blocking, so that a FIFO named by mistake does not hang the open.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The errno of open is still set here and gives start_reading its reason.
    if (fd < 0)
        return start_reading(r, nullptr, path);
    // Back to blocking mode, so that later reads wait for data instead of failing with EAGAIN.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return CAPTURE_open_fd(r, fd, path);
}

int CAPTURE_open_fd(CAPTURE_READER *r, int fd, const char *name)
{
    errno = 0;
    gzFile gz = gzdopen(fd, "rb");
    // A failed gzdopen leaves the descriptor open, and the reader owns it by now.
    if (!gz)
        close(fd);
    return start_reading(r, gz, name);
}

CAPTURE_STATUS CAPTURE_read(CAPTURE_READER *r, CAPTURE_RECORD *rec)
{
    const uint64_t at = r->offset;
    uint8_t head[CAPTURE_HEADER_SIZE];
    Fill f = fill(r, head, sizeof head);
    // Only an end with no header byte read is the normal end of the file. Three bytes of a header
    // lead to CAPTURE_BAD, and a gzip stream that breaks off between records still gives
    // CAPTURE_CUT_SHORT.
    if (f == FILL_SHORT_END && r->offset == at)
        return CAPTURE_END;
    if (f != FILL_WHOLE)
        return body_status(r, f, at);
    rec->delay = zvwire_get_u32(head);
    // Low byte first: 0x00 then 0x10 gives 0x1000.
    rec->kind = uint16_t(head[4] | head[5] << 8);
    rec->code = 0;
    rec->length = 0;
    uint8_t field[4];
    if (rec->kind == CAPTURE_KIND_EVENT) {
        CAPTURE_STATUS s = body_status(r, fill(r, field, 4), at);
        if (s != CAPTURE_OK)
            return s;
        rec->code = zvwire_get_u32(field);
        if (rec->code == 0 || rec->code > CAPTURE_EVENT_MAX) {
            LOGLIMIT_REPORT(&r->unknown_log,
                            "Unrecognized event flags: \"0x%04lx\". File is probably not in zvethdump format.",
                            (unsigned long)rec->code);
            // The whole record has been consumed, so the next call starts at the following one;
            // delay and code stay filled in.
            return CAPTURE_SKIPPED;
        }
        return CAPTURE_OK;
    }
    if (rec->kind != CAPTURE_KIND_POS) {
        std::fprintf(CAPTURE_messages,
                     "%s:%d Unrecognized packet type: \"%hu\". File is probably not in zvethdump format.\n", AT,
                     rec->kind);
        // Without a known kind the record's size is unknown, so there is no way to find the next
        // one.
        return refuse(r, at);
    }
    CAPTURE_STATUS s = body_status(r, fill(r, field, 2), at);
    if (s != CAPTURE_OK)
        return s;
    uint16_t length = uint16_t(field[0] | field[1] << 8);
    // Must come before the read below, since a 16-bit length can reach 65535 and data holds 4096
    // bytes.
    if (length > CAPTURE_POS_MAX) {
        std::fprintf(CAPTURE_messages,
                     "%s:%d packet size %hu exceeds buffer size %lu. File is probably not in zvethdump format.\n", AT,
                     length, (unsigned long)CAPTURE_POS_MAX);
        return refuse(r, at);
    }
    s = body_status(r, fill(r, rec->data, length), at);
    if (s != CAPTURE_OK)
        return s;
    // Set only once all bytes are in; after a failed read length stays 0 although data may be
    // partly overwritten. A length of 0 is a valid, empty record.
    rec->length = length;
    return CAPTURE_OK;
}

long CAPTURE_read_block(CAPTURE_READER *r, void *buf, size_t n)
{
    int k = gzread(r->gz, buf, unsigned(n));
    if (k < 0) {
        std::fprintf(CAPTURE_messages, "%s:%d gzread() failed: %s\n", AT, gz_error_text(r->gz));
        return -1;
    }
    r->offset += unsigned(k);
    // A stream that breaks off is reported and then returned as 0, like a normal end. Asking for 0
    // bytes would look the same to the caller.
    if (k == 0) {
        int errnum = Z_OK;
        gzerror(r->gz, &errnum);
        if (errnum == Z_BUF_ERROR)
            cut_short(r, r->offset);
        else if (errnum != Z_OK && errnum != Z_STREAM_END) {
            std::fprintf(CAPTURE_messages, "%s:%d gzread() failed: %s\n", AT, gz_error_text(r->gz));
            return -1;
        }
    }
    return k;
}

int CAPTURE_close(CAPTURE_READER *r)
{
    // Comes before the test of gz, so held-back reports are flushed even if the open failed.
    LOGLIMIT_flush(&r->unknown_log);
    if (!r->gz)
        return 0;
    int rc = gzclose(r->gz);
    r->gz = nullptr;
    // gzclose gives Z_BUF_ERROR when the last read ended inside a gzip stream, which is no failure
    // to close.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::fprintf(CAPTURE_messages, "%s:%d gzclose() failed: %s\n", AT,
                     rc == Z_ERRNO ? strerror(errno) : zError(rc));
        return -1;
    }
    return 0;
}
