// loopevent as a real process in a private namespace: a detector FIFO bound
// at /dev/event, this test playing the hub on 127.0.0.1:10162.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/zvwire.h"
#include "support/nsmain.h"

namespace {

using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    int out = -1; // standard output and error together
};

Child spawn(std::vector<std::string> args, const std::vector<std::string> &env = {})
{
    int pipefd[2];
    EXPECT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    c.out = pipefd[0];
    return c;
}

// Collects a child's output until it exits; returns its exit status.
int finish(Child &c, std::string *output, bool terminate = false)
{
    if (terminate)
        kill(c.pid, SIGTERM);
    char buf[4096];
    ssize_t n;
    while ((n = read(c.out, buf, sizeof buf)) > 0)
        output->append(buf, (size_t)n);
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads the child's output into *acc until it holds text; false after ms.
bool wait_output(Child &c, std::string *acc, const std::string &text, int ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (acc->find(text) == std::string::npos) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p = {c.out, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) != 1)
            return false;
        char buf[4096];
        ssize_t n = read(c.out, buf, sizeof buf);
        if (n <= 0)
            return false;
        acc->append(buf, (size_t)n);
    }
    return true;
}

size_t count_of(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

int listen_hub()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(10162);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, (sockaddr *)&a, sizeof a), 0);
    EXPECT_EQ(listen(s, 5), 0);
    return s;
}

int accept_within(int listener, int ms)
{
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Reads one data-less frame; returns false on time-out or a bad frame.
bool read_frame(int s, ZV_HDR *h, int ms = 3000)
{
    uint8_t frame[ZV_FRAME_OVERHEAD];
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got < sizeof frame) {
        int left =
            (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p = {s, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) != 1)
            return false;
        ssize_t n = read(s, frame + got, sizeof frame - got);
        if (n <= 0)
            return false;
        got += (size_t)n;
    }
    const uint8_t *data = nullptr;
    return zvwire_frame_decode(frame, sizeof frame, h, &data) == 0;
}

void expect_trip(int s, int code)
{
    ZV_HDR h;
    ASSERT_TRUE(read_frame(s, &h)) << "no TRIP frame for code " << code;
    EXPECT_EQ(h.type, ZV_MSG_TRIP);
    EXPECT_EQ(h.id, ZV_ID_TRIP);
    EXPECT_EQ(h.flags, code);
    EXPECT_EQ(h.len, 0);
}

void expect_registration(int s)
{
    ZV_HDR h;
    ASSERT_TRUE(read_frame(s, &h));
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
        hub = listen_hub();
    }
    void TearDown() override
    {
        close(detector);
        close(hub);
        unlink("/dev/event");
    }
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
    Child c = spawn({ZVTEST_program("loopevent"), "-c", "127.0.0.1"});
    int link = accept_within(hub, 5000);
    ASSERT_GE(link, 0);
    expect_registration(link);
    feed({0xFF, 0xFD, 0xED, 0xFF, 0xFF, 0xE0}); // the last changes only bits 5-7 and loops
    expect_trip(link, 3);
    expect_trip(link, 9);
    expect_trip(link, 4);
    expect_trip(link, 10);
    // 0xFF -> 0xE0: loops 1 to 4 and greet all on, in loop order.
    for (int code : {1, 3, 5, 7, 9})
        expect_trip(link, code);
    std::string out;
    EXPECT_EQ(finish(c, &out, true), 0) << out;
    close(link);
}

TEST_F(LoopeventTest, ReconnectsAndReportsOccupiedLoopsAgain)
{
    Child c = spawn({ZVTEST_program("loopevent"), "-c", "127.0.0.1", "10162"});
    int link = accept_within(hub, 5000);
    ASSERT_GE(link, 0);
    expect_registration(link);
    feed({0xFD}); // loop 2 occupied
    expect_trip(link, 3);
    close(link); // the hub goes away
    auto lost = std::chrono::steady_clock::now();
    link = accept_within(hub, 6000);
    ASSERT_GE(link, 0) << "no reconnection";
    EXPECT_GE(std::chrono::steady_clock::now() - lost, 2500ms);
    expect_registration(link);
    expect_trip(link, 3); // still occupied: reported once more
    std::string out;
    EXPECT_EQ(finish(c, &out, true), 0);
    close(link);
}

