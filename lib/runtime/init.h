#pragma once
#include <cstdio>
// Process set-up: TCP client and listener, build stamp, log file, standard
// descriptors, the installation root ZVROOT and paths under it.

extern char *root_dir;

// A connected TCP socket (close-on-exec); any failure is fatal (exit 2).
int INIT_tcp_connect(const char *host, int port);
// A listening TCP socket on every local address (close-on-exec, address
// reuse, backlog 5); failures to create, bind or listen are fatal.
int INIT_tcp_listen(int port);
// Prints the version line of the start-up module (ZVPROG_print_version)
// and exits with status 0.
[[noreturn]] void INIT_print_version(void);
// A descriptor appending to path (created with mode 0664 when missing);
// -1 when it cannot be opened or path is null.
int INIT_open_log_file(const char *path);
// Points descriptors 0, 1 and 2 at /dev/null. 0, or -1 when /dev/null
// cannot be opened.
int INIT_close_stdio(void);
void INIT_root_dir(void);
// name unchanged when it starts with "." or "/"; else dir + name when dir is
// absolute; else root_dir + "/" + dir + name. A new text the caller frees;
// null when name or dir is null.
char *INIT_path(const char *name, const char *dir);
// Opens path for reading when it is a regular file (opened without
// blocking, so a FIFO or a device in its place cannot stall the program),
// close-on-exec. Null with errno set (EINVAL for a file of another kind).
FILE *INIT_fopen_regular(const char *path);
