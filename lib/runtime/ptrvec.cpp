/*
 * Keeps pointers in a circular array addressed by head, tail and count, so both ends can add and
 * remove without shifting the other elements. The end operations step head or tail modulo the
 * capacity, an add to a full vector goes through the growth step first, and sort and resize lay
 * the elements out again from slot 0. An empty vector keeps head equal to tail, and the next
 * element added at either end goes into that shared slot. The struct must be constructed, or
 * zeroed and then reset, before use.
 */
#include "runtime/ptrvec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

PTRVEC *PTRVEC_constructor(PTRVEC *vec, uint32_t capacity)
{
    if (!vec)
        return nullptr;
    std::memset(vec, 0, sizeof *vec);
    // At least one slot, because the index arithmetic takes remainders by the capacity.
    if (capacity == 0)
        capacity = 1;
    vec->items = static_cast<void **>(std::calloc(capacity, sizeof(void *)));
    if (!vec->items)
        return nullptr;
    vec->capacity = capacity;
    return vec;
}

PTRVEC *PTRVEC_destructor(PTRVEC *vec)
{
    if (!vec)
        return nullptr;
    std::free(vec->items);
    std::free(vec->sortbuf);
    vec->items = nullptr;
    vec->sortbuf = nullptr;
    vec->capacity = vec->count = vec->head = vec->tail = 0;
    vec->sortbuf_bytes = 0;
    return vec;
}

// An existing array is only emptied and keeps its present size; capacity counts just when there is
// no array, as after the destructor.
int PTRVEC_reset(PTRVEC *vec, uint32_t capacity)
{
    if (vec->items) {
        vec->count = vec->head = vec->tail = 0;
        return 0;
    }
    if (!PTRVEC_constructor(vec, capacity))
        PTRVEC_constructor(vec, 1);
    return 0;
}

// Grows a full vector: x2, else x1.5, else x1.25. When the elements wrap,
// the run from head to the old end moves to the end of the new array.
int PTRVEC_grow(PTRVEC *vec)
{
    uint64_t cap = vec->capacity;
    const uint64_t tries[3] = {cap * 2, cap + cap / 2, cap + cap / 4};
    // The sizes are 64-bit, so one past the 32-bit limit is skipped instead of wrapping: from
    // 3,000,000,000 only x1.25 (3,750,000,000) fits.
    for (uint64_t newcap : tries) {
        if (newcap <= cap || newcap > UINT32_MAX)
            continue;
        void **items = static_cast<void **>(std::realloc(vec->items, newcap * sizeof(void *)));
        if (!items)
            continue;
        vec->items = items;
        if (vec->count && vec->tail < vec->head) {
            uint32_t run = vec->capacity - vec->head;
            // Capacity 4 with head 2 and tail 1, growing to 8: the run of 2 moves from slots 2-3
            // to 6-7 and head becomes 6.
            uint32_t newhead = static_cast<uint32_t>(newcap) - run;
            std::memmove(items + newhead, items + vec->head, run * sizeof(void *));
            vec->head = newhead;
        }
        vec->capacity = static_cast<uint32_t>(newcap);
        return 0;
    }
    return 1;
}

void *PTRVEC_addTail(PTRVEC *vec, void *ptr)
{
    if (vec->count == vec->capacity && PTRVEC_grow(vec))
        return nullptr;
    // In an empty vector tail already names the free slot, so it steps only when that slot is
    // taken.
    if (vec->count)
        vec->tail = (vec->tail + 1) % vec->capacity;
    vec->items[vec->tail] = ptr;
    vec->count++;
    return ptr;
}

void *PTRVEC_addHead(PTRVEC *vec, void *ptr)
{
    if (vec->count == vec->capacity && PTRVEC_grow(vec))
        return nullptr;
    // Adding capacity - 1 steps back without going below zero: head 0 of capacity 4 becomes 3.
    if (vec->count)
        vec->head = (vec->head + vec->capacity - 1) % vec->capacity;
    vec->items[vec->head] = ptr;
    vec->count++;
    return ptr;
}

