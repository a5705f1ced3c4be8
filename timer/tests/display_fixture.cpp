/*
 * Runs a graphical display inside the test process on the virtual clock, with its configuration,
 * pictures and screen dumps in a fresh directory under /tmp. SetUp prepares the environment, build
 * turns a configuration text into loops, day parts, stations and display, and frame redraws and
 * reads the dumps back. Printed and error messages gather in one static list that logged searches.
 * The built flags record how far build got, so release can undo a partial build and a test may
 * then build again.
 */
#include "display_fixture.h"

#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "msg.h"
#include "runtime/errlog.h"
#include "runtime/init.h"
#include "runtime/itc.h"
#include "support/testfile.h"
#include "timer_conf.h"

std::vector<std::string> DisplayTest::messages;

void DisplayTest::SetUp()
{
    // Screens of 4 to 5 MB come and go with every display and dump: keep
    // them in the heap, so a test does not pay for fresh pages each time.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    ASSERT_NE(ITC_initialize(), nullptr);
    TIMER_settings_defaults();
    timer_settings.fast = 1;
    TIMER_set_virtual(T0);
    STATION_reset_vehicle_numbers();
    messages.clear();
    MSG_set_print_sink([](const char *t) { messages.emplace_back(t); });
    MSG_set_error_sink([](const char *t) { messages.emplace_back(t); });
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/zvorx_display_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("ZV_SCREEN_DUMP", dir.c_str(), 1);
    setenv("FRAMEBUFFER", (dir + "/no-framebuffer").c_str(), 1);
    setenv("ZVROOT", dir.c_str(), 1);
    INIT_root_dir();
    dumps = {dir, program_invocation_short_name};
}

void DisplayTest::release()
{
    // Undone in the reverse order of build: the display was given the addresses of the group,
    // loops, day parts and configuration, so it goes before them.
    if (display_built)
        GrDisplay_destructor(&display);
    if (group_built)
        STATION_GROUP_destructor(&group);
    if (cfg_built) {
        LOOP_SET_destructor(&loops);
        DAYSEG_DICT_destructor(&dayparts);
        CFG_DICT_destructor(&cfg);
    }
    display_built = group_built = cfg_built = false;
    last = Screen();
}

void DisplayTest::TearDown()
{
    release();
    unsetenv("ZV_SCREEN_DUMP");
    unsetenv("FRAMEBUFFER");
    MSG_set_print_sink(MSG_stderr_sink);
    MSG_set_error_sink(MSG_stderr_sink);
    TIMER_settings_defaults();
    std::error_code ec;
    EXPECT_GT(std::filesystem::remove_all(dir, ec), 0u) << ec.message();
}

bool DisplayTest::build(const std::string &conf, const std::string &background)
{
    if (!background.empty()) {
        mkdir((dir + "/images").c_str(), 0755);
        mkdir((dir + "/images/system").c_str(), 0755);
        if (!SCREENFILE_write_jpeg(dir + "/images/system/" + background, 1280, 1024, 40, 40, 110))
            return false;
    }
    if (TESTFILE_write(dir + "/rx.conf", conf) != 0)
        return false;
    if (!CFG_DICT_constructor(&cfg, (dir + "/rx.conf").c_str()))
        return false;
    LOOP_SET_constructor(&loops);
    DAYSEG_DICT_create(&dayparts, &cfg);
    // Set before the next step that can refuse, so release frees these objects after a failed
    // build too.
    cfg_built = true;
    if (TIMER_CONF_read_program_keys(&cfg) != 0)
        return false;
    if (!STATION_GROUP_create_from_config(&group, &loops, &dayparts, &cfg))
        return false;
    group_built = true;
    // Files of an earlier display of this test start their count again.
    dumps.restart();
    display_built = GrDisplay_constructor(&display, &group, &loops, &dayparts, &cfg) != nullptr;
    return display_built;
}

Screen DisplayTest::frame()
{
    GrDisplay_redraw(&display);
    Screen s;
    // The kit writes a changed screen before the redraw returns.
    while (dumps.next_screen(&s, 0))
        last = s;
    // A redraw that dumps nothing leaves last as it was, so the caller gets the previous screen
    // again.
    return last;
}

bool DisplayTest::logged(const std::string &text) const
{
    for (const std::string &m : messages)
        if (m.find(text) != std::string::npos)
            return true;
    return false;
}
