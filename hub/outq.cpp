#include "outq.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Blocks per send: the queue cap over the block size stays below this.
constexpr int kMaxIov = 1024;

OutBlock *new_block(OutQueue *q)
{
    OutBlock *b = q->spare;
    q->spare = nullptr;
    if (!b)
        b = new (std::nothrow) OutBlock;
    if (b)
        b->begin = b->end = 0;
    return b;
}

void retire_block(OutQueue *q, OutBlock *b)
{
    if (q->spare)
        delete b;
    else
        q->spare = b;
}

} // namespace

int OUTQ_append(OutQueue *q, const void *bytes, size_t n)
{
    // The blocks are found first, so a frame is queued whole or not at all.
    OutBlock *tail = q->blocks.empty() ? nullptr : q->blocks.back();
    size_t room = tail ? OUTQ_BLOCK_SIZE - tail->end : 0;
    size_t added = 0;
    for (size_t need = n > room ? n - room : 0; need; need -= std::min(need, OUTQ_BLOCK_SIZE)) {
        OutBlock *b = new_block(q);
        if (!b) {
            for (; added; --added) {
                retire_block(q, q->blocks.back());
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
            retire_block(q, b);
        }
    }
    return w;
}

void OUTQ_clear(OutQueue *q)
{
    for (OutBlock *b : q->blocks)
        delete b;
    q->blocks.clear();
    delete q->spare;
    q->spare = nullptr;
    q->pending = 0;
}
