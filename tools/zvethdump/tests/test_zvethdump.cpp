// zvethdump as a real process against the real hub, in a private namespace:
// capture from a live hub, print, replay into a fresh hub with the recorded
// timing; windows, faster pauses, loops, answers, raw captures, a hub that
// goes away, bad files and bad options.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "ethdump_peers.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/stalledhub.h"
#include "support/tcpbuffers.h"
#include "support/testclock.h"
#include "support/testfile.h"

using namespace ethtest;

namespace {

const char NO_PROGRAMS[] = "# no programs\n";

std::string ethdump() { return ZVTEST_program("zvethdump"); }

// zvethdump run to its end: its exit status, output and errors.
int run(const std::vector<std::string> &args, std::string *out, std::string *err = nullptr, int ms = 30000)
{
    std::vector<std::string> argv = {ethdump()};
    argv.insert(argv.end(), args.begin(), args.end());
    return CHILD_run(argv, out, ms, {}, err);
}

// A hub with no programs, accepting connections: 0, or -1.
int start_hub(HUBTEST_HUB *hub) { return HUBTEST_hub_start(hub, NO_PROGRAMS) == 0 && HUBTEST_hub_ready(hub) ? 0 : -1; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A dump line: its time in ms and the rest.
struct Line {
    int64_t ms;
    std::string text;
};

std::vector<Line> dump_lines(const std::string &out)
{
    std::vector<Line> lines;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l)) {
        unsigned long long s = 0, ms = 0;
        int used = 0;
        if (std::sscanf(l.c_str(), "%llu.%3llu %n", &s, &ms, &used) == 2 && used > 0)
            lines.push_back({int64_t(s * 1000 + ms), l.substr(size_t(used))});
    }
    return lines;
}

// What the test plays into the first hub: POS blocks on the raw port and
// TRIP events as loopevent sends them (type 3, also codes 9 and 10).
struct Item {
    int at_ms;
    std::string pos;
    std::vector<int> codes;
};

const std::vector<Item> &lane_items()
{
    static const std::vector<Item> items = {
        {0, "ABC\r", {}},
        {1000, "", {1, 3}}, // one write: both reach zvethdump at once
        {1500,
         "\x02"
         "A\nB\x03",
         {}},
        {2100, "", {9}},
        {2700, "", {2}},
        {3200, std::string(6000, 'x'), {}},
        {3800, "", {10, 4}},
    };
    return items;
}

