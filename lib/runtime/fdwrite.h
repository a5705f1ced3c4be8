// Writing a whole buffer to a descriptor: short writes are completed, and on
// a non-blocking descriptor the writer waits until it can write again.
#pragma once

#include <cstddef>

// Milliseconds FDWRITE_all waits for a full non-blocking socket to drain.
constexpr int FDWRITE_TIMEOUT_MS = 5000;

// Writes all n bytes. Returns n, or -1 when fd < 0, the write failed or the
// peer did not take the bytes within FDWRITE_TIMEOUT_MS. When it fails after
// part of the buffer went out, the connection is shut down, so a peer never
// reads half a frame followed by other data.
long FDWRITE_all(int fd, const void *buf, size_t n);
