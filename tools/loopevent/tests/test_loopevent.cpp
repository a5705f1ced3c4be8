// loopevent as a real process in a private namespace: a detector FIFO bound
// at /dev/event, this test playing the hub on 127.0.0.1:10162.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/zvwire.h"
#include "support/child.h"
#include "support/hubtest.h"
#include "support/nsmain.h"
#include "support/testclock.h"
#include "support/testfile.h"

namespace {

// Reads one frame; returns false on time-out, close or a frame with data.
bool read_frame(HUBTEST_PEER *link, ZV_HDR *h, int ms = 3000)
{
    std::string f;
    // A frame as long as the bare overhead carries no data; a longer one fails here.
    if (HUBTEST_read_raw(link, &f, ms) != 0 || f.size() != ZV_FRAME_OVERHEAD)
        return false;
    *h = HUBTEST_header(f);
    return true;
}

// Codes go by input: input n, with greet as 5, sends 2n - 1 when it turns on and 2n when it turns
// off, so loop 2 gives 3 and 4. A fatal assertion in here ends only this helper, and the test goes
// on.
void expect_trip(HUBTEST_PEER *link, int code)
{
    ZV_HDR h;
    ASSERT_TRUE(read_frame(link, &h)) << "no TRIP frame for code " << code;
    EXPECT_EQ(h.type, ZV_MSG_TRIP);
    EXPECT_EQ(h.id, ZV_ID_TRIP);
    EXPECT_EQ(h.flags, code);
    EXPECT_EQ(h.len, 0);
}

void expect_registration(HUBTEST_PEER *link)
{
    ZV_HDR h;
    ASSERT_TRUE(read_frame(link, &h));
    char tag[ZV_TAG_SIZE + 1];
    EXPECT_EQ(h.type, ZV_MSG_REGISTER);
    EXPECT_EQ(h.id, ZV_ID_TRIP);
    EXPECT_EQ(h.flags, 0);
    EXPECT_STREQ(zvwire_tag_text(&h, tag), "KVL_EVENT_SYSTEM");
}

class LoopeventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink("/dev/event");
        ASSERT_EQ(mkfifo("/dev/event", 0600), 0);
        // Held open for writing so the program never sees the FIFO end.
        detector = open("/dev/event", O_RDWR | O_CLOEXEC);
        ASSERT_GE(detector, 0);
        // Listening starts before a test launches the program, so its first connection attempt
        // finds the hub.
        hub = HUBTEST_listen_tcp(10162);
        ASSERT_GE(hub, 0);
    }
    void TearDown() override
    {
        // gtest calls this even when SetUp() failed, in which case a descriptor may still be -1
        // and close() just returns an error.
        close(detector);
        close(hub);
        unlink("/dev/event");
    }
    // Each byte is one detector state, active-low, with loop 1 in bit 0 and greet in bit 4. The
    // FIFO buffers them, so they can be written before the program reads.
    void feed(std::initializer_list<uint8_t> bytes)
    {
        std::vector<uint8_t> v(bytes);
        ASSERT_EQ(write(detector, v.data(), v.size()), (ssize_t)v.size());
    }
    int detector = -1;
    int hub = -1;
};

TEST_F(LoopeventTest, DetectorBytesBecomeTripFramesInLoopOrder)
{
    CHILD c;
    ASSERT_EQ(CHILD_start(&c, {ZVTEST_program("loopevent"), "-c", "127.0.0.1"}, {.merge_stderr = true}), 0);
    HUBTEST_PEER link;
    ASSERT_EQ(HUBTEST_peer_accept(&link, hub, 10000), 0);
    expect_registration(&link);
    // 0xFD clears bit 1 (loop 2 on, 3), 0xED also bit 4 (greet on, 9), and 0xFF sets both again
    // (4, then 10). The second 0xFF changes nothing and must send no frame.
    feed({0xFF, 0xFD, 0xED, 0xFF, 0xFF, 0xE0}); // the last changes only bits 5-7 and loops
    expect_trip(&link, 3);
    expect_trip(&link, 9);
    expect_trip(&link, 4);
    expect_trip(&link, 10);
    // 0xFF -> 0xE0: loops 1 to 4 and greet all on, in loop order.
    for (int code : {1, 3, 5, 7, 9})
        expect_trip(&link, code);
    EXPECT_EQ(CHILD_stop(&c), 0);
}

