// The capture-file reader of zvethdump on arbitrary bytes: read as they are
// (a file that is not gzip-compressed), or compressed first when the first
// byte is odd, so the record layer is reached through both paths. Every
// record is printed in both views of the text dump, and the same bytes are
// read again as a raw serial capture.
// Checks: a record handed out is whole and of a known kind; the offset only
// grows and never passes the bytes that went in uncompressed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include "capture.h"
#include "textdump.h"

static std::string gzip_of(const uint8_t *data, size_t size)
{
    std::string out(compressBound(uLong(size)) + 64, '\0');
    z_stream z = {};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = uInt(size);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A descriptor holding the bytes, read from its start.
static int memory_file(const std::string &bytes)
{
    int fd = memfd_create("capture", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = [] {
        FILE *f = fopen("/dev/null", "w");
        CAPTURE_messages = f;
        return f;
    }();
    if (size == 0)
        return 0;
    bool compress = data[0] & 1;
    std::string file = compress ? gzip_of(data + 1, size - 1) : std::string(reinterpret_cast<const char *>(data), size);

    CAPTURE_READER r;
    int fd = memory_file(file);
    if (fd < 0 || CAPTURE_open_fd(&r, fd, "fuzz") != 0)
        return 0;
    static CAPTURE_RECORD rec;
    TEXTDUMP_TEXAS texas;
    TEXTDUMP_texas_reset(&texas);
    uint64_t last = 0, when = 0;
    for (;;) {
        CAPTURE_STATUS s = CAPTURE_read(&r, &rec);
        if (r.offset < last || (compress && r.offset > size - 1))
            __builtin_trap();
        last = r.offset;
        if (s != CAPTURE_OK && s != CAPTURE_SKIPPED)
            break;
        when += rec.delay;
        if (s == CAPTURE_SKIPPED)
            continue;
        if (rec.kind == CAPTURE_KIND_EVENT) {
            if (rec.code < 1 || rec.code > CAPTURE_EVENT_MAX)
                __builtin_trap();
            TEXTDUMP_event(devnull, when, rec.code);
        } else if (rec.kind == CAPTURE_KIND_POS && rec.length <= CAPTURE_POS_MAX) {
            TEXTDUMP_pos(devnull, when, rec.data, rec.length);
            TEXTDUMP_texas(devnull, devnull, &texas, when, rec.data, rec.length);
        } else {
            __builtin_trap();
        }
    }
    CAPTURE_close(&r);

    fd = memory_file(file);
    if (fd < 0 || CAPTURE_open_fd(&r, fd, "fuzz") != 0)
        return 0;
    long n;
    while ((n = CAPTURE_read_block(&r, rec.data, CAPTURE_POS_MAX)) > 0)
        TEXTDUMP_texas(devnull, devnull, &texas, 0, rec.data, size_t(n));
    CAPTURE_close(&r);
    return 0;
}
