// The two-letter command set.
#include "translators/framework/command.h"

#include "translators/framework/options.h"

#include <cstring>

namespace {
// A code's index here is also its handler's index in slots, so the two arrays must stay parallel.
// The search is linear and does not depend on the codes being sorted.
const char CODES[COMMAND_SLOTS][3] = {"AT", "BC", "BD", "BI", "BL", "BR", "BS", "DB", "DD", "DN", "DO", "DM",
                                      "DP", "DS", "DX", "EA", "EB", "EI", "EM", "ES", "FB", "FC", "FS", "IE",
                                      "LC", "MC", "MD", "MO", "OC", "OD", "OP", "OS", "OX", "PB", "PC", "PD",
                                      "PE", "PF", "PI", "PL", "PM", "PN", "PS", "PV", "PX", "QI", "QO", "RD",
                                      "SB", "SD", "SF", "SL", "SN", "ST", "SZ", "TC", "UA", "XC"};
COMMAND_FN slots[COMMAND_SLOTS];
} // namespace

COMMAND_FN *find_command(const char *name)
{
    // The characters are tested in order, so a one-character name stops at its terminator and
    // nothing behind it is read.
    if (!name || !name[0] || !name[1]) {
        trace_debug("Command must be at least two characters!\n");
        return nullptr;
    }
    for (int i = 0; i < COMMAND_SLOTS; i++)
        if (CODES[i][0] == name[0] && CODES[i][1] == name[1])
            return &slots[i];
    return nullptr;
}

int attach_command(const char *name, COMMAND_FN handler)
{
    COMMAND_FN *slot = find_command(name);
    if (!slot) {
        trace_debug("Command %s not found in Command Set.\n", name ? name : "");
        return 0;
    }
    *slot = handler;
    // A null handler has already emptied the slot at this point; the 0 only reports that no
    // function is attached.
    if (!handler) {
        trace_debug("No function; attachment operation aborted!\n");
        return 0;
    }
    trace_debug("Function %s was successfully attached to command structure.\n", name);
    return 1;
}

int call_command(const char *text)
{
    // Only the first two characters select the slot, so "AT123" runs the handler of "AT". The
    // handler takes no arguments and gets nothing of the text from here.
    COMMAND_FN *slot = find_command(text);
    if (!slot || !*slot) {
        trace_debug("No function found that matches %s\n", text ? text : "");
        return 0;
    }
    (*slot)();
    trace_debug("Function %s called.\n", text);
    return 1;
}

void clear_commands(void) { memset(slots, 0, sizeof slots); }