void *PTRVEC_removeHead(PTRVEC *vec)
{
    if (!vec->count)
        return nullptr;
    void *ptr = vec->items[vec->head];
    // Taking the last element leaves head equal to tail, as the adds expect.
    if (--vec->count)
        vec->head = (vec->head + 1) % vec->capacity;
    return ptr;
}

void *PTRVEC_removeTail(PTRVEC *vec)
{
    if (!vec->count)
        return nullptr;
    void *ptr = vec->items[vec->tail];
    if (--vec->count)
        vec->tail = (vec->tail + vec->capacity - 1) % vec->capacity;
    return ptr;
}

// Searches from head, so the first of several duplicates is found. slot receives the index into
// items, not the position counted from head.
int PTRVEC_find(PTRVEC *vec, uint32_t *slot, void *ptr)
{
    for (uint32_t i = 0; i < vec->count; i++) {
        uint32_t s = (vec->head + i) % vec->capacity;
        if (vec->items[s] == ptr) {
            if (slot)
                *slot = s;
            return 0;
        }
    }
    return 1;
}

void *PTRVEC_removeItem(PTRVEC *vec, void *ptr)
{
    uint32_t slot;
    if (PTRVEC_find(vec, &slot, ptr))
        return nullptr;
    if (vec->count == 1) {
        vec->head = vec->tail = 0;
    } else if (slot == vec->head) {
        vec->head = (vec->head + 1) % vec->capacity;
    } else if (slot == vec->tail) {
        vec->tail = (vec->tail + vec->capacity - 1) % vec->capacity;
    } else if (slot < vec->tail) {
        // The elements behind the slot, up to tail, close the gap by moving down one.
        std::memmove(vec->items + slot, vec->items + slot + 1, (vec->tail - slot) * sizeof(void *));
        vec->tail--;
    } else {
        // In the wrapped run from head to the array's end.
        std::memmove(vec->items + vec->head + 1, vec->items + vec->head, (slot - vec->head) * sizeof(void *));
        // Capacity 5, head 3, tail 1, removing slot 4: slot 3 is copied to 4 and head becomes 4.
        vec->head++;
    }
    vec->count--;
    return ptr;
}

int PTRVEC_sort(PTRVEC *vec, PTRVEC_compare_fn compare)
{
    uint32_t n = vec->count;
    if (!n)
        return 0;
    uint64_t need = uint64_t(n) * sizeof(void *);
    if (vec->sortbuf_bytes < need) {
        void **buf = static_cast<void **>(std::realloc(vec->sortbuf, need));
        if (!buf)
            return 1;
        vec->sortbuf = buf;
        vec->sortbuf_bytes = static_cast<uint32_t>(need);
    }
    for (uint32_t i = 0; i < n; i++)
        vec->sortbuf[i] = PTRVEC_at(vec, i);
    // The order now lives in sortbuf alone; emptying the vector makes the adds below start at slot
    // 0. While compare runs, the vector reads as empty.
    vec->head = vec->tail = vec->count = 0;
    std::stable_sort(vec->sortbuf, vec->sortbuf + n, [compare](void *a, void *b) { return compare(&a, &b) < 0; });
    // The vector has room for n elements, so these adds cannot fail.
    for (uint32_t i = 0; i < n; i++)
        PTRVEC_addTail(vec, vec->sortbuf[i]);
    return 0;
}

// Copies the elements in order into a new array. Capacity 0 changes nothing and succeeds; one
// below count is refused, and a failure leaves the vector as it was.
int PTRVEC_resize(PTRVEC *vec, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    if (capacity < vec->count)
        return 1;
    void **items = static_cast<void **>(std::malloc(uint64_t(capacity) * sizeof(void *)));
    if (!items)
        return 1;
    for (uint32_t i = 0; i < vec->count; i++)
        items[i] = PTRVEC_at(vec, i);
    std::free(vec->items);
    vec->items = items;
    vec->capacity = capacity;
    vec->head = 0;
    vec->tail = vec->count ? vec->count - 1 : 0;
    return 0;
}
