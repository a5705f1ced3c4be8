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

// A copy of a program built into build/bin, in a fresh folder under /tmp that
// every user may enter, for a test that runs it as another user: the checkout
// itself may sit where only root can go (root's home folder). Empty on failure.
std::string ZVTEST_program_for_anyone(const char *name);
