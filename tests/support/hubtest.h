// The hub kit of the tests: connections on loopback, hub frames built and
// read through the checked frame reader, and the real hub as a child.
//
//   HUBTEST_HUB hub;
//   ASSERT_EQ(0, HUBTEST_hub_start(&hub, "start = " + prog + "\n"));  // zvserver -d
//   ASSERT_TRUE(HUBTEST_hub_ready(&hub));
//   HUBTEST_PEER p;
//   ASSERT_EQ(0, HUBTEST_peer_tcp(&p, 10162));          // retries until it connects
//   ASSERT_EQ(0, HUBTEST_register(&p, "watcher", 0, ZV_ID_RPORT));
//   ASSERT_TRUE(HUBTEST_hub_registered(&hub, "watcher"));
//   std::string f;
//   ASSERT_EQ(0, HUBTEST_read_raw(&p, &f, 5000));       // the next whole frame
//   HUBTEST_read_frame(&p, &line, 5000);                // the same as one line of text
//
// A test that plays the hub itself listens with HUBTEST_listen_tcp and takes
// the program's connection with HUBTEST_peer_accept.
//
// HUBTEST_frame_text gives the stable one-line form of a hub frame that the
// scripted hub peer (zv_hubpeer) prints; tests compare these lines.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "runtime/zvwire.h"
#include "support/child.h"

struct FRAMER;

// ---- Connections: sockets are close-on-exec; -1 on failure or time-out.

// Connects to 127.0.0.1:port, retrying every 50 ms until timeout_ms has
// passed; from the local address source when one is given.
int HUBTEST_connect_tcp(int port, int timeout_ms, const char *source = nullptr);
int HUBTEST_connect_unix(const char *path, int timeout_ms);
// A listening socket on 127.0.0.1:port (0 = any free port).
int HUBTEST_listen_tcp(int port);
// The local port of a bound socket.
int HUBTEST_local_port(int fd);
// The next connection on a listening socket within timeout_ms.
int HUBTEST_accept(int listen_fd, int timeout_ms);
// True when something listens on 127.0.0.1:port (read from /proc/net/tcp,
// without connecting).
bool HUBTEST_listening(int port);

// ---- Frames: whole frames are strings of bytes, "{" first.

std::string HUBTEST_frame(int type, int id, int flags, const char *tag, const void *data = nullptr, size_t len = 0);
std::string HUBTEST_cod_frame(int flags, const ZV_COD &cod, const char *tag = "test");
// The header of a whole frame (zeros when it is shorter than one), and its data.
ZV_HDR HUBTEST_header(const std::string &frame);
std::string HUBTEST_data(const std::string &frame);
// One-line text of a whole frame: "frame type=.. id=.. flags=.. len=..
// tag=\"..\"" followed by the decoded payload of a known record, or
// "data=\"..\"" with the bytes escaped (see HUBTEST_escape).
std::string HUBTEST_frame_text(const unsigned char *frame, int n);
std::string HUBTEST_frame_text(const std::string &frame);
// Bytes as text: printable ASCII as is, "\\" and "\"" escaped, others \xHH.
std::string HUBTEST_escape(const void *bytes, size_t n);

// ---- Peers: one connection with its frame reader.

struct HUBTEST_PEER {
    int fd = -1;
    FRAMER *framer = nullptr;
    std::deque<std::string> frames; // whole frames read and not yet taken
    std::string raw;                // every byte read and not yet taken by HUBTEST_read_bytes
    bool closed = false;            // the other end closed the connection

    HUBTEST_PEER() = default;
    HUBTEST_PEER(const HUBTEST_PEER &) = delete;
    HUBTEST_PEER &operator=(const HUBTEST_PEER &) = delete;
    ~HUBTEST_PEER();
};

// The peer takes fd (closed with it): 0, or -1 for a bad fd.
int HUBTEST_peer_open(HUBTEST_PEER *p, int fd);
int HUBTEST_peer_tcp(HUBTEST_PEER *p, int port, int timeout_ms = 10000, const char *source = nullptr);
int HUBTEST_peer_unix(HUBTEST_PEER *p, const char *path = "/tmp/zvsoc.server", int timeout_ms = 10000);
// Takes the next connection on a listening socket within timeout_ms.
int HUBTEST_peer_accept(HUBTEST_PEER *p, int listen_fd, int timeout_ms = 10000);
// Closes the connection and forgets what was read.
void HUBTEST_peer_close(HUBTEST_PEER *p);

// All of bytes (a frame or raw bytes): 0, or -1.
int HUBTEST_send(HUBTEST_PEER *p, const std::string &bytes);
int HUBTEST_register(HUBTEST_PEER *p, const char *name, int id, int mask);
// Reads what arrives within timeout_ms: 1 when bytes came, 0 on time-out,
// -1 when the connection is closed.
int HUBTEST_pump(HUBTEST_PEER *p, int timeout_ms);
// The next whole frame within timeout_ms: 0, or -1 on time-out or close.
int HUBTEST_read_raw(HUBTEST_PEER *p, std::string *frame, int timeout_ms);
// The next frame as HUBTEST_frame_text: 0, or -1.
int HUBTEST_read_frame(HUBTEST_PEER *p, std::string *line, int timeout_ms);
// The next frame of type within timeout_ms, skipping others (the hub's
// day-part broadcasts): 0, or -1.
int HUBTEST_read_type(HUBTEST_PEER *p, int type, std::string *frame, int timeout_ms);
// Exactly n raw bytes (everything read, framed or not), or fewer on time-out.
std::string HUBTEST_read_bytes(HUBTEST_PEER *p, size_t n, int timeout_ms);

// ---- The real hub: zvserver -d -c <conf> in a scratch directory, its
// standard output and error together as its log.

struct HUBTEST_HUB {
    std::string dir;  // the scratch directory, removed with the hub
    std::string conf; // dir/zv.conf
    CHILD proc;

    HUBTEST_HUB() = default;
    HUBTEST_HUB(const HUBTEST_HUB &) = delete;
    HUBTEST_HUB &operator=(const HUBTEST_HUB &) = delete;
    ~HUBTEST_HUB(); // stops the hub (SIGTERM), which stops its programs
};

// Writes conf_text as the hub's configuration and starts zvserver -d -c
// <conf> followed by args: 0, or -1.
int HUBTEST_hub_start(HUBTEST_HUB *hub, const std::string &conf_text, const std::vector<std::string> &args = {},
                      const CHILD_OPTIONS &opt = {});
// The hub accepts connections and has made its first day-part broadcast.
bool HUBTEST_hub_ready(HUBTEST_HUB *hub, int timeout_ms = 15000);
// HUBTEST_hub_start, then HUBTEST_hub_ready: whether the hub is up.
bool HUBTEST_hub_up(HUBTEST_HUB *hub, const std::string &conf_text = "");
// Connects p over TCP and registers it for the raw POS data ("rawpos", as a
// translator is), once the hub has taken the registration.
bool HUBTEST_raw_subscriber(HUBTEST_PEER *p, HUBTEST_HUB *hub);
// The hub's log so far.
std::string HUBTEST_hub_log(HUBTEST_HUB *hub);
// Waits until the log holds text.
bool HUBTEST_hub_logged(HUBTEST_HUB *hub, const std::string &text, int timeout_ms = 10000);
// Waits until a client of that name has registered with the hub times
// times in all (a program it restarted registers again).
bool HUBTEST_hub_registered(HUBTEST_HUB *hub, const std::string &name, int timeout_ms = 15000, size_t times = 1);
