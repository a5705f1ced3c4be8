// The session runner (zv_session) with the real hub: what a passing,
// failing, crashing or hanging program makes of a session, and sessions on
// the serial-line, file and UDP roads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/child.h"
#include "support/nsmain.h"
#include "support/testfile.h"

namespace {

struct Played {
    int status;
    std::string out; // standard output and error
};

// zv_session on a session written to a file of the given name: its status and what it printed.
Played play(const std::string &text, const std::string &name = "t.session")
{
    char tmpl[] = "/tmp/sessions.XXXXXX";
    std::string path = std::string(mkdtemp(tmpl)) + "/" + name;
    TESTFILE_write(path, text);
    Played r;
    r.status = CHILD_run({ZVTEST_program("zv_session"), path}, &r.out, 60000, {.merge_stderr = true});
    return r;
}

#define EXPECT_HOLDS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST(SessionRunner, PlaysASessionThroughTheRealHub)
{
    // zv_hubpeer stands in for a translator: it registers and sends a COD
    // record and another frame to the subscribers of class 8.
    Played r = play("program zv_hubpeer client 10162 -n peer -i 8 -m 4096 -w 60 -e \"sleep 200\""
                    " -e \"cod 1 4 7 0 0 hello\" -e \"frame 12 8 0 abc xyz\" -e \"sleep 60000\"\n"
                    "registers peer\n"
                    "hub-log \"client \\\"peer\\\" has registered to receive ZV_POS_DATA\"\n"
                    "cod START o7 flags 1 tag \"hubpeer\" \"hello\"\n"
                    "frame 12 id 8 tag \"abc\" data \"xyz\"\n"
                    "nothing more\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_HOLDS(r.out, "passed");
}

TEST(SessionRunner, AMismatchNamesTheLineWithTheRecordExpectedAndGot)
{
    Played r = play("program zvpan90\n"
                    "pos \"<STX>~OS<ETX>\"\n"
                    "cod START o2\n",
                    "mismatch.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "mismatch.session:3: record 1 differs\n"
                        "  expected: cod START o2\n"
                        "  got:      cod START o1 \"--unknown--\"");
    EXPECT_HOLDS(r.out, "--- output of");

    r = play("program zvpan90\npos \"<STX>~AT<ETX>\"\nreply \"OK<ETX><ETX>\"\n", "reply.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "reply.session:3: reply incomplete");
    EXPECT_HOLDS(r.out, "got:      \"OK<ETX>\"");

    r = play("program zvpan90\npos \"<STX>~OS<ETX>\"\ncod START o1\nnothing more\n", "more.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "more.session:4: expected nothing more, got\nrecords:\n          cod CLEAR o1");
}

TEST(SessionRunner, BadFilesAndMissingProgramsFailWithFileAndLine)
{
    Played r = play("program zvpan90\n\nsleep 10\n", "bad.session");
    EXPECT_EQ(r.status, 2);
    EXPECT_HOLDS(r.out, "bad.session:3: unknown step 'sleep'");
    r = play("program zvpan90\npos \"\\y\"\n", "bad.session");
    EXPECT_EQ(r.status, 2);
    EXPECT_HOLDS(r.out, "bad.session:2: malformed escape \\y");
    r = play("# which one?\nprogram zvnosuch -d\npos \"a\"\n", "missing.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "missing.session:2: no program " + std::string(ZVTEST_program("zvnosuch")));
}

TEST(SessionRunner, ACrashOrAHangFailsWithItsStatusOrTimeOutAndItsOutput)
{
    // Crashes while a record is awaited: its status, at once, and its output.
    Played r = play("program /bin/sh -c \"echo about to fall >&2; sleep 0.3; kill -SEGV $$\"\n"
                    "registers none\n"
                    "cod START o1\n",
                    "crash.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "crash.session:3: no record came (the program ended with status 139 (signal SEGV))");
    EXPECT_HOLDS(r.out, "about to fall");

    // Hangs: the time-out, its output, and it is ended afterwards.
    r = play("program /bin/sh -c \"echo stuck >&2; exec sleep 60\"\n"
             "registers none\n"
             "timeout 500\n"
             "output \"stuck\"\n"
             "cod START o1\n",
             "hang.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "hang.session:5: no record came (time-out after 500 ms)");
    EXPECT_HOLDS(r.out, "stuck");

    // Does not end on SIGTERM.
    r = play("program /bin/sh -c \"trap '' TERM; echo ready; exec sleep 60\"\nregisters none\ntimeout 500\n"
             "output \"ready\"\nend\nexit 2\n",
             "term.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "term.session:6: the program was still running after 500 ms (expected it to end with "
                        "status 2)");
    EXPECT_HOLDS(r.out, "did not end within 500 ms of SIGTERM");

    // Ends where nothing said it would.
    r = play("program /bin/sh -c \"exit 3\"\nregisters none\npause 500\n", "early.session");
    EXPECT_EQ(r.status, 1);
    EXPECT_HOLDS(r.out, "ended by itself with status 3 where the session did not expect it");
}

TEST(SessionRunner, SerialLineFileAndUdpRoads)
{
    // A serial program: sets its line, answers what it reads in capitals.
    Played r = play("program /bin/sh -c \"stty -F $0 19200 cstopb raw -echo &&"
                    " head -c 4 <$0 | tr a-z A-Z >$0 && exec sleep 60\" ${pty}\n"
                    "registers none\n"
                    "road pty 9600 8N1\n"
                    "line 19200 8N2 raw\n"
                    "pos \"ping\"\n"
                    "reply \"PING\"\n"
                    "nothing more\n");
    EXPECT_EQ(r.status, 0) << r.out;

    // A replayed file, written before the program starts.
    r = play("program /bin/sh -c \"tr a-z A-Z < ${dir}/feed\"\n"
             "registers none\n"
             "road file ${dir}/feed\n"
             "pos \"abc<LF>\"\n"
             "pos \"def<LF>\"\n"
             "start\n"
             "output \"ABC\\nDEF\\n\"\n"
             "exit 0\n");
    EXPECT_EQ(r.status, 0) << r.out;

    // UDP: each pos step is one datagram.
    r = play("program /usr/bin/python3 -c \"import socket, time; s = socket.socket(socket.AF_INET, "
             "socket.SOCK_DGRAM); s.bind(('127.0.0.1', 24191)); print('up', flush=True); "
             "[s.sendto(d.upper() + b'|', a) for d, a in (s.recvfrom(100) for i in range(2))]; time.sleep(60)\"\n"
             "registers none\n"
             "road udp 24191\n"
             "output \"up\"\n"
             "pos \"one\"\n"
             "pos \"two\"\n"
             "reply \"ONE|TWO|\"\n");
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
