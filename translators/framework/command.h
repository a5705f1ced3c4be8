#pragma once
// The Command Set: one handler slot for each two-letter POS command any
// supported POS may send ("~OS", "~AT", ...). Programs attach their handlers
// at start-up; the packet dispatcher runs them with call_command.

constexpr int COMMAND_SLOTS = 58;
typedef void (*COMMAND_FN)(void);

// The slot of the code formed by the name's first two characters, or null.
COMMAND_FN *find_command(const char *name);
// 1 when the handler was attached; 0 for an unknown code or a null handler.
int attach_command(const char *name, COMMAND_FN handler);
// Runs the handler of the code at the text's start: 1 when one ran, else 0.
int call_command(const char *text);
// Empties every slot (for tests).
void clear_commands(void);
