// Running a program on text: standard input from a string, standard output
// and error gathered separately.
//
//   std::string out, err;
//   int status = PROCTEXT_run({ZVTEST_program("loopsum"), "-c", conf}, dump, &out, &err, 10000);
//
//   pid_t pid = PROCTEXT_spawn({...}, "/tmp/x/out", "/tmp/x/err");  // output into files
//   ... PROCTEXT_stop(pid, SIGTERM, 5000);                          // its exit status
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Runs argv (argv[0] a path) to its end with input on its standard input.
// Returns its exit status (128 + signal when killed by one), or -1 when it
// did not end within timeout_ms (it is then killed).
int PROCTEXT_run(const std::vector<std::string> &argv, const std::string &input, std::string *out, std::string *err,
                 int timeout_ms);
// Starts argv with standard input on /dev/null and its standard output and
// error written to the files; -1 on failure.
pid_t PROCTEXT_spawn(const std::vector<std::string> &argv, const std::string &out_path, const std::string &err_path);
// Sends signal (0: none) and waits up to timeout_ms: the exit status as
// PROCTEXT_run, -1 after killing it when it did not end in time.
int PROCTEXT_stop(pid_t pid, int signal, int timeout_ms);
