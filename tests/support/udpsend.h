// A POS that sends UDP datagrams to a program on loopback, and hears what
// comes back to its own port.
//
//   UDPSEND pos;
//   UDPSEND_open(&pos, 24191);
//   UDPSEND_send(&pos, "\x02~AT\x03", 5);      // one datagram
//   std::string back;
//   UDPSEND_read(&pos, &back, 5000);
#pragma once

#include <cstddef>
#include <string>

struct UDPSEND {
    int fd = -1;
    int port = 0; // where the datagrams go, on 127.0.0.1
};

// A socket on an ephemeral loopback port that sends to 127.0.0.1:port: 0, or -1.
int UDPSEND_open(UDPSEND *u, int port);
void UDPSEND_close(UDPSEND *u);
// Sends the bytes as one datagram: 0, or -1.
int UDPSEND_send(UDPSEND *u, const void *bytes, size_t n);
// Appends the datagrams that arrive within timeout_ms (returning as soon as
// one came): bytes read, 0 on time-out, -1 on error.
long UDPSEND_read(UDPSEND *u, std::string *out, int timeout_ms);
