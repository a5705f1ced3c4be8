#pragma once
// The zvserver process: its settings, listeners, main loop and control files.
#include <string>

#include "hub/hub.h"
#include "hub/supervisor.h"

constexpr int HUB_NET_PORT = 10162;
constexpr int HUB_POS_PORT = 9162;

struct HubServer {
    Hub hub;
    Supervisor sv;
    std::string conf_path; // absolute
    std::string socket_path;
    std::string backup_path; // the start lines saved at start-up
    std::string saved_start_lines;
    bool have_saved_lines = false;
    int listen_local = -1, listen_net = -1, listen_pos = -1;
    int wake_pipe[2] = {-1, -1};
    int reserve_fd = -1;          // spare descriptor for refusing connections when none are left
    int64_t accept_resume_ms = 0; // listeners are not polled before this
    bool terminating = false;
    int64_t next_periodic_ms = 0;
};

extern const char *const HUB_CONTROL_FILES[7];

// Reads the start entries and day-part keys of the configuration file.
void read_config(HubServer *s);
// Stops every child, reads the configuration again and starts all.
void reload_system(HubServer *s);
// Obeys the control files in /tmp.
void poll_control_files(HubServer *s);
// Opens the unix socket and the two TCP listeners; fatal on failure.
void HUB_open_listeners(HubServer *s);
// Signal handlers that record the signal and wake the loop.
void HUB_install_signals(HubServer *s);
// Runs the main loop until a termination signal; returns the exit status.
int HUB_run(HubServer *s);
