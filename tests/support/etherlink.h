// The register network in a private network namespace: a veth pair whose
// one end carries the name the program listens on (eth0 by default) and
// whose other end is the test's, for whole Ethernet frames both ways.
// Needs the rights to add links (root in the test's namespace); never use it
// outside one.
//
//   ETHERLINK net;
//   ETHERLINK_open(&net, "eth0");
//   ETHERLINK_send(&net, frame, len);          // arrives on eth0
//   std::string back;
//   ETHERLINK_read(&net, &back, 5000);          // frames the program sent on eth0
#pragma once

#include <cstddef>
#include <string>

struct ETHERLINK {
    int fd = -1;       // packet socket on the test's end
    std::string iface; // the program's end
    std::string peer;  // the test's end
};

// Creates the pair (both ends up, IPv6 off so the kernel sends nothing of
// its own on them): 0, or -1.
int ETHERLINK_open(ETHERLINK *e, const char *iface);
// Removes the pair.
void ETHERLINK_close(ETHERLINK *e);
// Sends one whole frame (destination, source, type, payload): 0, or -1.
int ETHERLINK_send(ETHERLINK *e, const void *frame, size_t n);
// Appends the frames the program's end sent that arrive within timeout_ms
// (returning as soon as one came): bytes read, 0 on time-out, -1 on error.
long ETHERLINK_read(ETHERLINK *e, std::string *out, int timeout_ms);
