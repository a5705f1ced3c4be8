/*
 * Works the ring straight on disk and keeps no header in the handle, so each operation sees what
 * other processes last wrote. Most public calls pass a lambda to locked(), which takes the lock,
 * reads and checks the header into a local copy, runs the lambda and unlocks; changes to that copy
 * reach the file only through write_header. Ages turn into file positions through slot_of and then
 * slot_offset. Reordering goes through memory with read_all and write_in_order, while create and
 * copy build a separate file. A handle must have passed ZVCIRCULAR_open before the locked
 * operations accept it.
 */
#include "zvcircular.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/errlog.h"
#include "runtime/timeval.h"
#include "runtime/zvwire.h"

namespace {

constexpr int CREATED_MARK = 1;

// The position in the array fixes the file layout: field i goes to byte 4 * i, so capacity lands
// at 4 and user_value at 24. decode must keep the same order.
void encode(const CircularFileHeader *h, unsigned char *out)
{
    const int32_t fields[] = {h->recsize, h->capacity, h->first, h->next, h->count, h->created_mark, h->user_value};
    for (int i = 0; i < 7; i++)
        zvwire_put_i32(out + 4 * i, fields[i]);
}

void decode(const unsigned char *in, CircularFileHeader *h)
{
    h->recsize = zvwire_get_i32(in);
    h->capacity = zvwire_get_i32(in + 4);
    h->first = zvwire_get_i32(in + 8);
    h->next = zvwire_get_i32(in + 12);
    h->count = zvwire_get_i32(in + 16);
    h->created_mark = zvwire_get_i32(in + 20);
    h->user_value = zvwire_get_i32(in + 24);
}

// next may equal capacity, because an append to the last slot leaves it there until the next
// append reduces it. first is left out since slot_of brings any value into range.
bool sound(const CircularFileHeader *h)
{
    return h->recsize > 0 && h->capacity > 0 && h->count >= 0 && h->count <= h->capacity && h->next >= 0 &&
           h->next <= h->capacity;
}

// Whole reads and writes at an offset: 0, a system error, or
// ZVCIRCULAR_BAD_HEADER when the file ends before the bytes its header promises.
int read_at(int fd, void *buf, size_t n, off_t at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, (char *)buf + done, n - done, at + (off_t)done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return ZVCIRCULAR_BAD_HEADER;
        done += (size_t)r;
    }
    return 0;
}

int write_at(int fd, const void *buf, size_t n, off_t at)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(fd, (const char *)buf + done, n - done, at + (off_t)done);
        if (w < 0 && errno == EINTR)
            continue;
        // A write that moves no bytes would repeat forever, so it ends the loop as EIO.
        if (w <= 0)
            return w < 0 ? errno : EIO;
        done += (size_t)w;
    }
    return 0;
}

int read_header(int fd, CircularFileHeader *h)
{
    unsigned char raw[ZVCIRCULAR_HEADER_SIZE];
    if (int rc = read_at(fd, raw, sizeof raw, 0))
        return rc;
    decode(raw, h);
    return sound(h) ? 0 : ZVCIRCULAR_BAD_HEADER;
}

int write_header(int fd, const CircularFileHeader *h)
{
    unsigned char raw[ZVCIRCULAR_HEADER_SIZE];
    encode(h, raw);
    return write_at(fd, raw, sizeof raw, 0);
}

// The 64-bit slot keeps the product from overflowing int. With 36-byte records, slot 2 starts at
// 28 + 2 * 36 = 100.
off_t slot_offset(const CircularFileHeader *h, int64_t slot)
{
    return (off_t)(ZVCIRCULAR_HEADER_SIZE + slot * (int64_t)h->recsize);
}

// The slot of the n-th record from the oldest.
int64_t slot_of(const CircularFileHeader *h, int n)
{
    // With first 3 and capacity 4, n = 2 gives slot 1. The remainder takes the sign of first, so
    // first -1 gives -1 for n = 0, which the next line turns into slot 3.
    int64_t s = ((int64_t)h->first + n) % h->capacity;
    return s < 0 ? s + h->capacity : s;
}

