#pragma once
// PTRVEC: a ring buffer of pointers used as list, queue, deque and sortable
// array. Element i is items[(head + i) % capacity]; callers may iterate the
// fields directly. The elements belong to the caller.
#include <cstdint>

struct PTRVEC {
    void **items;
    uint32_t capacity;
    uint32_t count;
    uint32_t head;
    uint32_t tail;
    void **sortbuf;
    uint32_t sortbuf_bytes;
};

// qsort-style comparator: receives pointers to two element pointers.
typedef int (*PTRVEC_compare_fn)(const void *a, const void *b);

PTRVEC *PTRVEC_constructor(PTRVEC *vec, uint32_t capacity);
PTRVEC *PTRVEC_destructor(PTRVEC *vec);
int PTRVEC_reset(PTRVEC *vec, uint32_t capacity);
void *PTRVEC_addTail(PTRVEC *vec, void *ptr);
void *PTRVEC_addHead(PTRVEC *vec, void *ptr);
void *PTRVEC_removeHead(PTRVEC *vec);
void *PTRVEC_removeTail(PTRVEC *vec);
void *PTRVEC_removeItem(PTRVEC *vec, void *ptr);
int PTRVEC_find(PTRVEC *vec, uint32_t *slot, void *ptr);
int PTRVEC_sort(PTRVEC *vec, PTRVEC_compare_fn compare);
int PTRVEC_resize(PTRVEC *vec, uint32_t capacity);
// The growth step of a full vector: capacity x2, else x1.5, else x1.25,
// keeping the order. 0, or 1 when no larger array can be had.
int PTRVEC_grow(PTRVEC *vec);

// The element at position i (0 = first); the caller checks i < count.
inline void *PTRVEC_at(const PTRVEC *vec, uint32_t i) { return vec->items[(vec->head + i) % vec->capacity]; }
