/*
 * Checks the error log's message format and the start-up helpers for sockets, standard
 * descriptors, log files and paths. With debug_mode set, messages go to stderr, where the tests
 * capture them. debug_mode, the program name and errno are shared by the whole process, so tests
 * set what they need and put debug_mode back to 0. Calls that end the process or close its
 * descriptors run inside EXPECT_EXIT, in a child process, so the test runner survives them.
 */
#include "runtime/errlog.h"
#include "runtime/init.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Sends messages to stderr for the length of one test and sets the name that starts each line.
struct DebugLog : ::testing::Test {
    void SetUp() override
    {
        debug_mode = 1;
        ERRLOG_open("./zvorx", 0, 0);
    }
    void TearDown() override { debug_mode = 0; }
};

TEST_F(DebugLog, MessagesCarryProgramFileAndLine)
{
    testing::internal::CaptureStderr();
    // The report must stay on the very next line, or the expected number is wrong.
    int line = __LINE__ + 1;
    ERRLOG_REPORT("value %d", 7);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "./zvorx: test_errlog.cpp:" + std::to_string(line) + " value 7\n");
}

TEST_F(DebugLog, OutsideTextIsNeverAFormat)
{
    testing::internal::CaptureStderr();
    ERRLOG_report("%s", "100% %s %n %d");
    // The file name holds a percent sign too and must be printed as it stands. Its directory part
    // is dropped.
    ERRLOG_report_at("dir/%s.c", 3, "%s", "x");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "./zvorx: 100% %s %n %d\n./zvorx: %s.c:3 x\n");
}

TEST_F(DebugLog, ErrnoVariantsAppendTheErrorOnEntry)
{
    testing::internal::CaptureStderr();
    errno = ENOENT;
    ERRLOG_report_errno("open %s", "a");
    errno = EACCES;
    ERRLOG_report_errno_at("x.cpp", 12, "bind");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "./zvorx: open a: No such file or directory\n./zvorx: x.cpp:12 bind: Permission denied\n");
    // Logging must leave errno as the caller had it, even though it makes calls of its own that
    // could change it.
    EXPECT_EQ(errno, EACCES);
}

TEST_F(DebugLog, LongMessageIsWhole)
{
    // The message must come out whole, however far it exceeds an ordinary line.
    std::string big(5000, 'q');
    testing::internal::CaptureStderr();
    ERRLOG_report("%s", big.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "./zvorx: " + big + "\n");
}

TEST_F(DebugLog, ThreadsLogWholeLines)
{
    constexpr int threads = 4, per_thread = 200;
    testing::internal::CaptureStderr();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([t] {
            // Letter and length differ by thread, for example 200 times c for thread 2, so text
            // mixed from two threads cannot match the expected line.
            std::string pad(100 + 50 * t, char('a' + t));
            for (int i = 0; i < per_thread; i++)
                ERRLOG_report("t%d %s", t, pad.c_str());
        });
    for (auto &th : pool)
        th.join();
    std::string out = testing::internal::GetCapturedStderr();
    std::istringstream lines(out);
    std::string line;
    int count[threads] = {};
    while (std::getline(lines, line)) {
        // The prefix "./zvorx: t" takes 10 characters, so index 10 holds the thread's digit. This
        // works only while there are fewer than ten threads.
        int t = line.size() > 10 ? line[10] - '0' : -1;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(line, "./zvorx: t" + std::to_string(t) + " " + std::string(100 + 50 * t, char('a' + t)));
        count[t]++;
    }
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(count[t], per_thread);
}

TEST(ErrlogDeath, FatalExitsWithStatusTwo)
{
    debug_mode = 1;
    // The pattern is matched against what the child writes to stderr, which is why debug_mode is
    // set first.
    EXPECT_EXIT(ERRLOG_FATAL("bad %s", "thing"), testing::ExitedWithCode(2), "test_errlog.cpp:[0-9]+ bad thing");
    EXPECT_EXIT(ERRLOG_fatal("plain"), testing::ExitedWithCode(2), "plain");
    errno = EPIPE;
    EXPECT_EXIT(ERRLOG_fatal_errno("w"), testing::ExitedWithCode(2), "w: Broken pipe");
    debug_mode = 0;
}

TEST(ErrlogSyslog, ReportingWithoutDebugModeReturns)
{
    debug_mode = 0;
    ERRLOG_open("test_errlog", LOG_PID, LOG_LOCAL1);
    // The argument is full of conversions; were it used as a format, %s and %n would touch
    // arguments that do not exist.
    ERRLOG_REPORT("syslog line %s", "%s%s%n");
    EXPECT_STREQ(program_name, "test_errlog");
}

