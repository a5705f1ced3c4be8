#pragma once
// The register network's packet socket: bound to one interface, with a
// kernel filter that passes only register frames (at least 60 bytes, source
// bytes 6 to 10 zero, packet type 22, 23 or 27, and of type 22 only those of
// the watched stations), the interface in promiscuous mode for as long as
// the socket is open. Once it is open the process gives up the rights it
// took to open it (CAP_NET_RAW, CAP_NET_ADMIN).
//
//   int fd = partc_open_socket("eth0", &config);   // -1: logged
//   n = recv(fd, buf, PARTC_FRAME_MAX, 0);
#include "translators/pos/par/partc.h"

// The socket (non-blocking, close-on-exec), or -1 after "Can't get socket ",
// "Can't get flags " or "Can't set flags " with the system error.
int partc_open_socket(const char *iface, const PARTC_CONFIG *config);
// Drops CAP_NET_RAW and CAP_NET_ADMIN from every set of the process: 0, or -1.
int partc_drop_rights(void);
