/*
 * Keeps elements as raw bytes in one heap block, addressed by index times element size and copied
 * in and out with memcpy. Appending may move the block, so a pointer from VEC_data holds only
 * until the next append that grows it.
 */
#include "vec.h"

#include <cstdlib>
#include <cstring>

vec *VEC_constructor(vec *v, size_t element_size, size_t capacity)
{
    // At least one element, because doubling a capacity of 0 would leave it at 0.
    v->capacity = capacity ? capacity : 1;
    v->count = 0;
    v->size = element_size;
    v->data = static_cast<uint8_t *>(std::malloc(v->capacity * element_size));
    return v->data ? v : nullptr;
}

int VEC_reset(vec *v, size_t element_size, size_t capacity)
{
    // Storage for the same element size is kept as it is, and the capacity asked for is then
    // ignored. data must be null or a block from malloc, so a new vec has to be zeroed first.
    if (!v->data || v->size != element_size) {
        std::free(v->data);
        v->data = nullptr;
        return VEC_constructor(v, element_size, capacity) ? 0 : 1;
    }
    v->count = 0;
    return 0;
}

int VEC_append(vec *v, const void *element)
{
    if (v->count == v->capacity) {
        // Refuses a doubling whose byte count would overflow size_t.
        if (v->capacity > SIZE_MAX / 2 / v->size)
            return 1;
        // Held apart from data, since a failed realloc leaves the old block valid and the vector
        // must keep it.
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(v->data, v->capacity * 2 * v->size));
        if (!grown)
            return 1;
        v->data = grown;
        v->capacity *= 2;
    }
    std::memcpy(v->data + v->count * v->size, element, v->size);
    v->count++;
    return 0;
}

int VEC_last(const vec *v, void *out)
{
    if (v->count == 0)
        return 1;
    std::memcpy(out, v->data + (v->count - 1) * v->size, v->size);
    return 0;
}

int VEC_pop(vec *v, void *out)
{
    if (VEC_last(v, out) != 0)
        return 1;
    v->count--;
    return 0;
}

int VEC_contains(const vec *v, const void *element)
{
    for (size_t i = 0; i < v->count; i++)
        if (std::memcmp(v->data + i * v->size, element, v->size) == 0)
            return 1;
    return 0;
}

void VEC_sort(vec *v, int (*compare)(const void *, const void *))
{
    if (v->count > 1)
        std::qsort(v->data, v->count, v->size, compare);
}

void VEC_clear(vec *v) { v->count = 0; }

size_t VEC_count(const vec *v) { return v->count; }

void *VEC_data(const vec *v) { return v->data; }

void VEC_destructor(vec *v)
{
    std::free(v->data);
    v->data = nullptr;
    v->count = v->capacity = 0;
}
