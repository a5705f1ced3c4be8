#include "translators/framework/textutil.h"

#include <cstdlib>
#include <cstring>
#include <string>

char *rtrim(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

char *trim(char *text)
{
    rtrim(text);
    size_t n = strlen(text);
    size_t lead = strspn(text, " ");
    if (n == 0 || lead == 0)
        return text;
    memmove(text, text + lead, n - lead);
    memset(text + n - lead, 0, lead);
    return text;
}

int atoi_n(const char *text, int n)
{
    if (n <= 0 || !text)
        return 0;
    std::string part(text, strnlen(text, size_t(n)));
    return atoi(part.c_str());
}

void clear_buf(void *dst, size_t n) { memset(dst, 0, n); }

void clear_strcpy(char *dst, size_t n, const char *src)
{
    if (n == 0)
        return;
    memset(dst, 0, n);
    strncpy(dst, src, n - 1);
}

void clear_strncpy(char *dst, size_t n, const char *src, size_t m)
{
    if (n == 0)
        return;
    memset(dst, 0, n);
    strncpy(dst, src, m < n - 1 ? m : n - 1);
}

const char *find_byte(const char *bytes, int value, size_t n)
{
    return static_cast<const char *>(memchr(bytes, value, n));
}

int64_t decimal_hundredths(const char *text, const char **end, int *point)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char *p = text;
    int64_t whole = 0;
    for (; digit(*p); p++)
        if (whole < INT32_MAX)
            whole = whole * 10 + (*p - '0');
    int64_t cents = 0;
    int had_point = *p == '.';
    if (had_point) {
        p++;
        for (int place = 10; digit(*p); p++, place /= 10)
            cents += (*p - '0') * place;
    }
    if (end)
        *end = p;
    if (point)
        *point = had_point;
    return whole * 100 + cents;
}
