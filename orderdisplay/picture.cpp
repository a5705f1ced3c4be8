/*
 * Turns picture files into 0xFFRRGGBB pixels in two steps: a bounded read into memory, then a
 * decode chosen by the first bytes of the data. Each decoder keeps its state in a heap job that
 * its library's callbacks can reach. A library error stores its reason in the job and jumps back
 * to the run function, which returns -1; the decode function around it then frees the library's
 * objects and passes the reason on. The run functions must therefore hold no local object with a
 * destructor, since a longjmp would skip it.
 */
#include "picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

int PICTURE_read_file(const char *path, std::vector<unsigned char> *data, std::string *why)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = std::string("cannot be opened: ") + strerror(errno);
        return -1;
    }
    struct stat st;
    int rc = -1;
    // Checks the open descriptor rather than the path, so the answers belong to the very file that
    // is read below.
    if (fstat(fd, &st) != 0) {
        *why = std::string("fstat() failed: ") + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
    } else if (st.st_size <= 0) {
        *why = "empty";
    } else if ((unsigned long long)st.st_size > PICTURE_MAX_FILE_BYTES) {
        *why = "larger than " + std::to_string(PICTURE_MAX_FILE_BYTES) + " bytes";
    } else {
        data->resize((size_t)st.st_size);
        size_t got = 0;
        // read may deliver less than asked, so it is repeated until the size from fstat is
        // reached. An interrupted call is tried again; end of file or another error ends the loop
        // with what has arrived. Bytes added to the file since fstat are not read.
        while (got < data->size()) {
            ssize_t n = read(fd, data->data() + got, data->size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        data->resize(got); // a file cut short while read is decoded as it is
        if (got > 0)
            rc = 0;
        else
            *why = "cannot be read";
    }
    close(fd);
    return rc;
}

namespace {

// Also true for a side of 0, despite the name. Sets why only when it refuses.
bool too_large(unsigned long w, unsigned long h, std::string *why)
{
    if (w > 0 && h > 0 && w <= (unsigned long)PICTURE_MAX_SIDE && h <= (unsigned long)PICTURE_MAX_SIDE)
        return false;
    *why = std::to_string(w) + "x" + std::to_string(h) + " pixels, outside 1x1 to " + std::to_string(PICTURE_MAX_SIDE) +
           "x" + std::to_string(PICTURE_MAX_SIDE);
    return true;
}

// Each channel must be 0 to 255; a larger value would spill into the next one.
uint32_t rgb(unsigned r, unsigned g, unsigned b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// ---- JPEG ---------------------------------------------------------------------------
// All state lives in the job, outside the frame of the function that calls
// setjmp, so nothing it changes is left indeterminate by a longjmp.

struct JpegJob {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr mgr;
    jmp_buf jump;
    std::string reason;
    std::vector<unsigned char> row;
};

// libjpeg requires that its error handler does not return, hence the longjmp to the setjmp in
// run_jpeg. The message is copied first because text is gone after the jump.
void jpeg_fail(j_common_ptr cinfo)
{
    auto *job = static_cast<JpegJob *>(cinfo->client_data);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    job->reason = text;
    longjmp(job->jump, 1);
}

// Warnings about broken image data (the file ends early, bad codes) end
// the decode: such a picture is shown as gray blocks otherwise.
void jpeg_note(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        jpeg_fail(cinfo);
        break;
    default:
        break;
    }
}

// The smallest scale num/8 at which w x h still covers the shown size.
unsigned scale_eighths(unsigned w, unsigned h, int show_w, int show_h)
{
    // Rounds up as libjpeg does for its output size. A 1600x1200 picture shown at 800x600 gives
    // 600x450 at num = 3, too small, and exactly 800x600 at num = 4. A picture smaller than the
    // shown size ends at 8, its full size.
    for (unsigned num = 1; num < 8; num++)
        if ((w * num + 7) / 8 >= (unsigned)show_w && (h * num + 7) / 8 >= (unsigned)show_h)
            return num;
    return 8;
}

int run_jpeg(JpegJob *job, const unsigned char *data, size_t size, int show_w, int show_h, PICTURE *out)
{
    // Returns 0 when called directly and 1 when jpeg_fail jumps here, so it must come before any
    // libjpeg call that can fail.
    if (setjmp(job->jump))
        return -1;
    jpeg_create_decompress(&job->cinfo);
    jpeg_mem_src(&job->cinfo, data, (unsigned long)size);
    jpeg_read_header(&job->cinfo, TRUE);
    if (too_large(job->cinfo.image_width, job->cinfo.image_height, &job->reason))
        return -1;
    job->cinfo.scale_num = scale_eighths(job->cinfo.image_width, job->cinfo.image_height, show_w, show_h);
    job->cinfo.scale_denom = 8;
    job->cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&job->cinfo);
    if (job->cinfo.output_components != 3) {
        job->reason = "unexpected colour components";
        return -1;
    }
    // The output size is known only after jpeg_start_decompress has applied the scale; the
    // header's size would be too large here.
    out->width = (int)job->cinfo.output_width;
    out->height = (int)job->cinfo.output_height;
    out->pixels.resize((size_t)out->width * (size_t)out->height);
    job->row.resize((size_t)out->width * 3);
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW r = job->row.data();
        // Must be computed before jpeg_read_scanlines, which advances output_scanline.
        uint32_t *px = out->pixels.data() + (size_t)job->cinfo.output_scanline * (size_t)out->width;
        if (jpeg_read_scanlines(&job->cinfo, &r, 1) != 1) {
            job->reason = "no scanline";
            return -1;
        }
        for (int x = 0; x < out->width; x++)
            px[x] = rgb(r[3 * x], r[3 * x + 1], r[3 * x + 2]);
    }
    // Reads on to the end marker, so a file cut off after its last row still fails here through
    // jpeg_note.
    jpeg_finish_decompress(&job->cinfo);
    return 0;
}