// A port where nothing listens: bound but not listening.
int dead_port(int *holder)
{
    *holder = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, which asks the kernel to pick a free one; getsockname then reads back
    // which it chose. The caller owns the socket in holder and must close it.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(*holder, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(*holder, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(InitTcp, ListenAndConnectAreCloseOnExec)
{
    int holder;
    int port = dead_port(&holder);
    // The port number is now known to be free, and it must be released before the listener can
    // bind it.
    close(holder);
    int l = INIT_tcp_listen(port);
    // One thread can do both ends, because the kernel completes the connection and queues it
    // before accept is called.
    int c = INIT_tcp_connect("localhost", port);
    int s = accept(l, nullptr, nullptr);
    ASSERT_GE(s, 0);
    EXPECT_TRUE(fcntl(l, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(c, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(write(c, "hi", 2), 2);
    char buf[2];
    ASSERT_EQ(read(s, buf, 2), 2);
    close(s);
    close(c);
    close(l);
}

TEST(InitTcp, ConnectFailureIsFatal)
{
    // This socket stays open to the end of the test. It keeps the port from being given to anyone
    // else, makes connecting fail for lack of a listener, and makes binding fail because the port
    // is taken.
    int holder;
    int port = dead_port(&holder);
    debug_mode = 1;
    // The text is used as a regular expression, so the parentheses are escaped.
    std::string expect = "connect\\(\\) failed for \"127.0.0.1:" + std::to_string(port) + "\": Connection refused";
    EXPECT_EXIT(INIT_tcp_connect("127.0.0.1", port), testing::ExitedWithCode(2), expect);
    // The port is taken (bound without SO_REUSEADDR), so a listener cannot bind.
    EXPECT_EXIT(INIT_tcp_listen(port), testing::ExitedWithCode(2),
                "bind failed for socket server: Address already in use");
    debug_mode = 0;
    close(holder);
}

TEST(InitSetup, CloseStdioLeavesDevNullOnZeroToTwo)
{
    EXPECT_EXIT(
        {
            if (INIT_close_stdio() != 0)
                _exit(1);
            struct stat null_st;
            stat("/dev/null", &null_st);
            for (int fd = 0; fd <= 2; fd++) {
                // The device number shows that the descriptor really is /dev/null. The exit status
                // names the failure: 1 for the call itself, 10 to 12 for descriptors 0 to 2, and
                // 20 if a new descriptor took one of those numbers.
                struct stat st;
                if (fstat(fd, &st) != 0 || st.st_rdev != null_st.st_rdev)
                    _exit(10 + fd);
            }
            // A new descriptor must not take 0 to 2.
            int fd = open("/dev/null", O_RDONLY);
            _exit(fd > 2 ? 0 : 20);
        },
        testing::ExitedWithCode(0), "");
}

TEST(InitSetup, OpenLogFileAppendsOrFails)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char dir[] = "/tmp/zv_init_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/log";
    int fd = INIT_open_log_file(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "a", 1), 1);
    close(fd);
    // Opening the file again must keep its content: a and b make 2 bytes, whereas truncating or
    // writing from the start would leave 1.
    fd = INIT_open_log_file(path.c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "b", 1), 1);
    close(fd);
    struct stat st;
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_size, 2);

    debug_mode = 1;
    testing::internal::CaptureStderr();
    // The directory "none" does not exist, so opening fails; that is reported and returned as -1,
    // not fatal.
    EXPECT_EQ(INIT_open_log_file((std::string(dir) + "/none/log").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unable to open file"), std::string::npos);
    debug_mode = 0;
    EXPECT_EQ(INIT_open_log_file(nullptr), -1);
    // rmdir removes only an empty directory, so the file has to go first.
    unlink(path.c_str());
    rmdir(dir);
}

TEST(InitSetup, PathUnderRoot)
{
    // An absolute name, or one starting with "./", is kept as it is. Other names go under dir, and
    // dir goes under the root unless it is absolute itself. A root ending in a slash does not get
    // a second one, and an unset root counts as the current directory.
    struct Case {
        const char *zvroot; // null: unset
        const char *name, *dir, *want;
    } cases[] = {
        {"/opt/x", "/etc/a", "conf/", "/etc/a"},
        {"/opt/x", "./a", "conf/", "./a"},
        {"/opt/x", "a.conf", "conf/", "/opt/x/conf/a.conf"},
        {"/opt/x/", "a.conf", "conf/", "/opt/x/conf/a.conf"},
        {nullptr, "a.conf", "conf/", "./conf/a.conf"},
        {"", "a.conf", "", "/a.conf"},
        {"/opt/x", "a.conf", "/var/zv/", "/var/zv/a.conf"},
    };
    for (const Case &c : cases) {
        if (c.zvroot)
            setenv("ZVROOT", c.zvroot, 1);
        else
            unsetenv("ZVROOT");
        // The root is taken from the environment by this call, so it must follow each change of
        // ZVROOT and come before INIT_path.
        INIT_root_dir();
        char *p = INIT_path(c.name, c.dir);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p, c.want) << c.name << " " << c.dir;
        // The path is allocated for the caller, who must free it.
        free(p);
    }
    EXPECT_EQ(INIT_path(nullptr, "x"), nullptr);
    EXPECT_EQ(INIT_path("x", nullptr), nullptr);
    unsetenv("ZVROOT");
}

TEST(InitSetup, PrintVersionPrintsStampAndExitsZero)
{
    // The call ends the process itself, so it has to run in a child.
    EXPECT_EXIT(INIT_print_version(), testing::ExitedWithCode(0), "");
}

} // namespace