TEST(Zvethdump, CapturedFromALiveHubPrintedAndReplayedWithItsTiming)
{
    std::string dir = temp_dir(), cap = dir + "/lane.zvd";
    std::vector<int64_t> sent_ms;
    std::string live;
    {
        HUBTEST_HUB hub;
        ASSERT_EQ(start_hub(&hub), 0);
        CHILD capture;
        ASSERT_EQ(CHILD_start(&capture, {ethdump(), "-o", cap}), 0);
        ASSERT_TRUE(HUBTEST_hub_logged(&hub, "client \"zvethdump\" has registered to receive ZV_POS_DATA"));
        ASSERT_TRUE(HUBTEST_hub_logged(&hub, "client \"zvethdump\" has registered to receive ZV_ID_TRIP"));
        HUBTEST_PEER pos, loops;
        ASSERT_EQ(HUBTEST_peer_tcp(&pos, 9162), 0);
        ASSERT_EQ(HUBTEST_peer_tcp(&loops, 10162), 0);
        ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));
        int64_t start = now_us();
        for (const Item &it : lane_items()) {
            int64_t wait = start + it.at_ms * 1000 - now_us();
            if (wait > 0)
                usleep(useconds_t(wait));
            sent_ms.push_back((now_us() - start) / 1000);
            if (!it.pos.empty()) {
                ASSERT_EQ(HUBTEST_send(&pos, it.pos), 0);
                continue;
            }
            std::string frames;
            for (int code : it.codes)
                frames += HUBTEST_frame(ZV_MSG_TRIP, ZV_ID_TRIP, code, "loopevent.cpp");
            ASSERT_EQ(HUBTEST_send(&loops, frames), 0);
        }
        ASSERT_TRUE(CHILD_wait_text(&capture, "Event: Loop#2 OFF", 10000));
        EXPECT_EQ(CHILD_stop(&capture), 0);
        live = CHILD_text(&capture);
    }
    EXPECT_NE(live.find("Saving data to \"" + cap + "\"\n"), std::string::npos) << live;
    EXPECT_NE(live.find("Connected to 127.0.0.1 for POS data\n"), std::string::npos) << live;
    EXPECT_NE(live.find("Connected to 127.0.0.1 for event data\n"), std::string::npos) << live;
    EXPECT_NE(live.find("0.000 'ABC<0x0d>'\n"), std::string::npos) << live;

    // Printed: every item once, in order, at the time it was sent.
    std::string out;
    ASSERT_EQ(run({"-R", cap}, &out), 0);
    EXPECT_EQ(out.rfind("Playing back file: \"" + cap + "\"\n", 0), 0u) << out;
    std::vector<Line> lines = dump_lines(out);
    const char *names[] = {nullptr, "Loop#1 ON", "Loop#1 OFF", "Loop#2 ON", "Loop#2 OFF", nullptr,
                           nullptr, nullptr,     nullptr,      "Mic ON",    "Mic OFF"};
    std::vector<int64_t> printed_ms; // per event, and per POS item (its first line)
    std::vector<int64_t> sent_at;    // when the test sent each of them
    size_t at = 0;
    for (size_t i = 0; i < lane_items().size(); i++) {
        const Item &it = lane_items()[i];
        ASSERT_LT(at, lines.size()) << out;
        if (!it.pos.empty()) {
            printed_ms.push_back(lines[at].ms);
            std::string text;
            // A block the hub relays in pieces prints as several lines.
            for (; at < lines.size() && lines[at].text[0] == '\''; at++)
                text += lines[at].text.substr(1, lines[at].text.size() - 2);
            std::string shown = it.pos == "ABC\r" ? "ABC<0x0d>" : it.pos[0] == 2 ? "<0x02>A<0x0a>B<0x03>" : it.pos;
            EXPECT_EQ(text, shown);
            sent_at.push_back(sent_ms[i]);
            continue;
        }
        for (int code : it.codes) {
            printed_ms.push_back(lines[at].ms);
            EXPECT_EQ(lines[at].text, std::string("Event: ") + names[code]);
            sent_at.push_back(sent_ms[i]);
            at++;
        }
    }
    EXPECT_EQ(at, lines.size()) << out;
    // Recorded at the times they were sent, give or take how late zvethdump
    // woke on a busy machine; the two events of one wake-up keep one time
    // (the second waits for nothing).
    std::vector<double> recorded_late;
    for (size_t i = 0; i < printed_ms.size(); i++)
        recorded_late.push_back(double((printed_ms[i] - printed_ms[0]) - (sent_at[i] - sent_at[0])));
    double typical_late = median(recorded_late);
    for (size_t i = 1; i < recorded_late.size(); i++)
        EXPECT_NEAR(recorded_late[i], typical_late, 50.0) << "record " << i << "\n" << out;
    EXPECT_LE(printed_ms[2] - printed_ms[1], 1) << out;

    // Replayed into a fresh hub: the same frames and bytes in the same order,
    // none before its recorded time.
    HUBTEST_HUB hub;
    ASSERT_EQ(start_hub(&hub), 0);
    Tap tap;
    tap.hub = &hub;
    ASSERT_TRUE(tap.open());
    CHILD player;
    int64_t started_us = now_us();
    ASSERT_EQ(CHILD_start(&player, {ethdump(), cap}), 0);
    std::string all_pos;
    size_t events = 0;
    for (const Item &it : lane_items()) {
        all_pos += it.pos;
        events += it.codes.size();
    }
    ASSERT_TRUE(tap.collect(all_pos.size(), events, 20000));
    EXPECT_EQ(CHILD_wait(&player, 20000), 0) << CHILD_text(&player, CHILD_ERR);
    EXPECT_EQ(tap.pos_text(), all_pos);

    std::vector<int64_t> arrived_us;
    size_t pos_bytes = 0, item_pos_start = 0;
    std::vector<size_t> pos_starts; // where each POS item begins in the stream
    for (const Item &it : lane_items()) {
        if (!it.pos.empty())
            pos_starts.push_back(item_pos_start);
        item_pos_start += it.pos.size();
    }
    std::vector<int> codes;
    std::vector<int32_t> types;
    size_t next_pos = 0;
    int event_index = 0, pos_index = 0;
    std::vector<int64_t> pos_arrival(pos_starts.size()), event_arrival;
    for (const Arrival &a : tap.arrivals) {
        if (a.event) {
            event_arrival.push_back(a.us);
            codes.push_back(a.hdr.flags);
            types.push_back(a.hdr.type);
            continue;
        }
        while (next_pos < pos_starts.size() && pos_starts[next_pos] < pos_bytes + a.data.size())
            pos_arrival[next_pos++] = a.us;
        pos_bytes += a.data.size();
    }
    EXPECT_EQ(codes, (std::vector<int>{1, 3, 9, 2, 10, 4}));
    EXPECT_EQ(types,
              (std::vector<int32_t>{ZV_MSG_TRIP, ZV_MSG_TRIP, ZV_MSG_GREET, ZV_MSG_TRIP, ZV_MSG_GREET, ZV_MSG_TRIP}));
    for (const Item &it : lane_items()) {
        if (!it.pos.empty())
            arrived_us.push_back(pos_arrival[size_t(pos_index++)]);
        for (size_t k = 0; k < it.codes.size(); k++)
            arrived_us.push_back(event_arrival[size_t(event_index++)]);
    }
    // The player keeps one schedule from the start of its pass, which begins
    // after started_us: no record may arrive before its recorded time from
    // then (1 ms for the printed rounding, and the timer's early margin). A
    // record played without its timing comes hundreds of milliseconds early.
    // How late a record may be is no test of the player on a busy machine:
    // its precision (1 % or 2 ms) is measured by its benchmark.
    ASSERT_EQ(arrived_us.size(), printed_ms.size());
    for (size_t i = 0; i < arrived_us.size(); i++)
        EXPECT_GE(double(arrived_us[i] - started_us) / 1000.0, double(printed_ms[i]) - 2.0)
            << "record " << i << " due at " << printed_ms[i];
    std::string play = CHILD_text(&player);
    EXPECT_NE(play.find("Connected to 127.0.0.1 for POS data\nConnected to 127.0.0.1 for event data\n"),
              std::string::npos)
        << play;
}

