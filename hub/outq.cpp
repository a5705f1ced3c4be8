#include "outq.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Blocks offered to one send. A send takes at most what the socket's send
// buffer has room for (the hub's clients get 128 KB, which the kernel
// doubles): blocks beyond these would be described to the kernel at every
// flush and left where they are.
constexpr int kMaxIov = 16;

// Free blocks of every queue (the hub has one thread).
std::vector<OutBlock *> g_pool;

OutBlock *new_block()
{
    OutBlock *b = nullptr;
    if (!g_pool.empty()) {
        b = g_pool.back();
        g_pool.pop_back();
    } else {
        b = new (std::nothrow) OutBlock;
    }
    if (b)
        b->begin = b->end = 0;
    return b;
}

void retire_block(OutBlock *b)
{
    if (g_pool.size() >= OUTQ_POOL_BLOCKS) {
        delete b;
        return;
    }
    g_pool.reserve(OUTQ_POOL_BLOCKS);
    g_pool.push_back(b);
}

} // namespace

int OUTQ_append(OutQueue *q, const void *bytes, size_t n)
{
    if (!q->blocks.empty()) { // most often: the frame fits the last block
        OutBlock *tail = q->blocks.back();
        if (OUTQ_BLOCK_SIZE - tail->end >= n) {
            memcpy(tail->bytes + tail->end, bytes, n);
            tail->end += n;
            q->pending += n;
            return 0;
        }
    }
    // The blocks are found first, so a frame is queued whole or not at all.
    OutBlock *tail = q->blocks.empty() ? nullptr : q->blocks.back();
    size_t room = tail ? OUTQ_BLOCK_SIZE - tail->end : 0;
    size_t added = 0;
    for (size_t need = n > room ? n - room : 0; need; need -= std::min(need, OUTQ_BLOCK_SIZE)) {
        OutBlock *b = new_block();
        if (!b) {
            for (; added; --added) {
                retire_block(q->blocks.back());
                q->blocks.pop_back();
            }
            return -1;
        }
        q->blocks.push_back(b);
        ++added;
    }
    const char *p = static_cast<const char *>(bytes);
    size_t left = n;
    for (size_t i = q->blocks.size() - added - (tail ? 1 : 0); left; ++i) {
        OutBlock *b = q->blocks[i];
        size_t k = std::min(left, OUTQ_BLOCK_SIZE - b->end);
        memcpy(b->bytes + b->end, p, k);
        b->end += k;
        p += k;
        left -= k;
    }
    q->pending += n;
    return 0;
}

ssize_t OUTQ_write(OutQueue *q, int fd)
{
    struct iovec iov[kMaxIov];
    int n = 0;
    for (OutBlock *b : q->blocks) {
        if (n == kMaxIov)
            break;
        iov[n].iov_base = b->bytes + b->begin;
        iov[n].iov_len = b->end - b->begin;
        ++n;
    }
    struct msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(n);
    ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w <= 0)
        return w;
    size_t left = static_cast<size_t>(w);
    q->pending -= left;
    while (left) {
        OutBlock *b = q->blocks.front();
        size_t k = std::min(left, b->end - b->begin);
        b->begin += k;
        left -= k;
        if (b->begin == b->end) {
            q->blocks.pop_front();
            retire_block(b);
        }
    }
    return w;
}

void OUTQ_clear(OutQueue *q)
{
    for (OutBlock *b : q->blocks)
        retire_block(b);
    q->blocks.clear();
    q->pending = 0;
}

void OUTQ_free_pool()
{
    for (OutBlock *b : g_pool)
        delete b;
    std::vector<OutBlock *>().swap(g_pool);
}