// Takes the lock, waiting up to wait_ms for another process to release it.
int take_lock(int fd, int wait_ms)
{
    // 1500 ms becomes 1 second and 500000 microseconds. The monotonic clock keeps a change of the
    // system time from stretching or cutting the wait.
    struct timeval now, end, wait = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    TIMEVAL_add(&end, TIMEVAL_now_monotonic(&now), &wait);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // The deadline is tested only after a failed attempt, so a wait of 0 still tries once and
        // then returns EWOULDBLOCK.
        if (errno != EWOULDBLOCK || TIMEVAL_ge(TIMEVAL_now_monotonic(&now), &end))
            return errno;
        const struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return 0;
}

void release_lock(int fd)
{
    int saved = errno;
    flock(fd, LOCK_UN);
    errno = saved;
}

// Runs op on the locked file with its checked header.
template <typename Op> int locked(ZVCIRCULAR_FILE *f, Op op)
{
    if (!f || !f->is_open)
        return ZVCIRCULAR_NOT_OPEN;
    if (int rc = take_lock(f->fd, f->lock_wait_ms))
        return rc;
    CircularFileHeader h;
    // The header is read after the lock is held; an earlier copy could be stale by the time op
    // changes it. op is skipped when the header fails, but the unlock below runs either way.
    int rc = read_header(f->fd, &h);
    if (rc == 0)
        rc = op(&h);
    release_lock(f->fd);
    return rc;
}

// Every record in age order.
int read_all(int fd, const CircularFileHeader *h, std::vector<unsigned char> *out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    // A count the file cannot hold is not worth an allocation.
    if ((int64_t)h->count * h->recsize > (int64_t)st.st_size)
        return ZVCIRCULAR_BAD_HEADER;
    // Slot i of this buffer holds the i-th oldest record, wherever it lay in the file. An empty
    // ring gives an empty vector and success.
    out->resize((size_t)h->count * (size_t)h->recsize);
    for (int i = 0; i < h->count; i++) {
        if (int rc = read_at(fd, out->data() + (size_t)i * (size_t)h->recsize, (size_t)h->recsize,
                             slot_offset(h, slot_of(h, i))))
            return rc;
    }
    return 0;
}

// Writes the records from slot 0 on, then the header that says so.
int write_in_order(int fd, CircularFileHeader *h, const unsigned char *records, int count)
{
    // The target slots overlap the ones the records came from, so the caller must hold them all in
    // memory first. capacity must already have its final value, as the header is written from h.
    if (int rc = write_at(fd, records, (size_t)count * (size_t)h->recsize, ZVCIRCULAR_HEADER_SIZE))
        return rc;
    h->first = 0;
    h->count = count;
    h->next = count;
    return write_header(fd, h);
}

// A new file at path with the header and records, through a temporary file
// in the same directory; size is its full length.
int write_new_file(const char *path, const CircularFileHeader *h, const unsigned char *records, size_t nbytes,
                   off_t size)
{
    std::string tmp = std::string(path) + ".tmp" + std::to_string((long)getpid());
    // O_EXCL makes a leftover file of the same name fail with EEXIST before the cleanup below, so
    // that file is neither reused nor removed.
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0)
        return errno;
    int rc = 0;
    if (ftruncate(fd, size) != 0)
        rc = errno;
    if (rc == 0 && nbytes > 0)
        rc = write_at(fd, records, nbytes, ZVCIRCULAR_HEADER_SIZE);
    if (rc == 0)
        rc = write_header(fd, h);
    // The contents are synced before the rename, so the final name does not point at data still
    // waiting to be written.
    if (rc == 0 && fsync(fd) != 0)
        rc = errno;
    // A close error counts only if nothing failed earlier; the first error is the one returned.
    if (close(fd) != 0 && rc == 0)
        rc = errno;
    if (rc == 0 && rename(tmp.c_str(), path) != 0)
        rc = errno;
    if (rc != 0)
        unlink(tmp.c_str());
    return rc;
}

} // namespace