// A capture written by the test: POS "a" at 0 s, loop 1 on at 30 s, off at
// 70 s, POS "b" at 120 s, loop 2 on at 130 s.
std::string long_capture(const std::string &dir)
{
    std::string path = dir + "/long.zvd";
    write_capture(path, {{0, "a", 0}, {30000, "", 1}, {40000, "", 2}, {50000, "b", 0}, {10000, "", 3}});
    return path;
}

TEST(Zvethdump, WindowsChooseRecordsAndFasterPlaybackKeepsTheirTimes)
{
    std::string dir = temp_dir(), cap = long_capture(dir);
    std::string out;
    std::string playing = "Playing back file: \"" + cap + "\"\n";
    ASSERT_EQ(run({"-R", "-T", "60,120", cap}, &out), 0);
    EXPECT_EQ(out, playing + "70.000 Event: Loop#1 OFF\n120.000 'b'\n");
    ASSERT_EQ(run({"-R", "-T", "0,10", "-T", "130", cap}, &out), 0);
    EXPECT_EQ(out, playing + "0.000 'a'\n130.000 Event: Loop#2 ON\n");
    // Quiet: a playback prints nothing.
    ASSERT_EQ(run({"-R", "-q", cap}, &out), 0);
    EXPECT_EQ(out, "");

    // Into a hub, pauses capped: at 50 ms, then at the default 0.5 s with
    // only the records from 60 s on; the times printed are the recorded ones.
    HUBTEST_HUB hub;
    ASSERT_EQ(start_hub(&hub), 0);
    Tap tap;
    tap.hub = &hub;
    ASSERT_TRUE(tap.open());
    int64_t start = now_us();
    ASSERT_EQ(run({"-f0.05", cap}, &out), 0);
    EXPECT_LT(now_us() - start, 5000000);
    EXPECT_NE(out.find("0.000 'a'\n30.000 Event: Loop#1 ON\n70.000 Event: Loop#1 OFF\n120.000 'b'\n"
                       "130.000 Event: Loop#2 ON\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(tap.collect(2, 3, 5000));
    tap.clear();
    start = now_us();
    ASSERT_EQ(run({"-q", "-f", "-T", "60", cap}, &out), 0);
    int64_t took = now_us() - start;
    EXPECT_GE(took, 1400000);
    EXPECT_LT(took, 8000000);
    ASSERT_TRUE(tap.collect(1, 2, 5000));
    // (Read after the playback ended: the order between the two links is not kept here.)
    std::vector<int> codes;
    for (const Arrival &a : tap.arrivals)
        if (a.event)
            codes.push_back(a.hdr.flags);
    EXPECT_EQ(codes, (std::vector<int>{2, 3}));
    EXPECT_EQ(tap.pos_text(), "b");
}

TEST(Zvethdump, LoopedPlaybackWaitsTwoSecondsBeforeEachFileAndRestartsItsTime)
{
    std::string dir = temp_dir(), one = dir + "/one.zvd", two = dir + "/two.zvd";
    write_capture(one, {{0, "one", 0}, {100, "", 1}});
    write_capture(two, {{200, "", 2}});
    HUBTEST_HUB hub;
    ASSERT_EQ(start_hub(&hub), 0);
    CHILD player;
    ASSERT_EQ(CHILD_start(&player, {ethdump(), "-l", one, two}), 0);
    std::string first = "0.300 Event: Loop#1 OFF\n", again = "Playing back file: \"" + one + "\"\n";
    ASSERT_TRUE(CHILD_wait_text(&player, first, 10000));
    int64_t pass_done = now_us();
    ASSERT_TRUE(CHILD_wait_text(&player, again, 10000, CHILD_OUT, 2));
    int64_t next_pass = now_us();
    ASSERT_TRUE(CHILD_wait_text(&player, "Playing back file: \"" + two + "\"\n", 10000, CHILD_OUT, 2));
    int64_t next_file = now_us();
    EXPECT_GE(next_pass - pass_done, 1900000);
    EXPECT_GE(next_file - next_pass, 1900000);
    ASSERT_TRUE(CHILD_wait_text(&player, first, 10000, CHILD_OUT, 2));
    EXPECT_EQ(CHILD_stop(&player), 1);
    std::string text = CHILD_text(&player);
    std::string pass = again + "0.000 'one'\n0.100 Event: Loop#1 ON\nPlaying back file: \"" + two + "\"\n" + first;
    EXPECT_NE(text.find(pass + pass), std::string::npos) << text;
    EXPECT_NE(CHILD_text(&player, CHILD_ERR).find("Caught signal, exiting early.\n"), std::string::npos);
}

TEST(Zvethdump, AnswersThePosEnquiryWhileCapturing)
{
    HUBTEST_HUB hub;
    ASSERT_EQ(start_hub(&hub), 0);
    CHILD capture;
    ASSERT_EQ(CHILD_start(&capture, {ethdump(), "-q", "-a", "\\005,\\006"}), 0);
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "client \"zvethdump\" has registered to receive ZV_POS_DATA"));
    HUBTEST_PEER pos;
    ASSERT_EQ(HUBTEST_peer_tcp(&pos, 9162), 0);
    ASSERT_TRUE(HUBTEST_hub_logged(&hub, "pos client accepted"));
    ASSERT_EQ(HUBTEST_send(&pos, "abc"), 0);
    ASSERT_TRUE(CHILD_wait_text(&capture, "'abc'\n", 10000));
    ASSERT_EQ(HUBTEST_send(&pos, "xyz\x05"), 0);
    EXPECT_EQ(HUBTEST_read_bytes(&pos, 1, 5000), "\x06");
    EXPECT_EQ(HUBTEST_read_bytes(&pos, 1, 300), "") << "one answer, and none for a block without the enquiry";
    EXPECT_EQ(CHILD_stop(&capture), 0);
    std::string text = CHILD_text(&capture);
    // Quiet: no connection lines, but every POS block.
    EXPECT_EQ(text.find("Connected"), std::string::npos) << text;
    EXPECT_NE(text.find(" 'xyz<0x05>'\n"), std::string::npos) << text;
}

