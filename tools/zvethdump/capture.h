#pragma once
// The capture file of zvethdump: a gzip stream (zlib's gzip file interface)
// holding nothing but records, one after another, all integers little-endian:
//
//   header  delay u32   milliseconds to wait before this record on playback
//           kind  u16   0x1000 POS data, 4 detector event
//   POS     length u16  at most 4096, then the bytes as read from the hub
//   event   code u32    the TRIP event code, 1 to 10
//
// The reader never trusts a length: a record whose kind or length is wrong
// is refused with its offset (counted in the uncompressed stream), and a
// file whose gzip stream was cut short (the writer died) is read up to its
// last whole record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <zlib.h>

#include "runtime/loglimit.h"

constexpr uint16_t CAPTURE_KIND_POS = 0x1000;
constexpr uint16_t CAPTURE_KIND_EVENT = 4;
constexpr size_t CAPTURE_POS_MAX = 4096;
constexpr size_t CAPTURE_HEADER_SIZE = 6;
constexpr size_t CAPTURE_RECORD_MAX = CAPTURE_HEADER_SIZE + 2 + CAPTURE_POS_MAX;
constexpr uint32_t CAPTURE_EVENT_MAX = 10;

struct CAPTURE_RECORD {
    uint32_t delay; // ms
    uint16_t kind;
    uint32_t code;   // detector event
    uint16_t length; // POS data
    uint8_t data[CAPTURE_POS_MAX];
};

// Fills a record; data longer than 4096 bytes is cut (callers split blocks).
void CAPTURE_set_pos(CAPTURE_RECORD *r, uint32_t delay, const void *data, size_t n);
void CAPTURE_set_event(CAPTURE_RECORD *r, uint32_t delay, uint32_t code);
// The record as stored; returns its size.
size_t CAPTURE_encode(const CAPTURE_RECORD *r, uint8_t out[CAPTURE_RECORD_MAX]);
// "Loop#1 ON" ... "Mic OFF" for codes 1 to 10, else "**UNKNOWN EVENT**".
const char *CAPTURE_event_name(uint32_t code);

// Messages of the writer and the reader go to this stream (standard error
// unless a test sets another), each led by the source module and line.
extern FILE *CAPTURE_messages;

struct CAPTURE_WRITER {
    gzFile gz;
};
// 0, or -1 after "gzopen(\"%s\") failed".
int CAPTURE_create(CAPTURE_WRITER *w, const char *path);
// 0, or -1 after "gzwrite() failed".
int CAPTURE_write(CAPTURE_WRITER *w, const CAPTURE_RECORD *r);
// Pushes what was written so far into the file, so that a writer that dies
// loses nothing already recorded. 0 or -1 (reported).
int CAPTURE_sync(CAPTURE_WRITER *w);
// 0, or -1 after "gzclose() failed".
int CAPTURE_finish(CAPTURE_WRITER *w);

enum CAPTURE_STATUS {
    CAPTURE_OK,         // a record
    CAPTURE_SKIPPED,    // an event record with an unknown code (reported); its delay still counts
    CAPTURE_END,        // the end of the file, after a whole record
    CAPTURE_CUT_SHORT,  // the gzip stream ends early: everything before was read (reported)
    CAPTURE_READ_ERROR, // the file cannot be read on (reported): this file ends
    CAPTURE_BAD,        // not a capture file from here on (reported with the offset)
};

struct CAPTURE_READER {
    gzFile gz;
    char path[256];  // for the messages
    uint64_t offset; // uncompressed bytes taken so far
    // A file of unknown event records (zeroes, say) would give a line for
    // each: once a second at most, the count of the rest when it is closed.
    LOGLIMIT unknown_log;
};
// Opens path for reading ("rb"; a file that is not gzip-compressed is read
// as it is). 0, or -1 after "gzopen(\"%s\") failed".
int CAPTURE_open(CAPTURE_READER *r, const char *path);
// The same over an open descriptor, which the reader then owns; name is used
// in the messages.
int CAPTURE_open_fd(CAPTURE_READER *r, int fd, const char *name);
CAPTURE_STATUS CAPTURE_read(CAPTURE_READER *r, CAPTURE_RECORD *rec);
// Reads up to n bytes as they come (raw serial captures): the count, 0 at
// the end, -1 after "gzread() failed".
long CAPTURE_read_block(CAPTURE_READER *r, void *buf, size_t n);
// 0, or -1 after "gzclose() failed".
int CAPTURE_close(CAPTURE_READER *r);