int ZVCIRCULAR_create(ZVCIRCULAR_FILE *, const char *path, int recsize, int capacity, int user_value)
{
    if (!path || recsize <= 0 || capacity <= 0)
        return EINVAL;
    CircularFileHeader h = {recsize, capacity, 0, 0, 0, CREATED_MARK, user_value};
    // Room for every slot is set at once: 1500 records of 36 bytes give 28 + 54000 = 54028 bytes.
    off_t size = slot_offset(&h, capacity);
    if (int rc = write_new_file(path, &h, nullptr, 0, size))
        return rc;
    ERRLOG_report("file size set to %ld", (long)size);
    return 0;
}

int ZVCIRCULAR_open(ZVCIRCULAR_FILE *f, const char *path)
{
    if (!f || !path)
        return EINVAL;
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int rc = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    CircularFileHeader h;
    // lock_wait_ms is read from the caller's handle, so it must be set before opening. The lock
    // covers just this header check and is not kept while the file is open.
    if (rc == 0 && (rc = take_lock(fd, f->lock_wait_ms)) == 0) {
        rc = read_header(fd, &h);
        release_lock(fd);
    }
    char *copy = rc == 0 ? strdup(path) : nullptr;
    if (rc == 0 && !copy)
        rc = ENOMEM;
    if (rc != 0) {
        close(fd);
        return rc;
    }
    // The handle is filled in only after every step has succeeded; a failed open leaves it as it
    // was.
    f->fd = fd;
    f->path = copy;
    f->is_open = 1;
    return 0;
}

int ZVCIRCULAR_close(ZVCIRCULAR_FILE *f)
{
    if (!f || !f->is_open)
        return ZVCIRCULAR_NOT_OPEN;
    int rc = close(f->fd) != 0 ? errno : 0;
    // path is the strdup copy made by open. The reset that follows also clears lock_wait_ms, so a
    // caller reusing the handle has to set it again.
    free(f->path);
    *f = ZVCIRCULAR_FILE{};
    return rc;
}

int ZVCIRCULAR_appendRecord(ZVCIRCULAR_FILE *f, const void *record)
{
    return locked(f, [&](CircularFileHeader *h) {
        int64_t slot = h->next % h->capacity;
        // A slot beyond the end of the file (a damaged capacity) would make
        // a sparse file of any size: the file grows only record by record.
        struct stat st;
        if (fstat(f->fd, &st) != 0)
            return errno;
        // An offset equal to the file size is allowed: that is how a file shortened by resize or
        // copy grows by one record. The cast gives all returns of the lambda the same type, which
        // its deduced return type requires.
        if (slot_offset(h, slot) > st.st_size)
            return (int)ZVCIRCULAR_BAD_HEADER;
        if (int rc = write_at(f->fd, record, (size_t)h->recsize, slot_offset(h, slot)))
            return rc;
        h->next = (int32_t)(slot + 1);
        // On a full ring of 3 with first 0 and next 3, the record goes to slot 0 and next becomes
        // 1. count would be 4, so first moves to 1, now the oldest, and count returns to 3.
        if (++h->count > h->capacity) {
            h->first = h->next;
            h->count = h->capacity;
        }
        return write_header(f->fd, h);
    });
}

int ZVCIRCULAR_readRecord(ZVCIRCULAR_FILE *f, void *buffer, int n)
{
    return locked(f, [&](CircularFileHeader *h) {
        // Valid ages run from 0 to count - 1, so an empty ring refuses every index.
        if (n < 0 || n >= h->count)
            return (int)ZVCIRCULAR_BAD_INDEX;
        return read_at(f->fd, buffer, (size_t)h->recsize, slot_offset(h, slot_of(h, n)));
    });
}

int ZVCIRCULAR_header(ZVCIRCULAR_FILE *f, CircularFileHeader *out)
{
    return locked(f, [&](CircularFileHeader *h) {
        *out = *h;
        return 0;
    });
}

