#pragma once
// Control files in /tmp that an installer or front-end drops to steer the hub.

enum ControlTest { CONTROL_READABLE, CONTROL_EXECUTABLE };

// 1 when path is present, passes the test and is safe to obey: a regular file
// (not a link) owned by the hub's user and not writable by group or others.
// 0 when it is missing or refused (a refusal is logged once per file version).
int CONTROL_check(const char *path, ControlTest test);
