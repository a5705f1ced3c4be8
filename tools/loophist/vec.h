#pragma once
// vec: a growable array of elements of one fixed size; a full vector
// doubles its capacity.
#include <cstddef>
#include <cstdint>

struct vec {
    size_t capacity; // elements
    size_t count;
    size_t size; // bytes per element
    uint8_t *data;
};

// Null when the storage cannot be had.
vec *VEC_constructor(vec *v, size_t element_size, size_t capacity);
// Empties the vector, set up for elements of element_size (constructing it
// when it has no storage yet). 0, or 1 on failure.
int VEC_reset(vec *v, size_t element_size, size_t capacity);
// 0, or 1 when the vector could not grow.
int VEC_append(vec *v, const void *element);
// Copy the last element to out (pop also removes it); 1 when empty.
int VEC_last(const vec *v, void *out);
int VEC_pop(vec *v, void *out);
// 1 when a byte-equal element is present.
int VEC_contains(const vec *v, const void *element);
void VEC_sort(vec *v, int (*compare)(const void *, const void *));
void VEC_clear(vec *v);
size_t VEC_count(const vec *v);
void *VEC_data(const vec *v);
void VEC_destructor(vec *v);
