#pragma once
// Byte access to the PC's I/O ports (the parallel port of the detector loops).
//
// On x86 with the right privilege the real ports are used (ioperm, inb, outb).
// When the environment names a stand-in file in ZV_PORTIO_FILE, the ports are
// bytes of that file instead: port base+i is the byte at offset i. A machine
// without a parallel port, and every test, runs on the stand-in; whoever
// writes the file plays the detector loops.
#include <cstdint>

#define PORTIO_STANDIN_ENV "ZV_PORTIO_FILE"

// Requests access to count ports from base. 0 on success, -1 with errno set.
// With a stand-in file the file is opened (it must exist and be a regular
// file, not a symbolic link); otherwise ioperm.
int PORTIO_request(unsigned base, unsigned count);

// 1 when the ports come from the stand-in file.
int PORTIO_is_standin(void);

// The stand-in file's path named by the environment, or null (real ports).
const char *PORTIO_standin_path(void);

// With a stand-in file: when the file at its path is no longer the one in
// use (replaced, for example with mv), the new one is opened in its place.
// 1 when it was, 0 when nothing changed or nothing is at the path now (the
// file in use stays), -1 with errno set when the new file cannot be used
// (the file in use stays).
int PORTIO_follow_standin(void);

// Reads one byte from a requested port. A real port that is not permitted
// faults (SIGSEGV), as the hardware instruction does; a stand-in read that
// fails returns 0xFF (every active-low input idle).
uint8_t PORTIO_inb(unsigned port);

// Writes one byte to a requested port.
void PORTIO_outb(uint8_t value, unsigned port);

// Gives up root once the port request is done: the program keeps its port
// access and needs nothing else a normal user cannot do. 0 on success or when
// not root, -1 when the identity could not be changed.
int PORTIO_drop_privileges(void);
