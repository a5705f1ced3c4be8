// The circular record file on real files in a scratch directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zvcircular.h"

namespace {

// Gives each test its own scratch directory and one handle, f, which the helpers share. make
// numbers its records from 1 in append order, so the number read back tells a record's age. The
// header takes 28 bytes, with record size at offset 0, capacity at 4, first at 8, next at 12 and
// count at 16; the poke calls rely on these offsets.
struct Circular : ::testing::Test {
    std::string dir, path;
    ZVCIRCULAR_FILE f = {};

    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/zvcircXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/pad.zvs";
    }
    void TearDown() override
    {
        if (f.is_open)
            ZVCIRCULAR_close(&f);
        std::filesystem::remove_all(dir);
    }
    // A record of the file's size whose first four bytes are n.
    static std::string record(int32_t n, int size = 36)
    {
        std::string r(size_t(size), '\0');
        memcpy(r.data(), &n, sizeof n);
        return r;
    }
    int32_t read_n(int i, int size = 36)
    {
        // The x filling makes a read that left the buffer untouched show up as a wrong number.
        std::string r(size_t(size), 'x');
        EXPECT_EQ(0, ZVCIRCULAR_readRecord(&f, r.data(), i));
        int32_t n;
        memcpy(&n, r.data(), sizeof n);
        return n;
    }
    void make(int recsize, int capacity, int appends)
    {
        // A failed assertion here returns from make only; the calling test carries on.
        ASSERT_EQ(0, ZVCIRCULAR_create(&f, path.c_str(), recsize, capacity, 3));
        ASSERT_EQ(0, ZVCIRCULAR_open(&f, path.c_str()));
        for (int i = 1; i <= appends; i++)
            ASSERT_EQ(0, ZVCIRCULAR_appendRecord(&f, record(i, recsize).data()));
    }
    CircularFileHeader header()
    {
        CircularFileHeader h = {};
        EXPECT_EQ(0, ZVCIRCULAR_header(&f, &h));
        return h;
    }
    // Overwrites the 32-bit header field at offset with v.
    void poke(int offset, int32_t v)
    {
        // Writes through a descriptor of its own, so the change also reaches a file that f holds
        // open.
        int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(4, pwrite(fd, &v, 4, offset));
        close(fd);
    }
};

TEST_F(Circular, NewPadFileIsFullSizeEmptyAndNotWritableByOthers)
{
    mode_t old = umask(0); // what the older code set: the file came out 0666
    int rc = ZVCIRCULAR_create(&f, path.c_str(), 36, 1500, 3);
    // Restored before the first assertion, so a failure cannot leave the process with umask 0.
    umask(old);
    ASSERT_EQ(0, rc);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // The 28-byte header plus 1500 records of 36 bytes, there before anything is appended.
    EXPECT_EQ(54028, st.st_size);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    ASSERT_EQ(0, ZVCIRCULAR_open(&f, path.c_str()));
    int capacity = 0, count = -1, recsize = 0, user = 0;
    ASSERT_EQ(0, ZVCIRCULAR_recordStats(&f, &capacity, &count, &recsize, &user));
    EXPECT_EQ(1500, capacity);
    EXPECT_EQ(0, count);
    EXPECT_EQ(36, recsize);
    EXPECT_EQ(3, user);
    EXPECT_EQ(1, header().created_mark);
    EXPECT_EQ(ZVCIRCULAR_BAD_INDEX, ZVCIRCULAR_readRecord(&f, std::string(36, 0).data(), 0));
}

TEST_F(Circular, WrapsAt1500AndReadsOldestFirst)
{
    make(36, 1500, 1500);
    CircularFileHeader h = header();
    // A full file keeps next at 1500, one past the last slot; the wrap to slot 0 waits for the
    // following append.
    EXPECT_EQ(1500, h.next);
    EXPECT_EQ(0, h.first);
    EXPECT_EQ(1500, h.count);
    EXPECT_EQ(1, read_n(0));
    EXPECT_EQ(1500, read_n(1499));

    ASSERT_EQ(0, ZVCIRCULAR_appendRecord(&f, record(1501).data()));
    h = header();
    EXPECT_EQ(1, h.next);
    EXPECT_EQ(1, h.first);
    EXPECT_EQ(1500, h.count);
    EXPECT_EQ(2, read_n(0)) << "the first record was overwritten";
    EXPECT_EQ(1501, read_n(1499));

    // The file reopened (a report after a restart) reads the same.
    ASSERT_EQ(0, ZVCIRCULAR_close(&f));
    ASSERT_EQ(0, ZVCIRCULAR_open(&f, path.c_str()));
    EXPECT_EQ(2, read_n(0));
    EXPECT_EQ(1000, read_n(998));
}