TEST(Zvethdump, CaptureWaitsForAHubThatWentAway)
{
    std::string dir = temp_dir(), cap = dir + "/cap.zvd";
    auto hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_EQ(start_hub(hub.get()), 0);
    CHILD capture;
    ASSERT_EQ(CHILD_start(&capture, {ethdump(), "-o", cap}), 0);
    ASSERT_TRUE(HUBTEST_hub_logged(hub.get(), "client \"zvethdump\" has registered to receive ZV_ID_TRIP"));
    hub.reset();
    // Each link says so before each attempt, every 3 s.
    ASSERT_TRUE(CHILD_wait_text(&capture, "Connection was lost, retrying in 3 seconds.", 10000, CHILD_ERR, 4));
    hub = std::make_unique<HUBTEST_HUB>();
    ASSERT_EQ(start_hub(hub.get()), 0);
    ASSERT_TRUE(HUBTEST_hub_logged(hub.get(), "client \"zvethdump\" has registered to receive ZV_POS_DATA"));
    ASSERT_TRUE(CHILD_wait_text(&capture, "Connected to 127.0.0.1 for POS data\n", 10000, CHILD_OUT, 2));
    HUBTEST_PEER pos;
    ASSERT_EQ(HUBTEST_peer_tcp(&pos, 9162), 0);
    ASSERT_TRUE(HUBTEST_hub_logged(hub.get(), "pos client accepted"));
    ASSERT_EQ(HUBTEST_send(&pos, "again"), 0);
    ASSERT_TRUE(CHILD_wait_text(&capture, "'again'\n", 10000));
    EXPECT_EQ(CHILD_stop(&capture), 0);
    std::string printed;
    ASSERT_EQ(run({"-R", cap}, &printed), 0);
    EXPECT_EQ(printed, "Playing back file: \"" + cap + "\"\n0.000 'again'\n")
        << "the file stayed open across the reconnection";
}

