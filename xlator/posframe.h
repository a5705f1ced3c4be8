#pragma once
// The messages of a line-protocol POS kind: a start byte, the text, an end
// byte. Bytes outside a message are ignored. A start byte inside a message
// begins a new message: the unfinished one is dropped (logged once for a run
// of them, until a whole message comes). A message that grows past
// POSFRAME_MAX characters is dropped whole: the rest of it is skipped up to
// its end byte, or up to the start byte of a next message, so a lost end byte
// never stalls the parser.
#include <cstdint>

enum { POSFRAME_MAX = 1023 };

enum {
    POSFRAME_NONE,     // nothing to do yet
    POSFRAME_MESSAGE,  // a whole message is in text/len (NUL-terminated)
    POSFRAME_OVERFLOW, // the current message has just grown too long
    POSFRAME_DROPPED,  // the end byte of a message that grew too long
};

struct POSFRAME {
    uint8_t start, end;
    int printable_only; // other bytes inside a message are dropped
    int state;
    int len;
    int broken; // the last message was dropped unfinished (logged)
    char text[POSFRAME_MAX + 1];
};

void POSFRAME_init(POSFRAME *f, uint8_t start, uint8_t end, int printable_only);
// Takes one byte; one of the POSFRAME_ results.
int POSFRAME_byte(POSFRAME *f, uint8_t c);

// What a kind does with its messages.
struct POSFRAME_HANDLERS {
    void (*message)(void *arg, const char *text, int len); // a whole message
    void (*overflow)(void *arg);                           // the current message has just grown too long
    void (*dropped)(void *arg);                            // the end byte of such a message (may be null)
};
// Feeds a chunk through the handlers; 0, or -1 when a message grew too long.
int POSFRAME_feed(POSFRAME *f, const uint8_t *bytes, int n, const POSFRAME_HANDLERS *h, void *arg);

// Logs "ERROR processing: \"...\"" with the message's printable bytes as
// themselves and every other byte as <0xNN>.
void POSFRAME_dump(const char *src, int line, const char *text, int len);