TEST_F(LoopeventTest, SynthesizerForcesLoopFour)
{
    Child c = spawn({ZVTEST_program("loopevent"), "-c", "127.0.0.1", "-s", "off2:3,on4,1,off4"});
    int link = accept_within(hub, 5000);
    ASSERT_GE(link, 0);
    expect_registration(link);
    feed({0xFD, 0xFF});
    expect_trip(link, 3);
    expect_trip(link, 4);
    expect_trip(link, 7); // forced three samples later
    expect_trip(link, 8); // for one sample
    std::string out;
    EXPECT_EQ(finish(c, &out, true), 0);
    close(link);
}

TEST_F(LoopeventTest, DetectorFifoRemovedAndMadeAgainIsReadAgain)
{
    Child c = spawn({ZVTEST_program("loopevent"), "-d", "-c", "127.0.0.1"});
    int link = accept_within(hub, 5000);
    ASSERT_GE(link, 0);
    expect_registration(link);
    feed({0xFD});
    expect_trip(link, 3);
    // The detector's writer goes away with the old FIFO; a new one is made.
    close(detector);
    unlink("/dev/event");
    ASSERT_EQ(mkfifo("/dev/event", 0600), 0);
    detector = open("/dev/event", O_RDWR | O_CLOEXEC);
    ASSERT_GE(detector, 0);
    feed({0xFF});
    expect_trip(link, 4);
    feed({0xFE});
    expect_trip(link, 1);
    std::string out;
    EXPECT_EQ(finish(c, &out, true), 0);
    EXPECT_EQ(count_of(out, "/dev/event was replaced; reading the new one."), 1u) << out;
    close(link);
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
        Child c = spawn(args);
        std::string out;
        EXPECT_EQ(finish(c, &out), uc.status) << uc.args[0];
        EXPECT_NE(out.find(uc.says), std::string::npos) << uc.args[0] << ": " << out;
    }
}

TEST(LoopeventPort, ReadsTheParallelPortStandIn)
{
    unlink("/dev/event");
    unlink("/dev/trip");
    const char *port = "/tmp/parport";
    int fd = open(port, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    uint8_t regs[3] = {0xFF, 0x00, 0x00};
    ASSERT_EQ(pwrite(fd, regs, 3, 0), 3);
    Child c = spawn({ZVTEST_program("loopevent"), "-d"}, {std::string("ZV_PORTIO_FILE") + "=" + port});
    std::this_thread::sleep_for(400ms);
    uint8_t loop1_on = 0xFE;
    ASSERT_EQ(pwrite(fd, &loop1_on, 1, 0), 1);
    std::this_thread::sleep_for(400ms);
    std::string out;
    EXPECT_EQ(finish(c, &out, true), 0);
    EXPECT_NE(out.find("open parallel port successful."), std::string::npos) << out;
    EXPECT_NE(out.find("event 1 is on"), std::string::npos) << out;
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
    Child c = spawn({ZVTEST_program("loopevent"), "-d"}, {"ZV_PORTIO_FILE=" + port});
    std::string out;
    ASSERT_TRUE(wait_output(c, &out, "open parallel port successful.")) << out;
    make(port + ".new", 0xFE); // loop 1 occupied
    ASSERT_EQ(rename((port + ".new").c_str(), port.c_str()), 0);
    EXPECT_TRUE(wait_output(c, &out, "event 1 is on")) << out;
    EXPECT_EQ(finish(c, &out, true), 0);
    EXPECT_EQ(count_of(out, "/tmp/parport was replaced; reading the new one."), 1u) << out;
}

TEST(LoopeventPort, UnusableStandInFileSaysWhatIsWrong)
{
    unlink("/dev/event");
    unlink("/dev/trip");
    int fd = open("/tmp/parport", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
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
        Child c = spawn({ZVTEST_program("loopevent"), "-d"}, {std::string("ZV_PORTIO_FILE=") + k.path});
        std::string out;
        EXPECT_EQ(finish(c, &out), 1) << k.path;
        EXPECT_NE(out.find(k.says), std::string::npos) << out;
        EXPECT_EQ(out.find("ioperm()"), std::string::npos) << out;
    }
}

} // namespace
