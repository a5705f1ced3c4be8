// LISTENER: a listening IPv4 TCP socket on one local address or all of them,
// watched by the thread's event server; each connection it accepts goes to a
// callback.
#pragma once

#include <stdint.h>

#include "runtime/eventsrv.h"

typedef void (*LISTENER_accept_cb)(int fd, void *user);

struct LISTENER {
    int port; // as bound (port 0 asks for any free port)
    int fd;
    EVENTSRV_HANDLER *read_h;
    EVENTSRV_HANDLER *pause_h; // while out of descriptors
    LISTENER_accept_cb accept_cb;
    void *user;
};

// bind_addr: the local address (host order) to listen on; INADDR_ANY for all.
// Null (logged) when the socket cannot be made, bound or listened on. The
// accepted sockets are close-on-exec and belong to the callback.
LISTENER *LISTENER_constructor(LISTENER *l, uint32_t bind_addr, int port, LISTENER_accept_cb accept_cb, void *user);
LISTENER *LISTENER_destructor(LISTENER *l);
