// The pad-file reader, fast playback and the text display.
#include "lane_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <string>

#include "pad.h"
#include "text_display.h"

namespace {

// Runs the reader over a string as if it were a file named pads.csv. The text must outlive the
// stream, which reads it in place; err may be null when the messages do not matter.
PAD_EVENTS read_text(const std::string &text, std::string *err = nullptr)
{
    FILE *in = fmemopen((void *)text.data(), text.size(), "r");
    PAD_EVENTS ev;
    testing::internal::CaptureStderr();
    PAD_FILE_read_stream(&ev, in, "pads.csv", stderr);
    std::string e = testing::internal::GetCapturedStderr();
    if (err)
        *err = e;
    fclose(in);
    return ev;
}

// Builds one well-formed line. The times are quoted and may be empty; the fields after them are
// filler that these tests do not check.
std::string line(int pad, const char *on, const char *off)
{
    return std::to_string(pad) + ",1001,\"" + on + "\",\"" + off + "\",\"\",\"\",1299\n";
}

std::string capture_output(const std::function<void(FILE *)> &fn)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    fn(out);
    // The memory stream sets buf and len reliably only on a flush or close, so the string is built
    // after fclose. The buffer then belongs to the caller and has to be freed.
    fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

size_t occurrences(const std::string &s, const std::string &what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits would count separately.
    // The separator searched for here ends in a newline and cannot overlap itself.
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

} // namespace

TEST(PadFile, ReadsOnAndOffTimesSortedAndRelative)
{
    // Pad times are written as local time. Fixing the zone to UTC keeps the results the same on
    // every machine and free of daylight saving shifts.
    setenv("TZ", "UTC", 1);
    tzset();
    std::string err;
    // The later line is given first on purpose. Events must come out sorted, with times counted
    // from the earliest one: 10:00:00 is 0, 10:00:30 is 30 and 10:01:00 is 60.
    PAD_EVENTS ev =
        read_text(line(4, "2024/01/01 10:01:00", "") + line(2, "2024/01/01 10:00:00", "2024/01/01 10:00:30"), &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(ev.size(), 3u) << "an empty OFF time gives only an On event";
    struct {
        unsigned pad;
        unsigned long long when;
        int on;
    } want[] = {{2, 0, 1}, {2, 30, 0}, {4, 60, 1}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(ev[i].pad, want[i].pad);
        EXPECT_EQ(ev[i].when, want[i].when);
        EXPECT_EQ(ev[i].on, want[i].on);
    }
}

TEST(PadFile, BadLinesAreReportedAndSkipped)
{
    // Bad lines fall into two kinds: those with a message, and those skipped silently, which have
    // an empty message here. 4294967297 is 2^32 + 1 and would turn into loop 1 if cut to 32 bits,
    // so it must be refused with its full figure.
    struct Case {
        std::string text;
        const char *message; // on standard error, or "" for none
    } cases[] = {
        {"x,1,\"2024/01/01 10:00:00\",\"\"\n", "pads.csv:1 - pad number is not a positive integer: \"x,1,"},
        {"0,1,\"2024/01/01 10:00:00\",\"\"\n", "pads.csv:1 - pad number 0 is not a loop from 1 to 5"},
        {"6,1,\"2024/01/01 10:00:00\",\"\"\n", "pad number 6 is not a loop from 1 to 5"},
        {"4294967295,1,\"2024/01/01 10:00:00\",\"\"\n", "is not a loop from 1 to 5"},
        {"4294967297,1,\"2024/01/01 10:00:00\",\"\"\n", "pad number 4294967297 is not a loop from 1 to 5"},
        {"-1,1,\"2024/01/01 10:00:00\",\"\"\n", "pad number is not a positive integer"},
        {"2,1,\"2024/01/01 10:00:10\",\"2024/01/01 10:00:09\"\n",
         "pads.csv:1 - pad OFF time is before its ON time: \"2,1,"},
        {"2,1,\"2024-01-01 10:00:00\",\"\"\n", ""},
        {"2,1,\"2024/13/01 10:00:00\",\"\"\n", ""},
        {"2,1,\"2024/01/01 25:00:00\",\"\"\n", ""},
        {"2,1\n", ""},
        {"\n\n,,,\n", ""},
        {std::string(5000, '7') + "\n", "is not a loop from 1 to 5"},
    };
    for (const Case &c : cases) {
        std::string err;
        // A good line follows every bad one and must still give its On and Off events. After the
        // 5000-digit line this also shows that an overlong line does not swallow or split the
        // next.
        PAD_EVENTS ev = read_text(c.text + line(3, "2024/01/01 11:00:00", "2024/01/01 11:00:09"), &err);
        EXPECT_EQ(ev.size(), 2u) << c.text.substr(0, 60) << " the good line after it is still read";
        if (*c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
}

TEST(PadFile, MissingFileIsNull)
{
    PAD_EVENTS ev;
    testing::internal::CaptureStderr();
    EXPECT_EQ(PAD_FILE_read(&ev, "/nonexistent/pads.csv"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open \"/nonexistent/pads.csv\""), std::string::npos);
}

TEST_F(Lane, FastPlaybackTicksEverySimulatedSecond)
{
    setenv("TZ", "UTC", 1);
    tzset();
    station(STATION_ORDER, 1);
    station(STATION_SERVE, 2);
    build();
    // The car waits at serve from 10 s; slowpoke (60 s) discards it at 70 s,
    // before the serve loop's ON at 100 s.
    PAD_EVENTS ev = {{1, 0, 1}, {1, 10, 0}, {2, 100, 1}, {2, 110, 0}};
    PAD_PLAYER p;
    PAD_PLAYER_init(&p, &ev, &loops, &group, 1);
    std::string out = capture_output([&](FILE *f) {
        int delay = -1;
        std::vector<int> delays;
        // Each step plays one event and returns 0; a step with no event left returns 1 and ends
        // the loop. Four events therefore give four delays, the first step being the one that
        // yields.
        while (PAD_PLAYER_fast_step(&p, f, &delay) == 0)
            delays.push_back(delay);
        EXPECT_EQ(delays, (std::vector<int>{50, 0, 0, 0})) << "every tenth step yields 50 ms";
    });
    EXPECT_EQ(PAD_PLAYER_fast_step(&p, stdout, nullptr), 1) << "fast playback ends even with -l";
    // The single report is the drive-off. The serve ON at 100 s finds the queue empty and makes up
    // a vehicle, which adds no report. If the seconds between events were not ticked, that ON
    // could still meet the waiting car.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].flags, VEHICLE_DRIVEOFF_FLG);
    EXPECT_EQ(occurrences(out, "========================================\n"), 4u);
    // The simulated clock starts at 1700000000, which is 22:13:20 in UTC. The event at 100 s is
    // therefore stamped 22:15:00.
    EXPECT_NE(out.find("========================================\nTue Nov 14 22:13:20 2023\n"
                       "PAD_EVENT: pad= 1, when= 0, On\n------- STATION_GROUP -------\n"),
              std::string::npos)
        << out.substr(0, 400);
    EXPECT_NE(out.find("Tue Nov 14 22:15:00 2023\nPAD_EVENT: pad= 2, when= 100, On\n"), std::string::npos);
}

TEST(TextDisplay, LoopsCurrentTimeAndEmptyStatistics)
{
    TIMER_settings_defaults();
    LOOP_SET loops;
    LOOP_SET_constructor(&loops);
    DAYSEG_DICT dayparts;
    DAYSEG_DICT_constructor(&dayparts);
    STATION_GROUP group;
    STATION_CONF order;
    STATION_CONF_defaults(&order, 2);
    // The array is indexed by station kind. The entries not listed are null, meaning no such
    // station, so this lane has only an order station.
    const STATION_CONF *confs[STATION_KINDS] = {nullptr, &order};
    ASSERT_NE(STATION_GROUP_create(&group, &loops, &dayparts, confs), nullptr);
    loops.state = 1u << 2; // loop 2 shown ON without an event
    TEXT_DISPLAY d;
    ASSERT_NE(TEXT_DISPLAY_create(&d, &group, &loops, &dayparts), nullptr);
    std::string out = capture_output([&](FILE *f) { TEXT_DISPLAY_redraw(&d, f); });
    // rfind with position 0 can match only at the start, so this checks that the frame begins by
    // clearing the screen and moving the cursor home.
    EXPECT_EQ(out.rfind("\33[2J\33[;HDisplay Update ", 0), 0u);
    // Loop 2 is shown in inverse video between two escape sequences; the loops that are off stay
    // plain.
    EXPECT_NE(out.find("\n L1 \33[7mL2\33[m L3 L4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Current vehicle time= --:--\n"), std::string::npos);
    EXPECT_NE(out.find("Average vehicle time= --:--\n"), std::string::npos);
    EXPECT_NE(out.find("goal met= -- %\n"), std::string::npos);
    // The group refers to the loops, so it is destroyed before them.
    STATION_GROUP_destructor(&group);
    LOOP_SET_destructor(&loops);
}

TEST_F(Lane, TextDisplayColoursTheCurrentTime)
{
    station(STATION_ORDER, 1);
    DAYSEG seg;
    DAYSEG_defaults(&seg, 0, 0, 0);
    seg.current_time_yellow = 60;
    seg.current_time_red = 70;
    DAYSEG_DICT_add(&dayparts, &seg);
    build();
    TEXT_DISPLAY d;
    TEXT_DISPLAY_create(&d, &group, &loops, &dayparts);
    struct Case {
        double at;
        const char *text;
    } cases[] = {{59.9, " \033[32mCurrent vehicle time= 0:59\n\033[m"},
                 {75.6, " \033[31mCurrent vehicle time= 1:15\n\033[m"},
                 {61, " \033[33mCurrent vehicle time= 1:01\n\033[m"}};
    play({{0, 1, 1}});
    for (const Case &c : cases) {
        at(c.at);
        std::string out = capture_output([&](FILE *f) { TEXT_DISPLAY_redraw(&d, f); });
        EXPECT_NE(out.find(c.text), std::string::npos) << c.at << "\n" << out;
    }
}

// A reader slower than the redraws gets whole frames; while nothing reads,
// frames are dropped instead of waiting (a wait would hang this test).
TEST_F(Lane, TextDisplayOnAFullPipeDropsWholeFrames)
{
    station(STATION_ORDER, 1);
    build();
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // A small pipe fills after few frames, so frames are dropped within the 20 redraws below. The
    // read end does not block, which lets drain() stop when the pipe is empty.
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    TEXT_DISPLAY d;
    TEXT_DISPLAY_create(&d, &group, &loops, &dayparts);
    TEXT_DISPLAY_set_output(&d, p[1]);
    // O_NONBLOCK belongs to the open file description, which other holders of the descriptor
    // share. Setting it on standard output, for example, would change the mode for them as well.
    EXPECT_EQ(fcntl(p[1], F_GETFL) & O_NONBLOCK, 0) << "the shared descriptor keeps its mode";
    std::string got;
    auto drain = [&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            got.append(buf, (size_t)n);
    };
    for (int i = 0; i < 20; i++)
        TEXT_DISPLAY_show(&d);
    EXPECT_GT(d.dropped, 0u);
    for (int i = 0; i < 20; i++) {
        // Reading before each redraw makes room again, and every third round shows a second frame
        // without reading in between, so the writer meets a partly filled pipe too.
        drain();
        TEXT_DISPLAY_show(&d);
        if (i % 3 == 0)
            TEXT_DISPLAY_show(&d);
    }
    // The pipe is emptied before the last redraw so that anything still held back can go out; the
    // drain after it collects the end of the output.
    drain();
    TEXT_DISPLAY_show(&d);
    drain();
    const std::string start = "\33[2J\33[;HDisplay Update ";
    ASSERT_EQ(got.rfind(start, 0), 0u);
    size_t frames = 0;
    // Splits the output at each frame start. The last frame has no successor, so next becomes
    // npos: the frame runs to the end, is still counted, and the loop stops.
    for (size_t at = 0; at != std::string::npos; frames++) {
        size_t next = got.find(start, at + 1);
        std::string frame = got.substr(at, next == std::string::npos ? std::string::npos : next - at);
        EXPECT_EQ(frame.substr(frame.size() - 2), "}\n") << "frame " << frames << " is whole";
        at = next;
    }
    EXPECT_GE(frames, 20u);
    // Many frames are dropped, but the message appears once, not once for each dropped frame.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Text display output is not being read; frames are dropped until it is."),
              1);
    // The display still uses p[1], so it is destroyed before the pipe is closed.
    TEXT_DISPLAY_destructor(&d);
    close(p[0]);
    close(p[1]);
}
