// Translator sessions: the file format. A session is a text file that says
// which program runs, how the POS reaches it and what must come out; the
// runner (sessionplay.h, zv_session) plays it through the real hub. The
// format is described for people in README.md ("Translator sessions").
//
//   SESSION s;
//   std::string err;
//   if (SESSION_load("zvpan90-order.session", &s, &err) != 0)
//       puts(err.c_str());                 // "FILE:LINE: unknown step 'pso'"
//
// Everything here is pure text handling: loading never starts anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/zvwire.h"

// Where the bytes of a pos step go.
enum SESSION_ROAD {
    SESSION_ROAD_HUB,   // the hub's POS port 9162
    SESSION_ROAD_PTY,   // a pseudo-terminal standing in for the serial line
    SESSION_ROAD_UDP,   // one datagram per step to 127.0.0.1:port
    SESSION_ROAD_FILE,  // appended to a file the program replays
    SESSION_ROAD_ETHER, // one Ethernet frame per step on the register network
};

enum SESSION_OP {
    SESSION_START,
    SESSION_POS,
    SESSION_PAUSE,
    SESSION_BROADCAST,
    SESSION_SIGNAL,
    SESSION_STOP_HUB,
    SESSION_REMOVE,
    SESSION_COD,
    SESSION_FRAME,
    SESSION_SKIP,
    SESSION_REPLY,
    SESSION_NOTHING_MORE,
    SESSION_OUTPUT,
    SESSION_HUB_LOG,
    SESSION_LINE,
    SESSION_FILE,
    SESSION_EXIT,
    SESSION_BENCH_BEGIN,
    SESSION_BENCH_END,
};

// A record expected at the hub subscriber (cod and frame steps). A field
// that is not checked is left out of the comparison.
struct SESSION_RECORD {
    bool is_cod = false;       // a cod line: the record's fields are compared
    int32_t type = ZV_MSG_COD; // frame type
    ZV_COD cod = {};           // cod: every number is checked (0 when not written)
    bool check_text = false;   // cod: the mnemonic was written
    std::string text;          // cod: the mnemonic's bytes
    bool check_id = false, check_flags = true, check_tag = false, check_data = false;
    int32_t id = 0, flags = 0;
    std::string tag;  // header tag, up to 20 bytes
    std::string data; // frame: the data bytes
};

struct SESSION_STEP {
    SESSION_OP op;
    int line;              // line in the file
    std::string bytes;     // pos, reply, output, hub-log, file: the bytes; remove, file: the path below
    std::string path;      // remove, file
    long number = 0;       // pause ms, signal number, exit status, broadcast type, file mode (-1 none)
    long flags = 0;        // broadcast flags
    SESSION_RECORD record; // cod, frame
    std::string settings;  // line: "9600 8N1"
};

struct SESSION {
    std::string file;              // path as given
    std::string dir;               // its directory
    std::vector<std::string> argv; // argv[0] as written: a name in build/bin or a path
    int program_line = 0;
    std::vector<std::string> conf, hub_conf;
    // stand-in PATH FILE: FILE is mounted over PATH for the session (a
    // stand-in for a system command the program runs).
    std::vector<std::pair<std::string, std::string>> stand_ins;
    bool hub = true;
    std::string registers; // name the program registers under; "" none
    bool registers_set = false;
    SESSION_ROAD road = SESSION_ROAD_HUB;
    int udp_port = 0;
    std::string road_path;                 // file road
    std::string pty_settings = "9600 8N1"; // the line as the pair is opened
    std::string ether_iface = "eth0";
    int timeout_ms = 10000;
    int quiet_ms = 300;
    std::vector<SESSION_STEP> steps;
};

// Reads and checks a session file: 0, or -1 with "FILE:LINE: what" in *err.
// Names in ${...} are left for the runner (SESSION_expand).
int SESSION_load(const std::string &path, SESSION *s, std::string *err);
// The same from text (file names the messages).
int SESSION_parse(const std::string &text, const std::string &file, SESSION *s, std::string *err);

// Bytes written as the format says: quoted text with escapes and <NAME>
// control bytes, bare hex, *N repeats. 0, or -1 with the reason in *err.
int SESSION_parse_bytes(const std::string &spec, std::string *out, std::string *err);
// Bytes in the same notation, so a record or reply that was got can be
// pasted into a session.
std::string SESSION_bytes_text(const std::string &bytes);

// Replaces ${dir}, ${pty}, ${bin} and ${sessions} in text: 0, or -1 with the
// unknown name in *err. vars holds "name=value" pairs.
int SESSION_expand(const std::string &text, const std::vector<std::pair<std::string, std::string>> &vars,
                   std::string *out, std::string *err);

// A frame at the subscriber as a session line ("cod ITEM o1 i1 q2 p198
// \"FRIES\"" or "frame 12 id 8 ..."), and whether it is what r expects.
std::string SESSION_frame_line(const ZV_HDR &h, const std::string &data);
bool SESSION_record_matches(const SESSION_RECORD &r, const ZV_HDR &h, const std::string &data);
// The expectation as a line in the same form ("?" for unchecked parts left out).
std::string SESSION_record_line(const SESSION_RECORD &r);

// A record kind by the name sessions use (ITEM, CLEAR, ...): 0, or -1.
int SESSION_kind(const std::string &name, int32_t *kind);
// Signal name (TERM, INT, ...) to number, -1 when unknown.
int SESSION_signal_number(const std::string &name);
