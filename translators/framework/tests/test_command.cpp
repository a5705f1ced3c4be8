// The two-letter command set.
#include "translators/framework/command.h"

#include <gtest/gtest.h>

namespace {
// Attaches counting handlers to two-letter codes and checks, by return values and counts, which
// texts reach them. The command slots outlive a test, so both tests clear them before attaching.
int os_calls, sf_calls;
void on_os() { os_calls++; }
void on_sf() { sf_calls++; }

TEST(CommandSet, AttachAndCallByTwoLetterCode)
{
    clear_commands();
    os_calls = sf_calls = 0;
    EXPECT_EQ(call_command("OS"), 0); // no handler yet
    EXPECT_EQ(attach_command("OS", on_os), 1);
    EXPECT_EQ(call_command("OS and the rest of the packet"), 1);
    EXPECT_EQ(os_calls, 1);
    EXPECT_EQ(attach_command("SF", on_sf), 1);
    EXPECT_EQ(attach_command("SF2", on_sf), 1); // same slot
    EXPECT_EQ(call_command("SF2"), 1);
    EXPECT_EQ(sf_calls, 1);
    EXPECT_EQ(attach_command("OS", nullptr), 0); // empties the slot
    EXPECT_EQ(call_command("OS"), 0);
}

TEST(CommandSet, CodesOutsideTheSetSelectNothing)
{
    clear_commands();
    attach_command("AT", on_os);
    attach_command("BC", on_os);
    // AT and BC are filled, yet neither AC, which mixes their letters, nor lower-case at selects
    // them. XC does have a slot, as the lookup below shows, but no handler is attached to it.
    for (const char *code : {"AC", "CC", "ZZ", "at", "os", "A", "", "XC"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(call_command(code), 0);
    }
    EXPECT_EQ(attach_command("CC", on_os), 0);
    EXPECT_EQ(find_command(nullptr), nullptr);
    for (const char *code : {"AT", "XC", "UA", "DM", "PV", "QO"})
        EXPECT_NE(find_command(code), nullptr) << code;
}
} // namespace
