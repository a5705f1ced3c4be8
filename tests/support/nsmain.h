#pragma once

#include <string>

// For test programs that run the suite's programs on their fixed ports and
// paths: call from main() before anything else. The first time through it
// re-executes the test program under tests/support/nsrun (private mount,
// network, /tmp, /var/zv, /dev); inside, it returns and the test runs.
// Returns only inside the namespace; exits with status 1 when it cannot
// get there.
void ZVTEST_enter_namespace(int argc, char **argv);

// Absolute path of a program built into build/bin.
std::string ZVTEST_program(const char *name);
