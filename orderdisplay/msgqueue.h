// MSGQUEUE: a locked ring of fixed-size messages carrying pointers between
// the order display's threads.
#pragma once
#include <pthread.h>

struct MSGQUEUE {
    pthread_mutex_t lock;
    int count;
    int head;
    int tail;
    int msg_size;
    int capacity;
    unsigned char *buffer;
};

MSGQUEUE *MSGQUEUE_constructor(MSGQUEUE *q, int msg_size, int capacity);
MSGQUEUE *MSGQUEUE_destructor(MSGQUEUE *q);
// 0, or -1 when the ring is full; msg_size bytes are copied in.
int MSGQUEUE_submitMsg(MSGQUEUE *q, const void *msg);
// 0, or -1 when the ring is empty; msg_size bytes are copied out.
int MSGQUEUE_extractMsg(MSGQUEUE *q, void *out);
// Calls fn on each held message from the oldest until it returns non-zero.
int MSGQUEUE_checkQueue(MSGQUEUE *q, int (*fn)(void *msg, void *arg), void *arg);
