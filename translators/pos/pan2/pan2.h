#pragma once
// zvpan2's packet checker: a Panasonic register's serial stream cut into
// packets (a start byte 0xB0 or 0xB5 up to the end sequence DLE '1' EOT),
// the DLE doubling removed, the block check character checked and each
// good packet's type printed, with hex dumps of what came. Nothing is sent.
//
// The collector holds at most PAN2_COLLECT_MAX bytes: when a start byte
// waits that long for its end (the end sequence was lost), the collector
// goes on from the next start byte, so the checker never goes deaf.

constexpr int PAN2_COLLECT_MAX = 1024;

// A chunk as read from the line.
void pan2_input(const unsigned char *bytes, int n);
// 0 when the packet (start byte up to the DLE of its end sequence) carries
// the right block check character; -1 otherwise (logged). *type is byte 9.
int pan2_check(const unsigned char *packet, int n, int *type);
// Bytes now waiting in the collector.
int pan2_collected(void);
void pan2_reset(void);
