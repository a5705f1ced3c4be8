// Helpers for tests that talk to the hub or to programs over loopback:
//
//   int fd = HUBTEST_connect_tcp(10162, 5000);     // retries until it connects
//   HUBTEST_READER *r = HUBTEST_reader_new(fd);
//   send_zvreg(fd, "test", 0, ZV_ID_RPORT);
//   std::string line;
//   HUBTEST_read_frame(r, &line, 3000);             // "frame type=1 id=8 ..."
//   HUBTEST_reader_free(r);
//
//   HUBTEST_PROC p;
//   HUBTEST_spawn(&p, {ZV_BINARY_DIR "/bin/zv_hubpeer", "hub", "unix:/tmp/s"});
//   HUBTEST_read_line(&p, &line, 3000);            // one line of its stdout
//   HUBTEST_wait(&p, 5000);                        // exit status, -1 on time-out
//
// HUBTEST_frame_text gives the stable one-line form of a hub frame that the
// scripted hub peer (zv_hubpeer) prints; tests compare these lines.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct FRAMER;

// Connects to 127.0.0.1:port (or a unix socket path), retrying every 50 ms
// until timeout_ms has passed. The socket is close-on-exec. -1 on time-out.
int HUBTEST_connect_tcp(int port, int timeout_ms);
int HUBTEST_connect_unix(const char *path, int timeout_ms);
// A listening socket on 127.0.0.1:port (0 = any free port); -1 on failure.
int HUBTEST_listen_tcp(int port);
// The local port of a bound socket, -1 on failure.
int HUBTEST_local_port(int fd);

// Reads hub frames from fd through the checked frame reader.
struct HUBTEST_READER {
    int fd;
    FRAMER *framer;
    std::vector<std::string> frames; // whole frames not yet taken
    int closed;                      // the peer closed the connection
};
HUBTEST_READER *HUBTEST_reader_new(int fd);
void HUBTEST_reader_free(HUBTEST_READER *r); // does not close fd
// The next whole frame (raw bytes, "{" first) within timeout_ms: 0, or -1.
int HUBTEST_read_raw(HUBTEST_READER *r, std::string *frame, int timeout_ms);
// The next frame as HUBTEST_frame_text: 0, or -1 on time-out or close.
int HUBTEST_read_frame(HUBTEST_READER *r, std::string *line, int timeout_ms);

// One-line text of a whole frame: "frame type=.. id=.. flags=.. len=..
// tag=\"..\"" followed by the decoded payload of a known record, or
// "data=\"..\"" with the bytes escaped (see HUBTEST_escape).
std::string HUBTEST_frame_text(const unsigned char *frame, int n);
// Bytes as text: printable ASCII as is, "\\" and "\"" escaped, others \xHH.
std::string HUBTEST_escape(const void *bytes, size_t n);

// A child process with its standard output on a pipe.
struct HUBTEST_PROC {
    pid_t pid;
    int out_fd;      // read end of the child's stdout (stderr stays the test's)
    std::string buf; // read but not yet returned as lines
};
// Starts argv[0] (a path) with argv; 0, or -1.
int HUBTEST_spawn(HUBTEST_PROC *p, const std::vector<std::string> &argv);
// The next line of the child's stdout without its newline: 0, or -1 on
// time-out or end of output.
int HUBTEST_read_line(HUBTEST_PROC *p, std::string *line, int timeout_ms);
// Waits for the child: its exit status (128 + signal when killed by one), or
// -1 when it has not ended within timeout_ms (it is then killed and reaped).
int HUBTEST_wait(HUBTEST_PROC *p, int timeout_ms);
// Runs a program to its end: its exit status as HUBTEST_wait, stdout in *out.
int HUBTEST_run(const std::vector<std::string> &argv, std::string *out, int timeout_ms);