TEST_F(LoopeventTest, ReconnectsAndReportsOccupiedLoopsAgain)
{
    CHILD c;
    ASSERT_EQ(CHILD_start(&c, {ZVTEST_program("loopevent"), "-c", "127.0.0.1", "10162"}, {.merge_stderr = true}), 0);
    HUBTEST_PEER link;
    ASSERT_EQ(HUBTEST_peer_accept(&link, hub, 10000), 0);
    expect_registration(&link);
    feed({0xFD}); // loop 2 occupied
    expect_trip(&link, 3);
    // Only the accepted link is closed; the listening socket stays open for the program's next
    // attempt.
    HUBTEST_peer_close(&link); // the hub goes away
    int64_t lost = TESTCLOCK_now_ms();
    ASSERT_EQ(HUBTEST_peer_accept(&link, hub, 15000), 0) << "no reconnection";
    // The program has to pause before it connects again; the 15 s limit above bounds the wait from
    // the other side.
    EXPECT_GE(TESTCLOCK_now_ms() - lost, 2500);
    expect_registration(&link);
    // No byte is fed after the reconnection, so this frame comes from the state the program kept.
    expect_trip(&link, 3); // still occupied: reported once more
    EXPECT_EQ(CHILD_stop(&c), 0);
}

TEST_F(LoopeventTest, SynthesizerForcesLoopFour)
{
    CHILD c;
    ASSERT_EQ(CHILD_start(&c, {ZVTEST_program("loopevent"), "-c", "127.0.0.1", "-s", "off2:3,on4,1,off4"},
                          {.merge_stderr = true}),
              0);
    HUBTEST_PEER link;
    ASSERT_EQ(HUBTEST_peer_accept(&link, hub, 10000), 0);
    expect_registration(&link);
    // Loop 2 clears with the second byte, which is the trigger. No further bytes follow, so codes
    // 7 and 8 show that the steps go on counting samples while the detector is silent.
    feed({0xFD, 0xFF});
    expect_trip(&link, 3);
    expect_trip(&link, 4);
    expect_trip(&link, 7); // forced three samples later
    expect_trip(&link, 8); // for one sample
    EXPECT_EQ(CHILD_stop(&c), 0);
}

TEST_F(LoopeventTest, DetectorFifoRemovedAndMadeAgainIsReadAgain)
{
    CHILD c;
    // -d brings the program's messages into the captured text, where the last check looks for one.
    ASSERT_EQ(CHILD_start(&c, {ZVTEST_program("loopevent"), "-d", "-c", "127.0.0.1"}, {.merge_stderr = true}), 0);
    HUBTEST_PEER link;
    ASSERT_EQ(HUBTEST_peer_accept(&link, hub, 10000), 0);
    expect_registration(&link);
    feed({0xFD});
    expect_trip(&link, 3);
    // The detector's writer goes away with the old FIFO; a new one is made.
    close(detector);
    unlink("/dev/event");
    ASSERT_EQ(mkfifo("/dev/event", 0600), 0);
    detector = open("/dev/event", O_RDWR | O_CLOEXEC);
    ASSERT_GE(detector, 0);
    // 0xFF is a change only against the 0xFD read from the old FIFO, so code 4 shows that the
    // state outlived the replacement.
    feed({0xFF});
    expect_trip(&link, 4);
    feed({0xFE});
    expect_trip(&link, 1);
    EXPECT_EQ(CHILD_stop(&c), 0);
    EXPECT_EQ(TESTFILE_count(CHILD_text(&c), "/dev/event was replaced; reading the new one."), 1u) << CHILD_text(&c);
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    const char *says;
};

TEST(LoopeventOptions, UsageErrorsAndVersion)
{
    const UsageCase cases[] = {
        {{"-v"}, 0, "version 2011-08-08_11:33:41"},
        {{"-c", "127.0.0.1", "x"}, 1, "-c port argument: \"x\" is not an integer"},
        {{"-s", "on6:1,off1"}, 1, "Usage:"},
        {{"-s", "off2:-3,on4"}, 1, "invalid -s argument \"off2:-3,on4\""},
        {{"-h"}, 1, "Usage:"},
        {{"-q"}, 1, "Unrecognized option: -q"},
        {{"-c"}, 1, "Option -c requires an operand"},
    };
    for (const UsageCase &uc : cases) {
        std::vector<std::string> args = {ZVTEST_program("loopevent")};
        args.insert(args.end(), uc.args.begin(), uc.args.end());
        if (uc.status == 1 && uc.args[0] == "-s")
            args.insert(args.begin() + 1, "-d"); // the message goes to standard error
        std::string out;
        EXPECT_EQ(CHILD_run(args, &out, 10000, {.merge_stderr = true}), uc.status) << uc.args[0];
        EXPECT_NE(out.find(uc.says), std::string::npos) << uc.args[0] << ": " << out;
    }
}