TEST_F(Circular, IndexOutOfRangeAndUnopenedHandle)
{
    make(36, 10, 3);
    std::string buf(36, 0);
    // 3 is the record count and 10 the capacity: index 3 is refused although its slot exists in
    // the file, because nothing was stored there yet.
    for (int n : {3, 10, -1}) {
        EXPECT_EQ(ZVCIRCULAR_BAD_INDEX, ZVCIRCULAR_readRecord(&f, buf.data(), n)) << n;
    }
    EXPECT_STREQ("Record Index is greater than maximum file size or less than 0\n",
                 ZVCIRCULAR_strerror(ZVCIRCULAR_BAD_INDEX));

    ZVCIRCULAR_FILE never = {};
    int c;
    EXPECT_EQ(ZVCIRCULAR_NOT_OPEN, ZVCIRCULAR_appendRecord(&never, buf.data()));
    EXPECT_EQ(ZVCIRCULAR_NOT_OPEN, ZVCIRCULAR_readRecord(&never, buf.data(), 0));
    EXPECT_EQ(ZVCIRCULAR_NOT_OPEN, ZVCIRCULAR_recordStats(&never, &c, &c, &c, &c));
    EXPECT_EQ(ZVCIRCULAR_NOT_OPEN, ZVCIRCULAR_close(&never));
    EXPECT_STREQ("ZVCIRCULAR_FILE is not open\n", ZVCIRCULAR_strerror(ZVCIRCULAR_NOT_OPEN));
    EXPECT_STREQ(strerror(ENOENT), ZVCIRCULAR_strerror(ENOENT));
    EXPECT_EQ(ENOENT, ZVCIRCULAR_open(&never, (dir + "/missing").c_str()));
}

TEST_F(Circular, AnotherHoldersLockFailsAtOnce)
{
    make(36, 10, 1);
    // A second open file description stands for the other process.
    int other = open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // flock locks belong to the open file description, so this one conflicts with f even inside
    // one process.
    ASSERT_EQ(0, flock(other, LOCK_EX | LOCK_NB));
    std::string buf(36, 0);
    EXPECT_EQ(EWOULDBLOCK, ZVCIRCULAR_appendRecord(&f, record(2).data()));
    EXPECT_EQ(EWOULDBLOCK, ZVCIRCULAR_readRecord(&f, buf.data(), 0));
    flock(other, LOCK_UN);
    close(other);
    EXPECT_EQ(0, ZVCIRCULAR_appendRecord(&f, record(2).data())) << "the lock was released after the failure";
    // The refused append left no trace: there are two records, the second being the retry.
    EXPECT_EQ(2, header().count);
    EXPECT_EQ(2, read_n(1));
}

TEST_F(Circular, CorruptHeaderIsRefused)
{
    struct Case {
        const char *what;
        int offset;
        int32_t value;
    } cases[] = {
        {"capacity 0", 4, 0},       {"negative capacity", 4, -5},
        {"record size 0", 0, 0},    {"count above capacity", 16, 11},
        {"negative count", 16, -1}, {"next beyond capacity", 12, 11},
    };
    std::string buf(36, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Capacity 10 makes 11 the first bad value for count and next; next equal to 10 is legal
        // in a full file. Each round creates the file anew over the damaged one.
        make(36, 10, 4);
        ASSERT_EQ(0, ZVCIRCULAR_close(&f));
        poke(c.offset, c.value);
        EXPECT_EQ(ZVCIRCULAR_BAD_HEADER, ZVCIRCULAR_open(&f, path.c_str()));
        EXPECT_FALSE(f.is_open);
        // Corrupted under an open handle: every operation refuses it.
        make(36, 10, 4);
        // f was opened while the header was good, so the refusals require each operation to look
        // at the header in the file again.
        poke(c.offset, c.value);
        EXPECT_EQ(ZVCIRCULAR_BAD_HEADER, ZVCIRCULAR_appendRecord(&f, buf.data()));
        EXPECT_EQ(ZVCIRCULAR_BAD_HEADER, ZVCIRCULAR_readRecord(&f, buf.data(), 0));
        ASSERT_EQ(0, ZVCIRCULAR_close(&f));
    }
    EXPECT_NE(nullptr, strstr(ZVCIRCULAR_strerror(ZVCIRCULAR_BAD_HEADER), "header is not valid"));
}