int decode_jpeg(const unsigned char *data, size_t size, int show_w, int show_h, PICTURE *out, std::string *why)
{
    // The parentheses zero the C structs, which have no constructor of their own.
    auto *job = new JpegJob();
    // Set before run_jpeg because jpeg_fail finds the job through it; jpeg_create_decompress keeps
    // both client_data and err.
    job->cinfo.client_data = job;
    job->cinfo.err = jpeg_std_error(&job->mgr);
    job->mgr.error_exit = jpeg_fail;
    job->mgr.emit_message = jpeg_note;
    int rc = run_jpeg(job, data, size, show_w, show_h, out);
    jpeg_destroy_decompress(&job->cinfo);
    if (rc != 0)
        *why = "JPEG: " + job->reason;
    delete job;
    return rc;
}

// ---- PNG -----------------------------------------------------------------------------

struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const unsigned char *data = nullptr;
    size_t size = 0, at = 0;
    std::string reason;
    std::vector<png_bytep> rows;
};

// Must not return to libpng either; the jump ends at the setjmp in run_png.
void png_fail(png_structp png, png_const_charp message)
{
    auto *job = static_cast<PngJob *>(png_get_error_ptr(png));
    job->reason = message;
    png_longjmp(png, 1);
}

void png_note(png_structp, png_const_charp) {} // benign: unknown chunks, profiles

void png_take(png_structp png, png_bytep to, size_t n)
{
    auto *job = static_cast<PngJob *>(png_get_io_ptr(png));
    // at never exceeds size, so the subtraction cannot wrap. png_error does not return, so the
    // copy below runs only when n bytes are left.
    if (n > job->size - job->at)
        png_error(png, "the file ends early");
    memcpy(to, job->data + job->at, n);
    job->at += n;
}

