// ZVCIRCULAR: a fixed number of fixed-size records kept in one disk file as a
// ring. Appending to a full file overwrites the oldest record; records are
// read back by age, oldest first. Several processes may have the file open:
// every operation takes an exclusive flock for its own duration and, unless
// the handle says to wait a while, fails at once (EWOULDBLOCK) when another
// process holds it. A symbolic link at the path is never followed.
//
// File layout, all fields signed 32-bit little-endian:
//   0 recsize, 4 capacity, 8 first (taken modulo capacity), 12 next (slot of
//   the next append before reduction), 16 count, 20 created_mark (1),
//   24 user_value, then capacity slots of recsize bytes from offset 28.
//
// Every operation checks the header it reads (sizes, count, the file's
// length) and refuses a file that does not hold what its header says with
// ZVCIRCULAR_BAD_HEADER. An append writes the record before the header, so a
// crash in between leaves the previous, readable state.
//
//   ZVCIRCULAR_FILE f = {};
//   ZVCIRCULAR_create(&f, "/zv/var/pad.zvs", 36, 1500, 3);
//   if (ZVCIRCULAR_open(&f, "/zv/var/pad.zvs") == 0) {
//       ZVCIRCULAR_appendRecord(&f, record);
//       ZVCIRCULAR_close(&f);
//   }
#pragma once

#include <cstdint>

// Result codes: 0, these, or a system error number.
enum {
    ZVCIRCULAR_NOT_OPEN = 257,
    ZVCIRCULAR_BAD_INDEX = 258,
    ZVCIRCULAR_BAD_HEADER = 259,
};

constexpr int ZVCIRCULAR_HEADER_SIZE = 28;

struct CircularFileHeader {
    int32_t recsize;
    int32_t capacity;
    int32_t first;
    int32_t next;
    int32_t count;
    int32_t created_mark;
    int32_t user_value;
};

// The caller's handle; all zero is "not open".
struct ZVCIRCULAR_FILE {
    int is_open;
    int fd;
    char *path;
    // How long an operation waits for another process's lock, in
    // milliseconds; 0: it fails at once.
    int lock_wait_ms;
};

// Makes a new, empty file of full size at path (mode 0640 less the umask),
// replacing one that is there, through a temporary file renamed into place.
int ZVCIRCULAR_create(ZVCIRCULAR_FILE *f, const char *path, int recsize, int capacity, int user_value);
// Opens an existing file read-write; its header must be sound. A symbolic
// link at path is refused (ELOOP).
int ZVCIRCULAR_open(ZVCIRCULAR_FILE *f, const char *path);
int ZVCIRCULAR_close(ZVCIRCULAR_FILE *f);
// Appends one record of the file's record size.
int ZVCIRCULAR_appendRecord(ZVCIRCULAR_FILE *f, const void *record);
// Reads the n-th record from the oldest (n = 0) into buffer (record size bytes).
int ZVCIRCULAR_readRecord(ZVCIRCULAR_FILE *f, void *buffer, int n);
// Any output may be null.
int ZVCIRCULAR_recordStats(ZVCIRCULAR_FILE *f, int *capacity, int *count, int *recsize, int *user_value);
// The header as it is on disk (checked).
int ZVCIRCULAR_header(ZVCIRCULAR_FILE *f, CircularFileHeader *h);
// Text of a result code, ending in a new line for the module's own codes.
const char *ZVCIRCULAR_strerror(int code);

int ZVCIRCULAR_remove(const char *path);
int ZVCIRCULAR_lock(ZVCIRCULAR_FILE *f);
int ZVCIRCULAR_unlock(ZVCIRCULAR_FILE *f);
// Writes a new file at path holding the header and the first count slots.
int ZVCIRCULAR_copy(ZVCIRCULAR_FILE *f, const char *path);
// Moves the records so that the oldest is in slot 0, in age order.
int ZVCIRCULAR_resequence(ZVCIRCULAR_FILE *f);
// Resequences, keeps the newest n records and makes n the capacity (when it
// is smaller), truncating the file after them.
int ZVCIRCULAR_resize(ZVCIRCULAR_FILE *f, int n);
