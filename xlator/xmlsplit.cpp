/*
 * Runs a state machine over an XML stream, one byte per call, and keeps all it needs between calls
 * in the caller's XMLSPLIT. TEXT leads to OPEN at "<", the next character picks the kind of
 * markup, and each kind returns to TEXT at its own end. Only tags change depth, so brackets inside
 * a comment, CDATA section or quoted value cannot move the end of the document. XMLSPLIT_init must
 * run before the first byte.
 */
#include "xlator/xmlsplit.h"

#include <cctype>
#include <cstring>

namespace {

enum { TEXT, OPEN, TAG, PI, BANG, COMMENT, CDATA, DECL };

// Keeps the last characters seen, to recognise "-->", "?>" and "]]>".
void remember(XMLSPLIT *s, char c)
{
    // recent holds seven characters and a NUL, just enough for "[CDATA["; when it is full the
    // oldest character is dropped.
    if (s->nrecent == (int)sizeof s->recent - 1) {
        memmove(s->recent, s->recent + 1, sizeof s->recent - 2);
        s->nrecent--;
    }
    s->recent[s->nrecent++] = c;
    s->recent[s->nrecent] = '\0';
}

bool ends_with(const XMLSPLIT *s, const char *tail)
{
    int n = (int)strlen(tail);
    return s->nrecent >= n && memcmp(s->recent + s->nrecent - n, tail, (size_t)n) == 0;
}

void enter(XMLSPLIT *s, int state)
{
    // Clearing recent keeps the dashes that open a comment from counting toward the "-->" that
    // ends it.
    s->state = state;
    s->nrecent = 0;
    s->recent[0] = '\0';
}

// The ">" of a start, end or empty-element tag.
int close_tag(XMLSPLIT *s)
{
    // The machine is back in TEXT with depth 0 once the root closes, so a following document needs
    // no new init.
    enter(s, TEXT);
    if (s->end_tag) {
        if (s->depth == 0)
            return XMLSPLIT_ERROR;
        return --s->depth == 0 ? XMLSPLIT_END : XMLSPLIT_MORE;
    }
    // last skips blanks and quoted text, so a tag ending in "/ >" counts as empty, while a "/"
    // inside a quoted value does not.
    if (s->last == '/')
        return s->depth == 0 ? XMLSPLIT_END : XMLSPLIT_MORE;
    s->depth++;
    return XMLSPLIT_MORE;
}

// After "<!": a comment, a CDATA section or a declaration.
void bang(XMLSPLIT *s, char c)
{
    // The choice waits while recent is still a prefix of "--" or "[CDATA["; the "D" of DOCTYPE
    // fits neither and starts a declaration at once.
    remember(s, c);
    if (strcmp(s->recent, "--") == 0) {
        enter(s, COMMENT);
    } else if (strcmp(s->recent, "[CDATA[") == 0) {
        enter(s, CDATA);
    } else if (strncmp("--", s->recent, (size_t)s->nrecent) != 0 &&
               strncmp("[CDATA[", s->recent, (size_t)s->nrecent) != 0) {
        enter(s, DECL);
        s->quote = 0;
        s->brackets = c == '[';
    }
}

} // namespace

void XMLSPLIT_init(XMLSPLIT *s)
{
    memset(s, 0, sizeof *s);
    enter(s, TEXT);
}

int XMLSPLIT_byte(XMLSPLIT *s, uint8_t byte)
{
    char c = (char)byte;
    switch (s->state) {
    case TEXT:
        if (c == '<')
            enter(s, OPEN);
        return XMLSPLIT_MORE;
    case OPEN:
        if (c == '?') {
            enter(s, PI);
        } else if (c == '!') {
            enter(s, BANG);
        } else {
            enter(s, TAG);
            s->end_tag = c == '/';
            s->last = c;
            s->quote = 0;
        }
        return XMLSPLIT_MORE;
    case TAG:
        if (s->quote) {
            if (c == s->quote)
                s->quote = 0;
        } else if (c == '"' || c == '\'') {
            s->quote = c;
        } else if (c == '>') {
            return close_tag(s);
        } else if (!isspace((unsigned char)c)) {
            s->last = c;
        }
        return XMLSPLIT_MORE;
    case PI:
        remember(s, c);
        if (ends_with(s, "?>"))
            enter(s, TEXT);
        return XMLSPLIT_MORE;
    case BANG:
        bang(s, c);
        return XMLSPLIT_MORE;
    case COMMENT:
        remember(s, c);
        if (ends_with(s, "-->"))
            enter(s, TEXT);
        return XMLSPLIT_MORE;
    case CDATA:
        remember(s, c);
        if (ends_with(s, "]]>"))
            enter(s, TEXT);
        return XMLSPLIT_MORE;
    default: // DECL
        if (s->quote) {
            if (c == s->quote)
                s->quote = 0;
        } else if (c == '"' || c == '\'') {
            s->quote = c;
        } else if (c == '[') {
            s->brackets++;
        } else if (c == ']') {
            s->brackets--;
        } else if (c == '>' && s->brackets <= 0) {
            // A ">" inside the square brackets ends an inner declaration, not this one.
            enter(s, TEXT);
        }
        return XMLSPLIT_MORE;
    }
}
