/*
 * Tests, copies, splits and rewrites NUL-terminated text, mostly by single passes over the bytes.
 * Several functions change the caller's buffer in place, and the two splitters return pointers
 * into that buffer, so their tokens live only as long as it does. Each splitter also reuses its
 * own static array, so the next call to the same one overwrites the previous list.
 */
#include "runtime/strutil.h"

#include "runtime/errlog.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int str_is_printable(const char *data, size_t length)
{
    if (!data)
        return 0;
    for (size_t i = 0; i < length; i++) {
        // Unsigned, so that bytes from 128 up are not negative and pass as printable.
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == 0)
            return 1;
        if (c < 32)
            return 0;
    }
    return 1;
}

size_t str_printable_copy(char *dst, const char *text, size_t max)
{
    size_t n = 0;
    // max limits the bytes read, not those kept: dropped bytes use it up too.
    for (size_t i = 0; text && i < max && text[i]; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t')
            dst[n++] = ' ';
        else if (c >= 32 && c != 127)
            dst[n++] = char(c);
    }
    dst[n] = '\0';
    return n;
}

// Empty text passes, while a sign or a blank fails.
int str_is_digits(const char *text)
{
    if (!text)
        return 0;
    for (; *text; text++)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

int str_is_decimal(const char *text)
{
    if (!text)
        return 0;
    int points_followed = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '.') {
            // Only a point with something after it counts: "5." and ".5" pass, "1.2.3" fails at
            // the second point.
            if (p[1] && ++points_followed > 1)
                return 0;
        } else if (*p < '0' || *p > '9') {
            return 0;
        }
    }
    return 1;
}

// One decimal digit per half byte: 0x42 gives 4 * 10 + 2 = 42. The halves are not checked, so 0x1a
// gives 20.
int bcd_to_int(unsigned char byte) { return (byte >> 4) * 10 + (byte & 0x0f); }

int str_escape_percent(char *buffer, size_t size, const char *text)
{
    size_t out = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p <= 32 || *p == 127) {
            // Keeps a byte free for the NUL: "a b" becomes "a%20b" and needs a size of 6.
            if (out + 3 >= size)
                return 1;
            std::snprintf(buffer + out, 4, "%%%02x", *p);
            out += 3;
        } else {
            if (out + 1 >= size)
                return 1;
            buffer[out++] = static_cast<char>(*p);
        }
    }
    // True only for empty text with size 0.
    if (out >= size)
        return 1;
    buffer[out] = '\0';
    return 0;
}

char **str_tokenize(char *line, const char *delimiters, int *count)
{
    static char *tokens[STR_MAX_TOKENS + 1];
    int n = 0;
    char *p = line;
    while (p && n < STR_MAX_TOKENS) {
        // strchr also matches the terminating NUL, so *p is tested first to stop at the end of the
        // line.
        while (*p && std::strchr(delimiters, *p))
            p++;
        if (!*p || *p == '#') {
            *p = '\0';
            break;
        }
        if (*p == '"') {
            // The token starts behind the mark. Without a closing mark the rest of the line, '#'
            // included, is the last token.
            tokens[n++] = ++p;
            char *close = std::strchr(p, '"');
            if (!close)
                break;
            *close = '\0';
            p = close + 1;
            continue;
        }
        tokens[n++] = p;
        while (*p && *p != '#' && !std::strchr(delimiters, *p))
            p++;
        if (*p == '#') {
            *p = '\0';
            break;
        }
        if (*p)
            *p++ = '\0';
    }
    tokens[n] = nullptr;
    if (count)
        *count = n;
    return tokens;
}

char **str_split(char *text, const char *delimiters, int *count)
{
    static char *tokens[STR_MAX_TOKENS + 1];
    int n = 0;
    char *save = nullptr;
    // strtok_r skips runs of delimiters, so "a,,b" gives two tokens, with no empty one between.
    for (char *t = strtok_r(text, delimiters, &save); t && n < STR_MAX_TOKENS; t = strtok_r(nullptr, delimiters, &save))
        tokens[n++] = t;
    tokens[n] = nullptr;
    if (count)
        *count = n;
    return tokens;
}

char *str_pad(char *text, char ch, size_t width, int side)
{
    size_t len = std::strlen(text);
    if (len > width) {
        text[width] = '\0';
        len = width;
    }
    // "7" padded with '0' to width 3 becomes "700"; with another side the text is only cut.
    if (side == 1) {
        std::memset(text + len, ch, width - len);
        text[width] = '\0';
    }
    return text;
}

char *str_trim(char *text, char ch, int side)
{
    if (!text)
        return text;
    size_t len = std::strlen(text);
    if (side == 0) {
        while (len && text[len - 1] == ch)
            text[--len] = '\0';
    } else {
        size_t skip = 0;
        while (skip < len && text[skip] == ch)
            skip++;
        // The extra byte moves the NUL along: "007" without its leading '0's becomes "7".
        std::memmove(text, text + skip, len - skip + 1);
    }
    return text;
}

char *str_upper(char *text)
{
    if (text)
        for (char *p = text; *p; p++)
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char *str_lower(char *text)
{
    if (text)
        for (char *p = text; *p; p++)
            *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

// The copy comes from strdup and is the caller's to free. Only a failed allocation is logged, not
// empty input.
char *malloc_strcpy(const char *text)
{
    if (!text || !*text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy)
        ERRLOG_REPORT("could not allocate buffer for malloc_strcpy");
    return copy;
}