int run_png(PngJob *job, PICTURE *out)
{
    if (setjmp(png_jmpbuf(job->png)))
        return -1;
    // libpng refuses larger headers itself, before it sizes any buffer.
    png_set_user_limits(job->png, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE);
    png_set_read_fn(job->png, job, png_take);
    png_read_info(job->png, job->info);
    png_uint_32 w = png_get_image_width(job->png, job->info), h = png_get_image_height(job->png, job->info);
    if (too_large(w, h, &job->reason))
        return -1;
    // These settings bring every PNG type to four bytes a pixel: palettes, low bit depths and
    // transparency chunks are expanded, 16 bits cut to 8, gray spread to RGB, and 0xFF added where
    // there is no alpha. They must precede png_read_update_info, which works out the new row size.
    png_set_expand(job->png);
    png_set_strip_16(job->png);
    png_set_gray_to_rgb(job->png);
    png_set_filler(job->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    // The row pointers below are 4 * w bytes apart, so a longer row would overwrite its neighbour.
    if (png_get_rowbytes(job->png, job->info) != (size_t)w * 4) {
        job->reason = "unexpected row size";
        return -1;
    }
    // Decoded as RGBA bytes into the pixels' own memory, then turned into
    // pixels in place; transparent parts are shown on white.
    out->pixels.resize((size_t)w * h);
    auto *bytes = reinterpret_cast<unsigned char *>(out->pixels.data());
    job->rows.resize(h);
    for (png_uint_32 y = 0; y < h; y++)
        job->rows[y] = bytes + (size_t)y * w * 4;
    png_read_image(job->png, job->rows.data());
    png_read_end(job->png, nullptr);
    out->width = (int)w;
    out->height = (int)h;
    for (size_t i = 0; i < out->pixels.size(); i++) {
        const unsigned char *p = bytes + 4 * i;
        unsigned a = p[3];
        // Blends one channel with white, rounding to the nearest value. Black at alpha 128 gives
        // (0 + 32385 + 127) / 255 = 127; alpha 255 keeps the colour and alpha 0 gives 255. All
        // three channels are read before the pixel that shares their memory is written.
        auto over_white = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
        out->pixels[i] = rgb(over_white(p[0]), over_white(p[1]), over_white(p[2]));
    }
    return 0;
}

uint32_t be32(const unsigned char *p)
{
    // PNG numbers start with the highest byte: 00 00 03 20 is 800.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int decode_png(const unsigned char *data, size_t size, PICTURE *out, std::string *why)
{
    // The header's size is refused before libpng sizes anything by it.
    if (size >= 24 && memcmp(data + 12, "IHDR", 4) == 0 && too_large(be32(data + 16), be32(data + 20), why)) {
        *why = "PNG: " + *why;
        return -1;
    }
    auto *job = new PngJob();
    job->data = data;
    job->size = size;
    int rc = -1;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, png_fail, png_note);
    if (job->png)
        job->info = png_create_info_struct(job->png);
    if (!job->png || !job->info)
        job->reason = "out of memory";
    else
        rc = run_png(job, out);
    png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
    if (rc != 0)
        *why = "PNG: " + job->reason;
    delete job;
    return rc;
}

} // namespace

int PICTURE_decode(const unsigned char *data, size_t size, int show_w, int show_h, PICTURE *out, std::string *why)
{
    out->width = out->height = 0;
    out->pixels.clear();
    int rc;
    // The size tests come first so that short data is never read past its end. Only JPEG uses the
    // shown size; a PNG keeps its full size.
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        rc = decode_jpeg(data, size, show_w, show_h, out, why);
    else if (size >= 8 && png_sig_cmp(data, 0, 8) == 0)
        rc = decode_png(data, size, out, why);
    else {
        *why = "neither a JPEG nor a PNG picture";
        rc = -1;
    }
    // A decoder may fail after it has sized or partly filled the picture, so callers get an empty
    // one instead.
    if (rc != 0) {
        out->pixels.clear();
        out->width = out->height = 0;
    }
    return rc;
}
