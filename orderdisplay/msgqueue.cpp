/*
 * Copies fixed-size messages into and out of a ring buffer, with submitting, extracting and
 * scanning done under one mutex. head is the oldest message and tail the newest, not the next free
 * slot; count tells an empty ring from a full one.
 */
#include "msgqueue.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "runtime/errlog.h"

namespace {
void lock(MSGQUEUE *q)
{
    if (pthread_mutex_lock(&q->lock) != 0)
        ERRLOG_FATAL("pthread_mutex_lock() failed.");
}
void unlock(MSGQUEUE *q)
{
    if (pthread_mutex_unlock(&q->lock) != 0)
        ERRLOG_FATAL("pthread_mutex_unlock() failed.");
}
} // namespace

MSGQUEUE *MSGQUEUE_constructor(MSGQUEUE *q, int msg_size, int capacity)
{
    if (!q || msg_size <= 0 || capacity <= 0)
        return nullptr;
    memset(q, 0, sizeof *q);
    q->buffer = static_cast<unsigned char *>(calloc((size_t)capacity, (size_t)msg_size));
    if (!q->buffer)
        return nullptr;
    if (pthread_mutex_init(&q->lock, nullptr) != 0) {
        free(q->buffer);
        q->buffer = nullptr;
        return nullptr;
    }
    q->msg_size = msg_size;
    q->capacity = capacity;
    return q;
}

MSGQUEUE *MSGQUEUE_destructor(MSGQUEUE *q)
{
    if (!q || !q->buffer)
        return q;
    pthread_mutex_destroy(&q->lock);
    free(q->buffer);
    q->buffer = nullptr;
    return q;
}

int MSGQUEUE_submitMsg(MSGQUEUE *q, const void *msg)
{
    lock(q);
    if (q->count == q->capacity) {
        unlock(q);
        return -1;
    }
    // On an empty ring head equals tail and the message goes into that slot, so tail stays. With
    // capacity 3, two messages fill slots 0 and 1; after both are taken, head is 1 and the next
    // goes into slot 1.
    if (q->count > 0)
        q->tail = (q->tail + 1) % q->capacity;
    memcpy(q->buffer + (size_t)q->tail * q->msg_size, msg, (size_t)q->msg_size);
    q->count++;
    unlock(q);
    return 0;
}

int MSGQUEUE_extractMsg(MSGQUEUE *q, void *out)
{
    lock(q);
    if (q->count == 0) {
        unlock(q);
        return -1;
    }
    q->count--;
    memcpy(out, q->buffer + (size_t)q->head * q->msg_size, (size_t)q->msg_size);
    if (q->count > 0)
        q->head = (q->head + 1) % q->capacity;
    unlock(q);
    return 0;
}

int MSGQUEUE_checkQueue(MSGQUEUE *q, int (*fn)(void *msg, void *arg), void *arg)
{
    int result = 0;
    // fn runs with the lock held, so it must not call back into the same queue.
    lock(q);
    for (int i = 0; i < q->count && result == 0; i++)
        result = fn(q->buffer + (size_t)((q->head + i) % q->capacity) * q->msg_size, arg);
    unlock(q);
    return result;
}