int ZVCIRCULAR_recordStats(ZVCIRCULAR_FILE *f, int *capacity, int *count, int *recsize, int *user_value)
{
    CircularFileHeader h;
    // All four values come from one locked read and so belong together. On failure the outputs
    // stay untouched.
    int rc = ZVCIRCULAR_header(f, &h);
    if (rc != 0)
        return rc;
    if (capacity)
        *capacity = h.capacity;
    if (count)
        *count = h.count;
    if (recsize)
        *recsize = h.recsize;
    if (user_value)
        *user_value = h.user_value;
    return 0;
}

const char *ZVCIRCULAR_strerror(int code)
{
    switch (code) {
    case ZVCIRCULAR_NOT_OPEN:
        return "ZVCIRCULAR_FILE is not open\n";
    case ZVCIRCULAR_BAD_INDEX:
        return "Record Index is greater than maximum file size or less than 0\n";
    case ZVCIRCULAR_BAD_HEADER:
        return "ZVCIRCULAR file header is not valid (record size, capacity or count out of range, or the file "
               "is shorter than its header says)\n";
    default:
        return strerror(code);
    }
}

// Takes no lock. Processes that already have the file open keep working on the unlinked file.
int ZVCIRCULAR_remove(const char *path) { return unlink(path) != 0 ? errno : 0; }

int ZVCIRCULAR_lock(ZVCIRCULAR_FILE *f)
{
    if (!f || !f->is_open)
        return ZVCIRCULAR_NOT_OPEN;
    return take_lock(f->fd, f->lock_wait_ms);
}

int ZVCIRCULAR_unlock(ZVCIRCULAR_FILE *f)
{
    if (!f || !f->is_open)
        return ZVCIRCULAR_NOT_OPEN;
    return flock(f->fd, LOCK_UN) != 0 ? errno : 0;
}

int ZVCIRCULAR_copy(ZVCIRCULAR_FILE *f, const char *path)
{
    return locked(f, [&](CircularFileHeader *h) {
        struct stat st;
        if (fstat(f->fd, &st) != 0)
            return errno;
        // Appends fill slots from 0 upwards, so the first count slots are the occupied ones, and a
        // full ring has all of them in use.
        int64_t n = (int64_t)h->count * h->recsize;
        if (n > (int64_t)st.st_size)
            return (int)ZVCIRCULAR_BAD_HEADER;
        std::vector<unsigned char> slots((size_t)n);
        if (int rc = read_at(f->fd, slots.data(), slots.size(), ZVCIRCULAR_HEADER_SIZE))
            return rc;
        // Slots are copied as they lie, and first and next go along unchanged, so the age order
        // still holds. The new file ends after the last used slot.
        return write_new_file(path, h, slots.data(), slots.size(), slot_offset(h, h->count));
    });
}

int ZVCIRCULAR_resequence(ZVCIRCULAR_FILE *f)
{
    return locked(f, [&](CircularFileHeader *h) {
        std::vector<unsigned char> records;
        if (int rc = read_all(f->fd, h, &records))
            return rc;
        return write_in_order(f->fd, h, records.data(), h->count);
    });
}

int ZVCIRCULAR_resize(ZVCIRCULAR_FILE *f, int n)
{
    if (n <= 0)
        return EINVAL;
    return locked(f, [&](CircularFileHeader *h) {
        std::vector<unsigned char> records;
        if (int rc = read_all(f->fd, h, &records))
            return rc;
        // With 5 records and n = 3, keep is 3 and newest skips the 2 oldest. When n exceeds count,
        // all are kept and only the capacity grows.
        int keep = h->count < n ? h->count : n;
        const unsigned char *newest = records.data() + (size_t)(h->count - keep) * (size_t)h->recsize;
        h->capacity = n;
        if (int rc = write_in_order(f->fd, h, newest, keep))
            return rc;
        // The cut comes last, once the header no longer refers to slots past keep. A later append
        // extends the file again from this end.
        return ftruncate(f->fd, slot_offset(h, keep)) != 0 ? errno : 0;
    });
}