TEST(Zvethdump, RawSerialCapturesPlayAsTheyAre)
{
    std::string dir = temp_dir(), raw = dir + "/serial.gz";
    std::string bytes = "\x02"
                        "A\x03" +
                        std::string(9000, 'z');
    gzFile gz = gzopen(raw.c_str(), "wb");
    gzwrite(gz, bytes.data(), unsigned(bytes.size()));
    gzclose(gz);
    std::string out;
    ASSERT_EQ(run({"-r", "-R", "-q", raw}, &out), 0);
    std::vector<Line> lines = dump_lines(out);
    ASSERT_EQ(lines.size(), 3u) << out; // blocks of 4096
    EXPECT_EQ(out.rfind("Playing back file: \"" + raw + "\"\n0.000 '<0x02>A<0x03>zzz", 0), 0u);
    for (const Line &l : lines)
        EXPECT_EQ(l.ms, 0);

    HUBTEST_HUB hub;
    ASSERT_EQ(start_hub(&hub), 0);
    Tap tap;
    tap.hub = &hub;
    ASSERT_TRUE(tap.open());
    ASSERT_EQ(run({"-r", "-q", raw}, &out), 0);
    EXPECT_NE(out.find("Connected to 127.0.0.1 for POS data\n"), std::string::npos);
    ASSERT_TRUE(tap.collect(bytes.size(), 0, 5000));
    EXPECT_EQ(tap.pos_text(), bytes);
}