TEST_F(Circular, FileShorterThanItsHeaderSays)
{
    make(36, 10, 10);
    // Leaves 215 bytes: five whole records and 7 bytes of the sixth, so index 4 can be read and
    // index 5 cannot.
    ASSERT_EQ(0, truncate(path.c_str(), 28 + 36 * 5 + 7));
    std::string buf(36, 0);
    EXPECT_EQ(0, ZVCIRCULAR_readRecord(&f, buf.data(), 4));
    EXPECT_EQ(ZVCIRCULAR_BAD_HEADER, ZVCIRCULAR_readRecord(&f, buf.data(), 5));
    ASSERT_EQ(0, truncate(path.c_str(), 20));
    EXPECT_EQ(ZVCIRCULAR_BAD_HEADER, ZVCIRCULAR_readRecord(&f, buf.data(), 0));
}

TEST_F(Circular, AppendNeverWritesBeyondTheEndOfTheFile)
{
    make(36, 10, 2);
    // The two values agree with each other, so it takes a comparison with the real file size to
    // refuse them. 36 * 99999999 also exceeds a signed 32-bit integer.
    poke(4, 100000000); // a damaged capacity
    poke(12, 99999999); // and the next slot far beyond the file
    std::string buf(36, 0);
    EXPECT_EQ(ZVCIRCULAR_BAD_HEADER, ZVCIRCULAR_appendRecord(&f, buf.data()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(28 + 36 * 10, st.st_size);
}

TEST_F(Circular, FirstIsTakenModuloCapacityEvenWhenNegative)
{
    make(36, 4, 4);
    ASSERT_EQ(0, ZVCIRCULAR_close(&f));
    // -1 modulo 4 has to give slot 3, while the C++ % operator gives -1. Reading on from there
    // wraps: slots 3, 0, 1, 2 hold 4, 1, 2, 3.
    poke(8, -1); // slot 3 holds the oldest
    ASSERT_EQ(0, ZVCIRCULAR_open(&f, path.c_str()));
    EXPECT_EQ(4, read_n(0));
    EXPECT_EQ(1, read_n(1));
    EXPECT_EQ(3, read_n(3));
}

TEST_F(Circular, ResequenceResizeAndCopyKeepAgeOrder)
{
    make(8, 4, 6); // slots: 5 6 3 4, oldest in slot 2
    // The slots become 3 4 5 6, with next at 4, one past the end.
    ASSERT_EQ(0, ZVCIRCULAR_resequence(&f));
    CircularFileHeader h = header();
    EXPECT_EQ(0, h.first);
    EXPECT_EQ(4, h.next);
    EXPECT_EQ(4, h.count);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(3 + i, read_n(i, 8));

    std::string copy = dir + "/copy.zvs";
    ASSERT_EQ(0, ZVCIRCULAR_copy(&f, copy.c_str()));
    ZVCIRCULAR_FILE g = {};
    ASSERT_EQ(0, ZVCIRCULAR_open(&g, copy.c_str()));
    std::string r(8, 0);
    ASSERT_EQ(0, ZVCIRCULAR_readRecord(&g, r.data(), 3));
    EXPECT_EQ(record(6, 8), r);
    ZVCIRCULAR_close(&g);

    // next stands at the capacity, so record 7 wraps to slot 0 and replaces 3, the oldest.
    ASSERT_EQ(0, ZVCIRCULAR_appendRecord(&f, record(7, 8).data())); // 7 4 5 6
    // Shrinking keeps the newest two, 6 and 7, and leaves the file full again.
    ASSERT_EQ(0, ZVCIRCULAR_resize(&f, 2));
    h = header();
    EXPECT_EQ(2, h.capacity);
    EXPECT_EQ(2, h.count);
    EXPECT_EQ(2, h.next);
    EXPECT_EQ(6, read_n(0, 8));
    EXPECT_EQ(7, read_n(1, 8));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(28 + 2 * 8, st.st_size);
    // The file is full, so 8 replaces 6 and 7 becomes the oldest.
    ASSERT_EQ(0, ZVCIRCULAR_appendRecord(&f, record(8, 8).data()));
    EXPECT_EQ(7, read_n(0, 8));

    ASSERT_EQ(0, ZVCIRCULAR_close(&f));
    EXPECT_EQ(0, ZVCIRCULAR_remove(path.c_str()));
    EXPECT_EQ(ENOENT, ZVCIRCULAR_remove(path.c_str()));
}

} // namespace
