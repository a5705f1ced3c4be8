#pragma once
// A client's output queue: the bytes the hub accepted for it and has not yet
// written, kept in fixed blocks so its memory follows what is waiting (not
// the largest burst it ever held) and written with one call per flush.
#include <sys/types.h>

#include <cstddef>
#include <deque>

constexpr size_t OUTQ_BLOCK_SIZE = 32 * 1024;

struct OutBlock {
    size_t begin = 0, end = 0; // unwritten bytes are bytes[begin, end)
    char bytes[OUTQ_BLOCK_SIZE];
};

struct OutQueue {
    size_t pending = 0;
    std::deque<OutBlock *> blocks;
};

// Emptied blocks are kept for reuse, up to this many for all queues together:
// a steady flow then allocates nothing, and the heap is not grown and trimmed
// at every pass.
constexpr size_t OUTQ_POOL_BLOCKS = 128;

// Appends the bytes; 0, or -1 when memory ran out (nothing appended).
int OUTQ_append(OutQueue *q, const void *bytes, size_t n);
// One send of what is queued (scatter-gather across its first blocks, more
// than the socket can take at once); the bytes written, or -1 with errno
// (EAGAIN when the socket takes nothing now).
ssize_t OUTQ_write(OutQueue *q, int fd);
// Empties the queue.
void OUTQ_clear(OutQueue *q);
// Frees the blocks kept for reuse (at shut-down).
void OUTQ_free_pool();
