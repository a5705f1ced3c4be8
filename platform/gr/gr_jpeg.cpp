// JPEG files for the kit: opened only when regular, size-checked, their
// dimensions checked before decoding, decoded with an error handler that
// returns instead of ending the program.
#include <fcntl.h>

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gr_internal.h"
#include "runtime/errlog.h"

namespace {

const off_t MAX_FILE_BYTES = 32L * 1024 * 1024;
const unsigned MAX_SIDE = 8192;

// pub must stay the first member: libjpeg only knows a pointer to it, and on_error casts that
// pointer back to the whole struct.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted first, while cinfo
// still describes the error, then control goes back to the setjmp in decode.
void on_error(j_common_ptr cinfo)
{
    ErrorMgr *e = reinterpret_cast<ErrorMgr *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

void on_message(j_common_ptr) {} // warnings of a damaged file: the decode goes on

int read_file(const char *path, std::vector<unsigned char> *out)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The type is checked on
    // the open descriptor, so the check and the reading concern the same file.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        ERRLOG_REPORT_ERRNO("Picture \"%s\" cannot be opened", path);
        return -1;
    }
    struct stat st;
    const char *bad = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        bad = "not a regular file";
    else if (st.st_size <= 0 || st.st_size > MAX_FILE_BYTES)
        bad = "empty or too large";
    if (!bad) {
        out->resize((size_t)st.st_size);
        size_t got = 0;
        while (got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of file before the expected size, as when the file shrinks meanwhile, also
            // ends the loop and counts as a failure.
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        if (got != out->size())
            bad = "cannot be read";
    }
    close(fd);
    if (bad) {
        ERRLOG_REPORT("Picture \"%s\": %s.", path, bad);
        return -1;
    }
    return 0;
}

} // namespace

// Decodes into out; the vectors belong to the caller, so the error jump
// leaves no object of this frame half-changed. 0, or -1 with why set.
static int decode(const std::vector<unsigned char> &data, std::vector<unsigned char> *row, std::vector<GR_COLOR> *out,
                  unsigned *width, unsigned *height, char *why, size_t why_size)
{
    jpeg_decompress_struct cinfo;
    ErrorMgr err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error;
    err.pub.output_message = on_message;
    // Returns 0 when first called and 1 when on_error jumps here, so this block cleans up after
    // any libjpeg error in the calls below.
    if (setjmp(err.jump)) {
        snprintf(why, why_size, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from data without copying it, so the vector must stay unchanged until
    // the decoder is destroyed.
    jpeg_mem_src(&cinfo, data.data(), (unsigned long)data.size());
    jpeg_read_header(&cinfo, TRUE);
    // Only the header has been read so far; checking here bounds the allocations below to 8192 x
    // 8192 colours.
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > MAX_SIDE ||
        cinfo.image_height > MAX_SIDE) {
        snprintf(why, why_size, "%ux%u pixels, out of range", cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    // Must lie between reading the header, which sets a default, and starting the decoder, which
    // acts on it. RGB output is what makes a row w * 3 bytes.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const unsigned w = cinfo.output_width, h = cinfo.output_height;
    out->assign((size_t)w * h, 0);
    row->resize((size_t)w * 3);
    while (cinfo.output_scanline < h) {
        // jpeg_read_scanlines advances output_scanline, so the row number is taken before the
        // call.
        unsigned y = cinfo.output_scanline;
        JSAMPROW rows[1] = {row->data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        const unsigned char *px = row->data();
        GR_COLOR *to = out->data() + (size_t)y * w;
        for (unsigned x = 0; x < w; x++, px += 3)
            to[x] = GR_RGB(px[0], px[1], px[2]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *width = w;
    *height = h;
    return 0;
}

// On failure width and height are left alone, but out may already hold a partly decoded picture.
int GR_jpeg_read(const char *path, std::vector<GR_COLOR> *out, int *width, int *height)
{
    std::vector<unsigned char> data, row;
    if (read_file(path, &data) != 0)
        return -1;
    // Larger than libjpeg's longest message, so decode can copy one in full.
    char why[JMSG_LENGTH_MAX + 64];
    unsigned w = 0, h = 0;
    if (decode(data, &row, out, &w, &h, why, sizeof why) != 0) {
        ERRLOG_REPORT("Picture \"%s\" cannot be drawn: %s.", path, why);
        return -1;
    }
    *width = (int)w;
    *height = (int)h;
    return 0;
}
