// Files a program replays (capture files, pad files, record feeds), written
// the way the recording side writes them: in pieces, appended while the
// program may already be reading.
#pragma once

#include <cstddef>

// Appends the bytes to path (created with mode 0644 when missing), in one
// write: 0, or -1.
int FILEFEED_append(const char *path, const void *bytes, size_t n);
// Replaces path with exactly the bytes, through a temporary file in the same
// directory and rename, so a reader never sees half of it: 0, or -1.
int FILEFEED_write(const char *path, const void *bytes, size_t n);
