/*
 * Keeps text in one heap buffer that grows on demand and ends in a NUL. CB_append and CB_vsprintf
 * write behind the current length and call grow when room runs out, so a saved data pointer may be
 * stale after either. CB_reset empties the buffer but keeps its memory.
 */
#include "runtime/cb.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CB *CB_constructor(CB *cb, uint32_t sz_hint)
{
    if (!cb)
        return nullptr;
    if (sz_hint == 0)
        sz_hint = 1;
    cb->data = static_cast<char *>(std::malloc(sz_hint));
    if (!cb->data) {
        cb->capacity = cb->length = 0;
        return nullptr;
    }
    cb->capacity = sz_hint;
    cb->length = 0;
    cb->data[0] = '\0';
    return cb;
}

CB *CB_destructor(CB *cb)
{
    if (!cb)
        return nullptr;
    std::free(cb->data);
    cb->data = nullptr;
    cb->capacity = cb->length = 0;
    return cb;
}

// The hint counts only when there is no buffer, and one byte is tried if that much cannot be had.
// The result is 0 even if both fail; the next write then allocates through grow.
int CB_reset(CB *cb, uint32_t sz_hint)
{
    if (!cb->data && !CB_constructor(cb, sz_hint))
        CB_constructor(cb, 1);
    cb->length = 0;
    if (cb->data)
        cb->data[0] = '\0';
    return 0;
}

// Grows by x2.0, else x1.9, ... down to x1.1; 1 when every try fails.
static int grow(CB *cb)
{
    uint64_t cap = cb->capacity ? cb->capacity : 1;
    for (unsigned factor = 20; factor >= 11; factor--) {
        // From 3000000000 bytes, x2.0 down to x1.5 pass UINT32_MAX and x1.4 gives 4200000000.
        uint64_t newcap = cap * factor / 10;
        if (newcap <= cb->capacity)
            newcap = uint64_t(cb->capacity) + 1;
        if (newcap > UINT32_MAX)
            continue;
        char *data = static_cast<char *>(std::realloc(cb->data, newcap));
        if (!data)
            continue;
        if (!cb->data)
            data[0] = '\0';
        cb->data = data;
        cb->capacity = static_cast<uint32_t>(newcap);
        return 0;
    }
    return 1;
}

int CB_append(CB *cb, const void *bytes, size_t n)
{
    // Asks for one byte more than the NUL needs: capacity 8 with length 3 and n 4 still grows. The
    // source must not lie in this buffer, which grow may move.
    while (uint64_t(cb->length) + n + 1 >= cb->capacity)
        if (grow(cb))
            return 1;
    if (n)
        std::memcpy(cb->data + cb->length, bytes, n);
    cb->length += static_cast<uint32_t>(n);
    cb->data[cb->length] = '\0';
    return 0;
}

int CB_vsprintf(CB *cb, const char *format, va_list args)
{
    if (!format || !*format)
        return 0;
    if (!cb->data && grow(cb))
        return -1;
    for (;;) {
        size_t room = cb->capacity - cb->length;
        va_list copy;
        // vsnprintf uses up its va_list, and another try after grow needs the arguments from the
        // start.
        va_copy(copy, args);
        int n = std::vsnprintf(cb->data + cb->length, room, format, copy);
        va_end(copy);
        if (n < 0) {
            cb->data[cb->length] = '\0';
            return -1;
        }
        if (size_t(n) < room) {
            cb->length += n;
            return n;
        }
        if (grow(cb)) {
            cb->data[cb->length] = '\0';
            return -1;
        }
    }
}

int CB_sprintf(CB *cb, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = CB_vsprintf(cb, format, args);
    va_end(args);
    return n;
}

char *CB_lower(CB *cb)
{
    // The cast matters: tolower is undefined for negative char values other than EOF.
    for (uint32_t i = 0; i < cb->length; i++)
        cb->data[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(cb->data[i])));
    return cb->data;
}
