#pragma once
// The supervised programs: start entries, starting, reaping, the restart rule
// and stopping. Times are milliseconds of CLOCK_MONOTONIC.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct CFG_DICT;

struct StartEntry {
    pid_t pid = 0;                    // running child; 0 = not running
    std::string path;                 // executable
    std::string name;                 // after the last "/", the child's first argument
    std::string args;                 // the rest of the start value
    std::vector<std::string> argv;    // name, then the argument words
    int restarts = 0;                 // starts since the last start of all
    int64_t last_start_ms = 0;        // time of the last start
    bool first_start_pending = false; // waiting for its turn in a start of all
};

struct Supervisor {
    std::vector<StartEntry> entries;
    bool no_restart = false; // /tmp/kill until /tmp/reload
    pid_t special_pid = 0;   // running /tmp/exec, 0 = none
    const char *special_path = "/tmp/exec";
    int start_spacing_ms = 500;
    int restart_interval_ms = 3000;
    int term_grace_ms = 5000;
    int64_t next_first_start_ms = 0; // when the next pending entry may start
};

int64_t HUB_now_ms();

// Adds one entry per usable start value of the dictionary, in file order.
void read_start_entries(Supervisor *sv, CFG_DICT *dict);
// Parses one start value; -1 (logged) when it cannot be used.
int HUB_parse_start_value(const char *value, StartEntry *out);
// Forks and executes the entry with stdio on /dev/null. 0, or -1 when the fork failed.
int start_child(StartEntry *e);
// Schedules every entry to start in list order, start_spacing_ms apart.
void start_all_children(Supervisor *sv);
// Starts the scheduled entries whose time has come and, unless no_restart,
// restarts dead entries the restart rule allows.
void respawn_children(Supervisor *sv);
// Collects every ended child without waiting; restarts entries as the rule allows.
void reap_children(Supervisor *sv);
// SIGTERM to each running entry in list order, SIGKILL after term_grace_ms.
void stop_children(Supervisor *sv);
// Starts the special file as a child; -1 when the fork failed.
int HUB_run_special(Supervisor *sv);
// Milliseconds until the next scheduled start or due restart, -1 when none.
int64_t HUB_next_start_in_ms(const Supervisor *sv);
