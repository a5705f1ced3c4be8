#pragma once
// CB: a growable NUL-terminated character buffer with printf-style append.
// The buffer is kept across CB_reset, so a warm CB formats without allocating.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct CB {
    uint32_t capacity;
    uint32_t length;
    char *data;
};

CB *CB_constructor(CB *cb, uint32_t sz_hint);
CB *CB_destructor(CB *cb);
int CB_reset(CB *cb, uint32_t sz_hint);
int CB_append(CB *cb, const void *bytes, size_t n);
int CB_vsprintf(CB *cb, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
int CB_sprintf(CB *cb, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *CB_lower(CB *cb);