TEST(LoopeventPort, ReadsTheParallelPortStandIn)
{
    // Both nodes are removed so that the program turns to the port; this test has no fixture to
    // clear leftovers for it.
    unlink("/dev/event");
    unlink("/dev/trip");
    const char *port = "/tmp/parport";
    int fd = open(port, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Byte 0 holds the detector inputs, all off, and byte 2 the control bits, clear at first so
    // that the last check can only pass if the program set 0x20.
    uint8_t regs[3] = {0xFF, 0x00, 0x00};
    ASSERT_EQ(pwrite(fd, regs, 3, 0), 3);
    CHILD c;
    ASSERT_EQ(CHILD_start(&c, {ZVTEST_program("loopevent"), "-d"},
                          {.env = {std::string("ZV_PORTIO_FILE=") + port}, .merge_stderr = true}),
              0);
    EXPECT_TRUE(CHILD_wait_text(&c, "open parallel port successful.", 10000));
    uint8_t loop1_on = 0xFE;
    ASSERT_EQ(pwrite(fd, &loop1_on, 1, 0), 1);
    EXPECT_TRUE(CHILD_wait_text(&c, "event 1 is on", 10000));
    EXPECT_EQ(CHILD_stop(&c), 0);
    uint8_t control = 0;
    ASSERT_EQ(pread(fd, &control, 1, 2), 1);
    EXPECT_EQ(control & 0x20, 0x20); // put into input mode
    close(fd);
}

TEST(LoopeventPort, StandInFileReplacedWithMvIsReadAgain)
{
    unlink("/dev/event");
    unlink("/dev/trip");
    const std::string port = "/tmp/parport";
    auto make = [](const std::string &path, uint8_t data) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        uint8_t regs[3] = {data, 0x00, 0x00};
        EXPECT_EQ(pwrite(fd, regs, 3, 0), 3);
        close(fd);
    };
    make(port, 0xFF);
    CHILD c;
    ASSERT_EQ(
        CHILD_start(&c, {ZVTEST_program("loopevent"), "-d"}, {.env = {"ZV_PORTIO_FILE=" + port}, .merge_stderr = true}),
        0);
    ASSERT_TRUE(CHILD_wait_text(&c, "open parallel port successful.", 10000));
    // The new file is written in full under another name and then renamed over the old one, so no
    // half-made file is seen. An already open descriptor still reads 0xFF from the old file; 0xFE
    // appears only after opening the name again.
    make(port + ".new", 0xFE); // loop 1 occupied
    ASSERT_EQ(rename((port + ".new").c_str(), port.c_str()), 0);
    EXPECT_TRUE(CHILD_wait_text(&c, "event 1 is on", 10000));
    EXPECT_EQ(CHILD_stop(&c), 0);
    EXPECT_EQ(TESTFILE_count(CHILD_text(&c), "/tmp/parport was replaced; reading the new one."), 1u) << CHILD_text(&c);
}

TEST(LoopeventPort, UnusableStandInFileSaysWhatIsWrong)
{
    unlink("/dev/event");
    unlink("/dev/trip");
    // The link needs a real file behind it, so that being a link is the only ground for refusal.
    int fd = open("/tmp/parport", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // symlink() fails if the name exists. The mkdir() below goes unchecked, as a directory left
    // from before serves equally well.
    unlink("/tmp/parlink");
    ASSERT_EQ(symlink("/tmp/parport", "/tmp/parlink"), 0);
    mkdir("/tmp/pardir", 0700);
    struct Case {
        const char *path;
        const char *says;
    } cases[] = {
        {"/tmp/nothere", "port stand-in file \"/tmp/nothere\" cannot be used: No such file or directory"},
        {"/tmp/parlink", "port stand-in file \"/tmp/parlink\" is a symbolic link; not used."},
        {"/tmp/pardir", "port stand-in file \"/tmp/pardir\" is not a regular file; not used."},
    };
    for (const Case &k : cases) {
        std::string out;
        EXPECT_EQ(CHILD_run({ZVTEST_program("loopevent"), "-d"}, &out, 10000,
                            {.env = {std::string("ZV_PORTIO_FILE=") + k.path}, .merge_stderr = true}),
                  1)
            << k.path;
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
        // A refused file has to end the program; it must not fall back to asking for the real
        // port.
        EXPECT_EQ(out.find("ioperm()"), std::string::npos) << out;
    }
}

} // namespace