// A POS port that reads nothing for 5 s once the replay has read its whole
// file: the replay waits for what it still holds to leave before it ends,
// and the port gets every byte.
TEST(Zvethdump, ReplayEndsOnlyOnceAPortThatStalledHasEveryByte)
{
    std::string dir = temp_dir(), raw = dir + "/serial.gz";
    std::string bytes(60 * 1024, '\0'); // less than the replay queues before it waits
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = char('A' + (i * 7 + i / 26) % 26);
    gzFile gz = gzopen(raw.c_str(), "wb");
    gzwrite(gz, bytes.data(), unsigned(bytes.size()));
    gzclose(gz);

    TCPBUFFERS_SMALL small_buffers;
    ASSERT_TRUE(small_buffers.set);
    int listener = HUBTEST_listen_tcp(9162); // the POS port of a stalled hub
    ASSERT_GE(listener, 0);
    int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    CHILD replay;
    ASSERT_EQ(CHILD_start(&replay, {ethdump(), "-r", "-q", raw}), 0);
    int port = HUBTEST_accept(listener, 10000);
    ASSERT_GE(port, 0);
    struct timeval limit = {30, 0};
    setsockopt(port, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    usleep(5 * 1000 * 1000);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(port, buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    EXPECT_EQ(CHILD_wait(&replay, 30000), 0) << CHILD_text(&replay, CHILD_ERR);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "bytes lost or moved";
    close(port);
    close(listener);
}

// Behind a hub that reads nothing the replay sleeps until its link writes
// again (a look for room every few ms costs hundreds of wake-ups a second);
// then every byte arrives, in order, and the replay ends well.
TEST(Zvethdump, ReplaySleepsWhileAStalledHubHoldsItsQueueFull)
{
    STALLEDHUB s;
    ASSERT_EQ(STALLEDHUB_start(&s, "zvethdump"), 0) << CHILD_text(&s.tool);
    STALLEDHUB_COST cost = STALLEDHUB_measure(&s, 2000);
    EXPECT_LT(cost.wakeups, STALLEDHUB_ASLEEP) << "woke " << cost.wakeups << " times in 2 s";
    EXPECT_TRUE(STALLEDHUB_release(&s, 15000)) << "bytes lost or moved";
    EXPECT_EQ(CHILD_wait(&s.tool, 15000), 0) << CHILD_text(&s.tool);
}

TEST(Zvethdump, BadFilesEndThePlaybackAndCutFilesAreReadToTheirLastRecord)
{
    std::string dir = temp_dir(), bad = dir + "/bad.zvd", cut = dir + "/cut.zvd", good = dir + "/good.zvd";
    gzFile gz = gzopen(bad.c_str(), "wb");
    gzwrite(gz, "\0\0\0\0\x07\0abcd", 10);
    gzclose(gz);
    write_capture(good, {{0, "fine", 0}, {250, "", 7}});
    // A capture whose writer died: the gzip stream ends without its trailer.
    std::string whole = TESTFILE_read(good);
    ASSERT_EQ(TESTFILE_write(cut, whole.substr(0, whole.size() - 8)), 0);

    std::string out, err;
    EXPECT_EQ(run({"-R", "-q", bad, good}, &out, &err), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Unrecognized packet type: \"7\". File is probably not in zvethdump format."), std::string::npos)
        << err;
    EXPECT_NE(err.find("capture file \"" + bad + "\" refused at offset 0."), std::string::npos) << err;

    EXPECT_EQ(run({"-R", cut, good}, &out, &err), 0);
    EXPECT_EQ(out, "Playing back file: \"" + cut + "\"\n0.000 'fine'\n0.250 Event: Loop#4 ON\nPlaying back file: \"" +
                       good + "\"\n0.250 'fine'\n0.500 Event: Loop#4 ON\n");
    EXPECT_NE(err.find("capture file \"" + cut + "\" was cut short at offset"), std::string::npos) << err;

    // A gzip stream whose data are damaged, and a directory: read as far as
    // they go, the next file is played, and the status says so.
    std::string damaged = dir + "/damaged.zvd";
    std::string bytes = whole;
    for (size_t i = 12; i + 8 < bytes.size(); i++)
        bytes[i] = char(0xff);
    ASSERT_EQ(TESTFILE_write(damaged, bytes), 0);
    for (const std::string &unreadable : {damaged, dir}) {
        EXPECT_EQ(run({"-R", unreadable, good}, &out, &err), 1) << unreadable << ": " << err;
        EXPECT_NE(out.find("Playing back file: \"" + good + "\"\n"), std::string::npos) << out;
    }

    EXPECT_EQ(run({"-R", dir + "/missing.zvd"}, &out, &err), 1);
    EXPECT_NE(err.find("gzopen(\"" + dir + "/missing.zvd\") failed: No such file or directory"), std::string::npos)
        << err;
    // No hub: a playback cannot start.
    EXPECT_EQ(run({good}, &out, &err), 1);
    EXPECT_NE(err.find("Cannot connect to POS address: 127.0.0.1"), std::string::npos) << err;
}

// A file of unknown event records (a 19 KB file of zeroes holds a million)
// gives a line a second at most, and the count of the others when the file
// ends; every record is counted once, and the records after them play.
TEST(Zvethdump, AFileOfUnknownEventsIsLoggedOnceASecondWithTheCount)
{
    const long records = 200000;
    std::string path = temp_dir() + "/zeroes.zvd";
    const std::string unknown("\0\0\0\0\x04\0\0\0\0\0", 10);
    std::string bytes;
    for (long i = 0; i < records; i++)
        bytes += unknown;
    bytes += std::string("\xfa\0\0\0\x04\0\x07\0\0\0", 10); // Loop#4 ON, 250 ms on
    gzFile gz = gzopen(path.c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    ASSERT_EQ(gzwrite(gz, bytes.data(), unsigned(bytes.size())), int(bytes.size()));
    ASSERT_EQ(gzclose(gz), Z_OK);

    int64_t started = TESTCLOCK_now_ms();
    std::string out, err;
    EXPECT_EQ(run({"-R", path}, &out, &err), 0);
    int64_t seconds = (TESTCLOCK_now_ms() - started) / 1000;
    EXPECT_EQ(out, "Playing back file: \"" + path + "\"\n0.250 Event: Loop#4 ON\n");
    size_t lines =
        TESTFILE_count(err, "Unrecognized event flags: \"0x0000\". File is probably not in zvethdump format.");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, size_t(seconds + 2)) << err.substr(0, 2000);
    long counted = 0;
    const std::string more = " more like this since the last one logged)";
    for (size_t at = err.find(more); at != std::string::npos; at = err.find(more, at + 1))
        counted += std::strtol(err.c_str() + err.rfind('(', at) + 1, nullptr, 10);
    EXPECT_EQ(long(lines) + counted, records) << err.substr(0, 2000);
}

TEST(Zvethdump, OptionErrorsPrintTheUsage)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message; // on standard error, before the usage
    } cases[] = {
        {{"-h"}, 2, ""},
        {{"-Z"}, 2, "Unrecognized option: -Z\n"},
        {{"-T", "x"}, 2, "-T argument: \"x\" is not a legitimate time specification\n"},
        {{"-fx"}, 2, "-f argument: \"x\" is not a floating point number.\n"},
        {{"-a", "x"}, 2, "-a argument: \"x\" is not in the correct, comma separated form\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string out, err;
        EXPECT_EQ(run(c.args, &out, &err), c.status);
        EXPECT_EQ(err.rfind(c.message + "Usage:\n" + ethdump() + " [-lqrRt] [-T begin_time[,end_time] ...]", 0), 0u)
            << err;
        EXPECT_NE(err.find("\t-R\t\tReport packets only, do not send on to zvserver\n"), std::string::npos);
    }
    std::string out;
    EXPECT_EQ(run({"-v"}, &out), 0);
    EXPECT_EQ(out, "zvethdump version 2012-09-26_14:03:51\n");
}
} // namespace
